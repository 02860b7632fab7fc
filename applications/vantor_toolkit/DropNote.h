#pragma once
// What the status line says of the parameter changes held during a frame or
// a save that found nothing to go to once it was over: why each was dropped,
// gathered into one note however many there were, and short enough for the
// room the line has (the whole note goes where longer text can be read).
// Plain logic, no GUI library.
#include <functional>
#include <string>
#include <vector>

class DropNote {
public:
    enum class Reason {
        FilterGone, // the filter it was given to is gone (none, or another, stands)
        ParameterGone, // the filter has no parameter of that name
        Renamed, // the parameter was renamed (`newName`)
        OtherType // the parameter of that name holds another type
    };

    void Clear() { drops_.clear(); }
    bool Empty() const { return drops_.empty(); }
    // A change of `parameter` dropped for `reason`; the same again adds nothing.
    void Add(const std::string& parameter, Reason reason, const std::string& newName = std::string());

    // The whole note ("" when nothing was dropped).
    std::string Whole() const;
    // The longest form of the note whose `width` is at most `room`: the
    // whole note, or one that names fewer parameters and counts the rest, or
    // at least which changes were dropped (given even when it does not fit).
    std::string Fitting(const std::function<int(const std::string&)>& width, int room) const;

private:
    struct Drop {
        std::string parameter;
        Reason reason;
        std::string newName;
    };
    // The note naming the first `named` parameters and counting the others.
    std::string form(std::size_t named) const;
    std::vector<Drop> drops_;
};
