/*
 * Collects dropped parameter changes and words them as one sentence, at full length or cut to a
 * given width. Add fills the list, and Whole and Fitting both get their text from form, which
 * takes the number of parameters to name. The helpers above them supply quoting, reasons and
 * counts. Entries keep the order they were added in, so a shortened note names the earliest ones.
 */
#include "applications/vantor_toolkit/DropNote.h"

#include <algorithm>

namespace {

std::string quoted(const std::string& name) {
    return "\"" + name + "\"";
}

std::string why(DropNote::Reason reason, const std::string& newName) {
    switch (reason) {
    case DropNote::Reason::FilterGone:
        return "its filter is gone";
    case DropNote::Reason::ParameterGone:
        return "its parameter is gone";
    case DropNote::Reason::Renamed:
        return "its parameter is now " + quoted(newName);
    case DropNote::Reason::OtherType:
        return "its parameter now holds another type";
    }
    return std::string();
}

// For several parameters dropped for one reason (a rename names each new name).
std::string whyAll(DropNote::Reason reason) {
    // A rename has no shared wording and yields an empty string; form keeps renames away from this
    // function.
    switch (reason) {
    case DropNote::Reason::FilterGone:
        return "their filter is gone";
    case DropNote::Reason::ParameterGone:
        return "their parameters are gone";
    case DropNote::Reason::OtherType:
        return "their parameters now hold other types";
    case DropNote::Reason::Renamed:
        break;
    }
    return std::string();
}

std::string count(std::size_t n, const char* one, const char* several) {
    return std::to_string(n) + " " + (n == 1 ? one : several);
}

} // namespace

void DropNote::Add(const std::string& parameter, Reason reason, const std::string& newName) {
    // The new name is part of the comparison, so one parameter renamed to two different names
    // gives two entries.
    const bool known = std::any_of(drops_.begin(), drops_.end(), [&](const Drop& d) {
        return d.parameter == parameter && d.reason == reason && d.newName == newName;
    });
    if (!known) drops_.push_back(Drop{parameter, reason, newName});
}

std::string DropNote::Whole() const {
    return form(drops_.size());
}

std::string DropNote::Fitting(const std::function<int(const std::string&)>& width, int room) const {
    // Tries the fullest note first and names one parameter fewer each time. The test for 0 ends
    // the loop before the unsigned counter could wrap, and it comes before the width test, so the
    // shortest form is returned unmeasured.
    for (std::size_t named = drops_.size();; --named) {
        const std::string note = form(named);
        if (named == 0 || width(note) <= room) return note;
    }
}

std::string DropNote::form(std::size_t named) const {
    const std::size_t n = drops_.size();
    if (n == 0) return std::string();
    if (n == 1) {
        const std::string head = "the change of " + quoted(drops_[0].parameter) + " was dropped";
        // With a single drop, `named` only decides whether the reason is given: 1 adds it, 0
        // leaves the head alone.
        return named ? head + ": " + why(drops_[0].reason, drops_[0].newName) : head;
    }
    // Renames never share a reason here, even when all the drops are renames, since each must show
    // its own new name.
    const bool oneReason = drops_[0].reason != Reason::Renamed &&
                           std::all_of(drops_.begin(), drops_.end(),
                                       [this](const Drop& d) { return d.reason == drops_[0].reason; });
    if (oneReason) {
        // the changes of "a", "b" and 3 more were dropped: their filter is gone
        if (named == 0) return "the changes of " + count(n, "parameter", "parameters") + " were dropped";
        std::string names;
        for (std::size_t i = 0; i < named; ++i) {
            // " and " goes before a name only if it is the last of all the drops; otherwise the
            // count below brings its own. With n = 3, naming 3 gives "a", "b" and "c", while
            // naming 2 gives "a", "b" and 1 more.
            if (i) names += (i + 1 == n) ? " and " : ", ";
            names += quoted(drops_[i].parameter);
        }
        if (named < n) names += " and " + count(n - named, "more", "more");
        return "the changes of " + names + " were dropped: " + whyAll(drops_[0].reason);
    }
    // the changes of 3 parameters were dropped: "a": its ...; "b": its ...; and 1 more
    std::string note = "the changes of " + count(n, "parameter", "parameters") + " were dropped";
    for (std::size_t i = 0; i < named; ++i)
        note += (i ? "; " : ": ") + quoted(drops_[i].parameter) + ": " + why(drops_[i].reason, drops_[i].newName);
    // With none named the sentence already gives the total, so no remainder is added.
    if (named > 0 && named < n) note += "; and " + count(n - named, "more", "more");
    return note;
}
