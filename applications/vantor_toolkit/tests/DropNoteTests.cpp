// The note of the parameter changes held during a frame that found nothing to
// go to: each row drops changes in turn and reads the note whole, then fitted
// to the room the status line has (the width of a text counted here as its
// number of characters).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "applications/vantor_toolkit/DropNote.h"

namespace {

using Reason = DropNote::Reason;

// One call of Add on the note. The order of the fields matters, as the rows fill them by position.
struct Drop {
    const char* parameter;
    Reason reason;
    // Carries a name in the Renamed rows and is "" for the other reasons; the test hands it to Add
    // either way.
    const char* newName;
};

// One test case: the drops go into a fresh note, and both expected texts are read from that same
// note.
struct Row {
    const char* name;
    std::vector<Drop> drops;
    const char* whole;
    // 200 is more than the longest whole text here (153 characters), so those rows expect the note
    // unshortened; 76, 90 and 10 force a shorter form.
    int room; // characters the line leaves the note
    // With room for 76, the 78 characters naming "count", "gain" and "m" do not fit; naming
    // "count" and "2 more" takes 73 and keeps the reason. With room for 10, even the text without
    // a reason is longer (33 characters for "count"), and it is still expected uncut.
    const char* fitting; // the note in that room
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Row;
// without it a failure would print the parameter as raw bytes.
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

// A new row needs a name of its own made of letters and digits, since it becomes part of a test
// name.
const Row kRows[] = {
    {"FilterGone",
     {{"count", Reason::FilterGone, ""}},
     "the change of \"count\" was dropped: its filter is gone",
     200,
     "the change of \"count\" was dropped: its filter is gone"},
    {"ParameterGone",
     {{"count", Reason::ParameterGone, ""}},
     "the change of \"count\" was dropped: its parameter is gone",
     200,
     "the change of \"count\" was dropped: its parameter is gone"},
    {"Renamed",
     {{"count", Reason::Renamed, "amount"}},
     "the change of \"count\" was dropped: its parameter is now \"amount\"",
     200,
     "the change of \"count\" was dropped: its parameter is now \"amount\""},
    {"OtherType",
     {{"count", Reason::OtherType, ""}},
     "the change of \"count\" was dropped: its parameter now holds another type",
     200,
     "the change of \"count\" was dropped: its parameter now holds another type"},
    // every key typed into a box gave one change: one note names the parameter once
    {"TheSameChangeAgainIsSaidOnce",
     {{"gain", Reason::FilterGone, ""}, {"gain", Reason::FilterGone, ""}, {"gain", Reason::FilterGone, ""}},
     "the change of \"gain\" was dropped: its filter is gone",
     200,
     "the change of \"gain\" was dropped: its filter is gone"},
    {"SeveralForOneReason",
     {{"count", Reason::FilterGone, ""}, {"gain", Reason::FilterGone, ""}, {"m", Reason::FilterGone, ""}},
     "the changes of \"count\", \"gain\" and \"m\" were dropped: their filter is gone",
     200,
     "the changes of \"count\", \"gain\" and \"m\" were dropped: their filter is gone"},
    {"SeveralForOneReasonInLittleRoom",
     {{"count", Reason::ParameterGone, ""}, {"gain", Reason::ParameterGone, ""}, {"m", Reason::ParameterGone, ""}},
     "the changes of \"count\", \"gain\" and \"m\" were dropped: their parameters are gone",
     76,
     "the changes of \"count\" and 2 more were dropped: their parameters are gone"},
    {"SeveralForEachItsReason",
     {{"count", Reason::ParameterGone, ""}, {"gain", Reason::Renamed, "level"}, {"m", Reason::OtherType, ""}},
     "the changes of 3 parameters were dropped: \"count\": its parameter is gone; \"gain\": its parameter is now "
     "\"level\"; \"m\": its parameter now holds another type",
     200,
     "the changes of 3 parameters were dropped: \"count\": its parameter is gone; \"gain\": its parameter is now "
     "\"level\"; \"m\": its parameter now holds another type"},
    {"SeveralForEachItsReasonInLittleRoom",
     {{"count", Reason::ParameterGone, ""}, {"gain", Reason::Renamed, "level"}, {"m", Reason::OtherType, ""}},
     "the changes of 3 parameters were dropped: \"count\": its parameter is gone; \"gain\": its parameter is now "
     "\"level\"; \"m\": its parameter now holds another type",
     90,
     "the changes of 3 parameters were dropped: \"count\": its parameter is gone; and 2 more"},
    {"TwoRenamesNameEachNewName",
     {{"a", Reason::Renamed, "x"}, {"b", Reason::Renamed, "y"}},
     "the changes of 2 parameters were dropped: \"a\": its parameter is now \"x\"; \"b\": its parameter is "
     "now \"y\"",
     200,
     "the changes of 2 parameters were dropped: \"a\": its parameter is now \"x\"; \"b\": its parameter is "
     "now \"y\""},
    // no room for a reason: which changes were dropped, even past the room
    {"NoRoomLeavesWhatWasDropped",
     {{"count", Reason::FilterGone, ""}},
     "the change of \"count\" was dropped: its filter is gone",
     10,
     "the change of \"count\" was dropped"},
    {"NoRoomForSeveral",
     {{"count", Reason::FilterGone, ""}, {"gain", Reason::FilterGone, ""}},
     "the changes of \"count\" and \"gain\" were dropped: their filter is gone",
     10,
     "the changes of 2 parameters were dropped"},
};

class DropNoteRow : public ::testing::TestWithParam<Row> {};

} // namespace

// The checks follow one note through its life: empty, filled, read twice, cleared. They are
// EXPECTs, so a wrong whole text does not hide the result for the fitted one.
TEST_P(DropNoteRow, SaysWhyOnceAndFitsTheRoom) {
    const Row& row = GetParam();
    DropNote note;
    EXPECT_TRUE(note.Empty());
    EXPECT_EQ(note.Whole(), "");
    // The order of the drops counts: the whole text lists the parameters in it, and a shortened
    // one keeps the first, such as "count", and counts the rest.
    for (const Drop& d : row.drops) note.Add(d.parameter, d.reason, d.newName);
    EXPECT_EQ(note.Whole(), row.whole);
    // Fitting measures text through this callable, so no window or font is needed. The texts are
    // plain ASCII, which makes bytes and characters the same.
    const auto characters = [](const std::string& text) { return int(text.size()); };
    EXPECT_EQ(note.Fitting(characters, row.room), row.fitting);
    // A cleared note must read like a new one, with nothing left of the earlier drops.
    note.Clear();
    EXPECT_TRUE(note.Empty());
    EXPECT_EQ(note.Whole(), "");
}

// The row's name ends the test's full name, as in
// Rows/DropNoteRow.SaysWhyOnceAndFitsTheRoom/Renamed, so a single row can be picked with a filter.
// GoogleTest rejects duplicate names.
INSTANTIATE_TEST_SUITE_P(Rows, DropNoteRow, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });
