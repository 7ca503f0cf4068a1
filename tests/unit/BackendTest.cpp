// The choice of the backend at start-up, over a table of stand-in backends that record what they
// are asked and start or fail as a case says.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "forms/Backend.h"
#include "forms/Exceptions.h"
#include "forms/null/NullBackend.h"

namespace {

// What each stand-in's Create throws as EPlatformError; null: it starts.
constexpr const char* kNames[] = {"wayland", "x11", "other"};
std::array<const char*, 3> failures;
// One "create <name>" line per attempt, in the order the attempts were made, whether or not the
// backend then started.
std::vector<std::string> asked;

template <int I>
std::unique_ptr<forms::TBackend> StandInCreate(int, char**) {
    asked.push_back(std::string("create ") + kNames[I]);
    if (failures[I] != nullptr) throw forms::EPlatformError(failures[I]);
    auto backend = std::make_unique<forms::null::TNullBackend>();
    backend->ProgramPathValue = kNames[I];  // tells which one was made
    return backend;
}

// The order here is the order in which backends are tried and in which the messages list them, so
// the expected texts below depend on it.
const forms::TBackendEntry kTable[] = {
    {kNames[0], StandInCreate<0>},
    {kNames[1], StandInCreate<1>},
    {kNames[2], StandInCreate<2>},
};

// The outcome of one selection as plain strings, so that a case can compare success and failure in
// the same way.
struct TSelection {
    std::string Chosen;  // empty when it threw
    std::string Error;
};

// Runs SelectBackend and turns an EPlatformError into text. An exception of another type passes
// through to the test.
TSelection Select(std::span<const forms::TBackendEntry> table, const char* forced) {
    char program[] = "boxes";
    // Laid out as main receives it: one argument, then the closing null pointer that argc does not
    // count.
    char* argv[] = {program, nullptr};
    try {
        // The backend made here is destroyed at the end of this statement. ProgramPath returns its
        // string by value, so the name outlives it.
        return {forms::SelectBackend(table, forced, 1, argv)->ProgramPath(), ""};
    } catch (const forms::EPlatformError& e) {
        return {"", e.Message()};
    }
}

class BackendSelection : public ::testing::Test {
protected:
    // Also called by hand between the cases of one test, because the fixture runs it just once per
    // test.
    void SetUp() override {
        failures = {};
        asked.clear();
    }
};

TEST_F(BackendSelection, TakesTheFirstThatStartsOrSaysWhatEachTried) {
    const struct {
        const char* What;
        std::array<const char*, 3> Failures;
        const char* Chosen;
        const char* Error;
        std::vector<std::string> Asked;
    } cases[] = {
        {"the first that starts wins, and no other is tried",
         {nullptr, nullptr, nullptr},
         "wayland",
         "",
         {"create wayland"}},
        {"one that fails to start gives way to the next",
         {"cannot connect to Wayland display \"wayland-0\"", nullptr, nullptr},
         "x11",
         "",
         {"create wayland", "create x11"}},
        {"none starts: each says what it tried, in table order",
         {"WAYLAND_DISPLAY is not set", "cannot open display: DISPLAY is not set", "gone"},
         "",
         "cannot start on any window system: wayland: WAYLAND_DISPLAY is not set; "
         "x11: cannot open display: DISPLAY is not set; other: gone",
         {"create wayland", "create x11", "create other"}},
        {"the last one can still be the one",
         {"not here", "refused", nullptr},
         "other",
         "",
         {"create wayland", "create x11", "create other"}},
    };
    for (const auto& c : cases) {
        // Has to come before the assignment below, since it sets the failures back to null.
        SetUp();
        failures = c.Failures;
        const TSelection selection = Select(kTable, "");
        EXPECT_EQ(selection.Chosen, c.Chosen) << c.What;
        EXPECT_EQ(selection.Error, c.Error) << c.What;
        // In the second case slot 0 holds a message and slot 1 is null: wayland is recorded and
        // throws, x11 is recorded and starts, and other never gets a line.
        EXPECT_EQ(asked, c.Asked) << c.What;
    }
}

TEST_F(BackendSelection, AForcedNameIsStartedAloneAndNamedWhenItFails) {
    TSelection selection = Select(kTable, "other");
    EXPECT_EQ(selection.Chosen, "other");
    EXPECT_EQ(asked, std::vector<std::string>{"create other"}) << "no other backend is looked at";

    // Drops the "create other" line of the first selection, which would otherwise stand before
    // "create x11" in the last check.
    SetUp();
    // Slots 0 and 2 stay null, so both neighbours would start if they were asked. The error
    // therefore proves that there was no fallback.
    failures[1] = "cannot open display \":4093\"";
    selection = Select(kTable, "x11");
    EXPECT_EQ(selection.Error, "x11: cannot open display \":4093\"");
    EXPECT_EQ(asked, std::vector<std::string>{"create x11"}) << "a forced backend has no fallback";
}

TEST_F(BackendSelection, AnUnknownForcedNameListsTheNamesThereAre) {
    // Names are compared exactly: the first differs from x11 in case and the last by a leading
    // blank, while "null" is simply not in the table.
    for (const char* forced : {"X11", "null", " x11"}) {
        SetUp();
        const TSelection selection = Select(kTable, forced);
        EXPECT_EQ(selection.Error, std::string("BOXES_BACKEND=\"") + forced +
                                       "\" names no backend of this program; it has: wayland, x11, other");
        // The name is refused before a Create function runs, so a wrong name has no side effects.
        EXPECT_TRUE(asked.empty()) << forced;
    }
    // An empty table still gives a complete sentence, with "none" in the place of the list.
    EXPECT_EQ(Select({}, "x11").Error, "BOXES_BACKEND=\"x11\" names no backend of this program; it has: none");
    EXPECT_EQ(Select({}, "").Error, "this program has no window-system backend");
}

TEST_F(BackendSelection, AnUnknownForcedNameIsShownEscapedAndCut) {
    const std::string longName(100'000, 'w');
    // The byte \xc3 opens a two-byte UTF-8 sequence. At the end of the text it has no second byte
    // and is escaped; followed by \xa9 it forms a character and is kept.
    const std::pair<std::string, std::string> cases[] = {
        {"x11\n\x1b[2J\"\\", "x11\\n\\x1b[2J\\\"\\\\"},  // control characters, quote, backslash
        {"x\xff\xc3", "x\\xff\\xc3"},                    // bytes that are not UTF-8
        {"w\xc3\xa9\x7f", "w\xc3\xa9\\x7f"},             // é kept, DEL escaped
        {longName, std::string(40, 'w') + "..."},        // 100 kB: the first 40 characters
    };
    for (const auto& [forced, shown] : cases) {
        SetUp();
        EXPECT_EQ(Select(kTable, forced.c_str()).Error, "BOXES_BACKEND=\"" + shown +
                                                            "\" names no backend of this program; it has: wayland, "
                                                            "x11, other");
    }
}

TEST_F(BackendSelection, WithOneBackendItsOwnMessageIsTheWholeMessage) {
    // A view of the x11 entry alone. Its function still reads slot 1 of failures, not slot 0,
    // which is why the loop sets that index.
    const std::span<const forms::TBackendEntry> x11Only(&kTable[1], 1);
    for (const char* failure : {"cannot open display: DISPLAY is not set", "cannot open display \":4093\""}) {
        failures[1] = failure;
        // With three entries the same failure would come with a general lead and the prefix "x11:
        // "; here neither is added.
        EXPECT_EQ(Select(x11Only, "").Error, failure);
    }
}

std::unique_ptr<forms::TBackend> CreateBroken(int, char**) {
    throw std::runtime_error("not a platform error");
}

TEST_F(BackendSelection, AFaultOtherThanAPlatformErrorIsNotTakenForAnAbsentWindowSystem) {
    // The second entry would start if it were reached, so a selection that swallowed the fault
    // would return a backend and leave "create x11" in asked.
    const forms::TBackendEntry table[] = {{"broken", CreateBroken}, kTable[1]};
    char* argv[] = {nullptr};
    EXPECT_THROW(forms::SelectBackend(table, "", 0, argv), std::runtime_error);
    EXPECT_TRUE(asked.empty()) << "the next backend is not tried";
}

}  // namespace
