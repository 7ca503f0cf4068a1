// What the program does on every window system, written once: the blank start, the exact scene
// wherever the click lands, the clicks that draw nothing, erasing and resizing, the error box,
// closing, the window system going away, and what a screen reader reads. Each row (Rows.cpp) runs
// every case its capabilities allow, each case with a window system and a program of its own.
#include <gtest/gtest.h>

#include "Driver.h"
#include "Harness.h"

#include <algorithm>
#include <functional>
#include <tuple>

namespace e2e::suite {

std::string ReportPath(const std::string& what) {
    std::string name = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + what;
    for (char& c : name)
        if (c == '/' || c == ' ') c = '-';
    return ::testing::TempDir() + name;
}

// Test names and failure messages show the row by its name.
void PrintTo(const TRow& row, std::ostream* out) {
    *out << row.Name;
}

namespace {

std::vector<TRow> RowsWith(bool TCapabilities::*capability) {
    std::vector<TRow> rows;
    for (const TRow& row : Rows())
        if (row.Capabilities.*capability) rows.push_back(row);
    return rows;
}

std::string RowName(const ::testing::TestParamInfo<TRow>& info) {
    return info.param.Name;
}
template <class TCase>
std::string RowAndCaseName(const ::testing::TestParamInfo<std::tuple<TRow, TCase>>& info) {
    return std::get<0>(info.param).Name + "_" + std::get<1>(info.param).Name;
}

class Behaviour : public ::testing::Test {
protected:
    void Open(const TRow& row, const TStart& start = {}) {
        row_ = &row;
        try {
            driver_ = row.Make();
        } catch (const EUnavailable& e) {
            GTEST_SKIP() << row.Name << " cannot run here: " << e.what();
        }
        driver_->Start(start);
    }
    TDriver& D() { return *driver_; }
    const TCapabilities& Can() const { return row_->Capabilities; }

    TImage Blank(TSize size = {kClientWidth, kClientHeight}) {
        return TImage::Filled(size.Width, size.Height, D().ButtonFace());
    }
    TImage Scene(TSize size = {kClientWidth, kClientHeight}) {
        return ExpectedPicture(SceneDump(SCENE_DUMP_EXE), size.Width, size.Height, D().ButtonFace());
    }
    TImage Face() {
        TImage image = Blank();
        DrawFixtureFace(image);
        return image;
    }

    // Waits until the window shows `expected`; on failure, says where it differs and keeps both
    // pictures.
    void ExpectPicture(const TImage& expected, const std::string& what) {
        const TWaited<TImage> shown =
            WaitFor([&] { return D().Capture(); },
                    [&](const TImage& image) { return !image.Empty() && CompareImages(image, expected).empty(); },
                    D().Patience());
        if (shown) return;
        const std::string stem = ReportPath(what);
        ADD_FAILURE() << what << ": " << CompareImages(shown.Last, expected) << " ("
                      << SaveForReport(shown.Last, stem + "-actual.png") << "; "
                      << SaveForReport(expected, stem + "-expected.png") << "); log: " << D().Log();
    }
    // After input that must not draw: once the program has handled it, the picture is still
    // `expected`.
    void ExpectStill(const TImage& expected, const std::string& what) {
        ASSERT_TRUE(D().Settle()) << what << ": the program does not settle";
        EXPECT_EQ(CompareImages(D().Capture(), expected), "") << what;
    }

private:
    const TRow* row_ = nullptr;
    std::unique_ptr<TDriver> driver_;
};

class OnEveryRow : public Behaviour, public ::testing::WithParamInterface<TRow> {};

TEST_P(OnEveryRow, StartsBlankAtItsSize) {
    Open(GetParam());
    if (IsSkipped()) return;
    EXPECT_EQ(D().ClientSize(), (TSize{kClientWidth, kClientHeight}));
    ExpectPicture(Blank(), "blank");
}

// Nothing keeps the picture and nothing adds to it: every click writes the same pixels again.
TEST_P(OnEveryRow, ClickingAgainDrawsTheSamePicture) {
    Open(GetParam());
    if (IsSkipped()) return;
    D().Click(510, 350);
    ExpectPicture(Scene(), "first");
    D().Click(60, 300);
    ExpectStill(Scene(), "second click");
}

TEST_P(OnEveryRow, OtherButtonsDrawNothing) {
    Open(GetParam());
    if (IsSkipped()) return;
    D().Click(100, 100, 3);
    ExpectStill(Blank(), "right click");
    D().Click(150, 100, 2);
    ExpectStill(Blank(), "middle click");
    D().Click(400, 300);
    ExpectPicture(Scene(), "left click after them");
}

// The paint box's right and bottom edges are outside it. Each press far from the last, so that
// none is the second press of a double click, which arms no click and would test nothing.
TEST_P(OnEveryRow, ALeftPressReleasedOutsideDrawsNothing) {
    Open(GetParam());
    if (IsSkipped()) return;
    const int below = kClientHeight + (Can().PointerHalfARowHigh ? 1 : 0);
    const struct {
        int PressX, PressY, ReleaseX, ReleaseY;
    } presses[] = {{50, 50, kClientWidth, 100}, {200, 150, 100, below}, {350, 250, -20, -40}};
    for (const auto& [px, py, x, y] : presses) {
        SCOPED_TRACE("released at " + std::to_string(x) + "," + std::to_string(y));
        D().MoveTo(px, py);
        D().Press(1);
        ASSERT_TRUE(D().Settle());
        D().MoveTo(x, y);
        D().Release(1);
        ExpectStill(Blank(), "release outside");
    }
    D().Click(519, 356);
    ExpectPicture(Scene(), "click after them");
}

// A scene drawn twice looks the same as one drawn once, so the pictures alone cannot tell a
// double click that draws once: where the row counts what the program puts on the screen, the
// double click puts one picture; elsewhere the window is erased between its two presses, and the
// second press must leave it erased.
TEST_P(OnEveryRow, ADoubleClickDrawsTheSceneOnce) {
    Open(GetParam());
    if (IsSkipped()) return;
    if (Can().CountDraws) {
        ASSERT_TRUE(D().Settle());
        const int before = D().Draws();
        D().Click(300, 40);
        D().Click(300, 40);
        ExpectPicture(Scene(), "double click");
        ExpectStill(Scene(), "after the double click");
        EXPECT_EQ(D().Draws() - before, 1) << "pictures put on the screen by one double click";
        return;
    }
    ASSERT_TRUE(Can().Erase) << "this row can neither count the draws nor erase";
    const TRect area{150, 120, 100, 80};
    TImage erased = Scene();
    erased.FillRect(area.X, area.Y, area.Width, area.Height, D().ButtonFace());
    // Both presses within the double-click time; on a machine too slow for that the pair is made
    // again elsewhere, far from the last.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int x = 100 + 150 * attempt, y = 40;
        const auto first = std::chrono::steady_clock::now();
        D().Click(x, y);
        ExpectPicture(Scene(), "first click");
        D().Erase(area);
        ExpectPicture(erased, "erased");
        D().Click(x + 1, y + 1);
        const bool inTime = std::chrono::steady_clock::now() - first < D().DoubleClickTime();
        ASSERT_TRUE(D().Settle());
        if (!inTime) continue;
        EXPECT_EQ(CompareImages(D().Capture(), erased), "") << "the double click's second press drew";
        return;
    }
    FAIL() << "no two presses within the double-click time on this row";
}

// The fixture's first clicks fail: each shows the box, which goes away one way each time, and
// the program goes on.
TEST_P(OnEveryRow, TheErrorBoxShowsTheMessageKeepsThePixelsAndGoesAwayEveryWay) {
    const TDismissal dismissals[] = {TDismissal::ClickOk, TDismissal::Return, TDismissal::KeypadEnter,
                                     TDismissal::Escape,  TDismissal::Space,  TDismissal::Close};
    const char* const names[] = {"click OK", "Return", "keypad Enter", "Escape", "space", "close"};
    Open(GetParam(), {TProgram::ErrorFixture, static_cast<int>(std::size(dismissals))});
    if (IsSkipped()) return;
    int clickX = 200;
    for (std::size_t i = 0; i < std::size(dismissals); ++i) {
        SCOPED_TRACE(names[i]);
        // Each click well away from the last, so that none is the second press of a double click.
        clickX += 40;
        D().Click(clickX, 300);
        ASSERT_TRUE(WaitUntil([&] { return D().ErrorBoxes() == 1; }, D().Patience())) << "no box; log: " << D().Log();
        EXPECT_EQ(D().CheckErrorBox(kFixtureTitle, kFixtureMessage), "");

        // What was drawn before the error shows wherever the box leaves it visible.
        const TRect cover = D().ErrorBoxCover();
        TImage expected = Face();
        TImage shown = D().Capture();
        for (TImage* image : {&expected, &shown}) image->FillRect(cover.X, cover.Y, cover.Width, cover.Height, 0);
        EXPECT_EQ(CompareImages(shown, expected), "");

        // The main window takes no click while the box shows: one would fail again (another
        // box) or, with the errors used up, draw the scene.
        const bool coverOnLeft = cover.X < kClientWidth / 2;
        D().Click(coverOnLeft ? kClientWidth - 15 : 15, 15);
        // Handled before the box goes, as a user's click is: a dismissal that comes another way
        // than the input (the close request Wine's row posts through its probe) could otherwise
        // overtake the click, which would then reach the window enabled again.
        ASSERT_TRUE(D().Settle()) << "the click on the main window is not handled";

        D().Dismiss(dismissals[i]);
        ASSERT_TRUE(WaitUntil([&] { return D().ErrorBoxes() == 0; }, D().Patience())) << "the box stays";
        ASSERT_TRUE(D().Settle());
        EXPECT_EQ(D().ErrorBoxes(), 0) << "the click on the main window was taken";
        shown = D().Capture();
        shown.FillRect(cover.X, cover.Y, cover.Width, cover.Height, 0);
        EXPECT_EQ(CompareImages(shown, expected), "") << "the click on the main window drew";
    }
    // The errors are used up: the next click draws the scene over whatever is left.
    const TImage before = D().Capture();
    D().Click(20, 300);
    ExpectPicture(ExpectedPicture(before, SceneDump(SCENE_DUMP_EXE)), "after the errors");
}

// A press on the main window while the box shows is no press of a click: released once the box
// has gone it draws nothing, and a click right after it at the same place is a click of its own,
// not the second press of a double click.
TEST_P(OnEveryRow, APressWhileTheBoxShowsIsNeitherAClickNorHalfADoubleClick) {
    Open(GetParam(), {TProgram::ErrorFixture, 1});
    if (IsSkipped()) return;
    D().Click(240, 300);
    ASSERT_TRUE(WaitUntil([&] { return D().ErrorBoxes() == 1; }, D().Patience())) << "no box; log: " << D().Log();
    const TRect cover = D().ErrorBoxCover();
    const int x = cover.X < kClientWidth / 2 ? kClientWidth - 15 : 15, y = 15;
    D().MoveTo(x, y);
    D().Press(1);
    D().Dismiss(TDismissal::Return);
    ASSERT_TRUE(WaitUntil([&] { return D().ErrorBoxes() == 0; }, D().Patience())) << "the box stays";
    D().Release(1);
    ASSERT_TRUE(D().Settle());
    // The face the failed click drew, where the box was either kept or erased (as the window
    // system does), once the box's frame has gone from the screen too: a window manager's may
    // go a little after the box.
    const TImage face = Face();
    const std::uint32_t buttonFace = D().ButtonFace();
    const auto faceLeft = [&](const TImage& image) {
        if (image.Width != face.Width || image.Height != face.Height) return false;
        for (int py = 0; py < face.Height; ++py)
            for (int px = 0; px < face.Width; ++px) {
                const bool underBox =
                    px >= cover.X && px < cover.X + cover.Width && py >= cover.Y && py < cover.Y + cover.Height;
                const std::uint32_t shown = image.At(px, py);
                if (shown != face.At(px, py) && !(underBox && shown == buttonFace)) return false;
            }
        return true;
    };
    const TWaited<TImage> before = WaitFor([&] { return D().Capture(); }, faceLeft, D().Patience());
    ASSERT_TRUE(before) << "the release of the press made while the box showed drew: "
                        << CompareImages(before.Last, face) << " ("
                        << SaveForReport(before.Last, ReportPath("after-the-release") + ".png") << ")";

    D().Click(x, y);
    ExpectPicture(ExpectedPicture(before.Last, SceneDump(SCENE_DUMP_EXE)), "the click after the box");
}

INSTANTIATE_TEST_SUITE_P(Rows, OnEveryRow, ::testing::ValuesIn(Rows()), RowName);

class Closing : public Behaviour, public ::testing::WithParamInterface<TRow> {};

TEST_P(Closing, ClosingTheWindowExitsWithZero) {
    Open(GetParam());
    if (IsSkipped()) return;
    D().Click(10, 10);
    ASSERT_TRUE(D().Settle());
    D().Close();
    const std::optional<int> status = D().WaitExit(D().Patience());
    if (!status) D().Kill();
    EXPECT_EQ(status, 0) << D().Log();
}

INSTANTIATE_TEST_SUITE_P(Rows, Closing, ::testing::ValuesIn(RowsWith(&TCapabilities::Close)), RowName);

class Losing : public Behaviour, public ::testing::WithParamInterface<TRow> {};

TEST_P(Losing, TheWindowSystemGoingAwayEndsTheProgramWithAnError) {
    Open(GetParam());
    if (IsSkipped()) return;
    D().Click(10, 10);
    ExpectPicture(Scene(), "before");
    const std::string said = D().LoseWindowSystem();
    const std::optional<int> status = D().WaitExit(D().Patience());
    if (!status) D().Kill();
    ASSERT_TRUE(status) << "the program hangs without its window system";
    EXPECT_EQ(*status, 1);
    EXPECT_NE(D().Log().find(said), std::string::npos) << "not said: " << said << "\nlog: " << D().Log();
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Losing);

// The form's font is -11 × dpi / 96 pixels high, rounded half away from zero; when Tahoma's text
// height at that size is not the stored 13, the client size is scaled by it / 13, rounded. The
// scene's pixels are the program's, never scaled.
struct TDpiCase {
    const char* Name;
    int Dpi;
    TSize Client;
};
void PrintTo(const TDpiCase& c, std::ostream* out) {
    *out << c.Name;
}
const TDpiCase kDpiCases[] = {
    {"Dpi100", 100, {520, 357}},   // -11: still 13, unscaled
    {"Dpi120", 120, {680, 467}},   // -14: 17
    {"Dpi144", 144, {840, 577}},   // -17: 21
    {"Dpi192", 192, {1080, 741}},  // -22: 27
};

std::vector<std::tuple<TRow, TDpiCase>> DpiCases() {
    std::vector<std::tuple<TRow, TDpiCase>> cases;
    for (const TRow& row : Rows())
        for (const TDpiCase& c : kDpiCases)
            if (row.Capabilities.DpiStep > 0 && c.Dpi % row.Capabilities.DpiStep == 0 &&
                c.Dpi <= row.Capabilities.MaxDpi)
                cases.emplace_back(row, c);
    return cases;
}

class AtDpi : public Behaviour, public ::testing::WithParamInterface<std::tuple<TRow, TDpiCase>> {};

TEST_P(AtDpi, TheClientSizeFollowsTheFontAndTheSceneIsNotScaled) {
    const auto& [row, c] = GetParam();
    Open(row, {.Dpi = c.Dpi});
    if (IsSkipped()) return;
    EXPECT_EQ(D().ClientSize(), c.Client);
    ExpectPicture(Blank(c.Client), "blank");
    // Near the far corner: beyond the unscaled client area.
    D().Click(c.Client.Width - 10, c.Client.Height - 10);
    ExpectPicture(Scene(c.Client), "click");
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(AtDpi);
INSTANTIATE_TEST_SUITE_P(Rows, AtDpi, ::testing::ValuesIn(DpiCases()), RowAndCaseName<TDpiCase>);
INSTANTIATE_TEST_SUITE_P(Rows, Losing, ::testing::ValuesIn(RowsWith(&TCapabilities::LoseWindowSystem)), RowName);

// A click anywhere in the client area draws the same scene.
struct TClickPoint {
    const char* Name;
    int X, Y;
};
void PrintTo(const TClickPoint& point, std::ostream* out) {
    *out << point.Name << " (" << point.X << ", " << point.Y << ")";
}
const TClickPoint kClickPoints[] = {{"FarFromTheBoxes", 510, 350},
                                    {"TopLeftPixel", 0, 0},
                                    {"OnTheYellowBox", 200, 250},
                                    {"BottomRightPixel", 519, 356}};

class ClickPoints : public Behaviour, public ::testing::WithParamInterface<std::tuple<TRow, TClickPoint>> {};

TEST_P(ClickPoints, DrawTheWholeScene) {
    const auto& [row, point] = GetParam();
    Open(row);
    if (IsSkipped()) return;
    // Where the top row belongs to the title bar, the corner below it.
    const int y = point.Y == 0 && !Can().TopRowTakesClicks ? 1 : point.Y;
    D().Click(point.X, y);
    ExpectPicture(Scene(), point.Name);
}

INSTANTIATE_TEST_SUITE_P(Rows, ClickPoints,
                         ::testing::Combine(::testing::ValuesIn(Rows()), ::testing::ValuesIn(kClickPoints)),
                         RowAndCaseName<TClickPoint>);

// Any change of the client size clears the whole picture; the next one is neither moved nor
// scaled.
struct TResize {
    const char* Name;
    int Width, Height;  // 0: maximised
};
void PrintTo(const TResize& resize, std::ostream* out) {
    *out << resize.Name;
}
const TResize kResizes[] = {{"Larger", 700, 500}, {"Smaller", 300, 200}, {"Maximised", 0, 0}};

class Resizing : public Behaviour, public ::testing::WithParamInterface<std::tuple<TRow, TResize>> {};

TEST_P(Resizing, ClearsEverythingAndTheNextClickIsNeitherMovedNorScaled) {
    const auto& [row, resize] = GetParam();
    Open(row);
    if (IsSkipped()) return;
    D().Click(10, 10);
    ExpectPicture(Scene(), "before");

    const TSize size = resize.Width == 0 ? D().Maximise() : D().Resize(resize.Width, resize.Height);
    if (resize.Width == 0) {
        EXPECT_GT(size.Width, kClientWidth);
        EXPECT_GT(size.Height, kClientHeight);
    } else {
        EXPECT_NEAR(size.Width, resize.Width, Can().ResizeSlack);
        EXPECT_NEAR(size.Height, resize.Height, Can().ResizeSlack);
    }
    ExpectPicture(Blank(size), "cleared");
    ExpectStill(Blank(size), "cleared, once settled");
    D().Click(size.Width - 1, size.Height - 1);
    ExpectPicture(Scene(size), "clicked");
}

INSTANTIATE_TEST_SUITE_P(Rows, Resizing,
                         ::testing::Combine(::testing::ValuesIn(RowsWith(&TCapabilities::Resize)),
                                            ::testing::ValuesIn(kResizes)),
                         RowAndCaseName<TResize>);

// Whatever the window system erases shows the button face until the next click.
class Erasing : public Behaviour, public ::testing::WithParamInterface<TRow> {};

TEST_P(Erasing, ErasedPartsShowTheButtonFaceUntilTheNextClick) {
    Open(GetParam());
    if (IsSkipped()) return;
    D().Click(10, 10);
    ExpectPicture(Scene(), "before");
    D().Erase({150, 120, 100, 80});
    TImage erased = Scene();
    erased.FillRect(150, 120, 100, 80, D().ButtonFace());
    ExpectPicture(erased, "erased");
    ExpectStill(erased, "erased, once settled");
    D().Click(400, 300);
    ExpectPicture(Scene(), "clicked again");
}

INSTANTIATE_TEST_SUITE_P(Rows, Erasing, ::testing::ValuesIn(RowsWith(&TCapabilities::Erase)), RowName);

class Minimising : public Behaviour, public ::testing::WithParamInterface<TRow> {};

TEST_P(Minimising, MinimisedAndRestoredTheWindowIsBlankUntilTheNextClick) {
    Open(GetParam());
    if (IsSkipped()) return;
    D().Click(10, 10);
    ExpectPicture(Scene(), "before");
    D().Minimise();
    D().Restore();
    ExpectPicture(Blank(), "restored");
    D().Click(400, 300);
    ExpectPicture(Scene(), "clicked again");
}

INSTANTIATE_TEST_SUITE_P(Rows, Minimising, ::testing::ValuesIn(RowsWith(&TCapabilities::MinimiseRestore)), RowName);

// What a screen reader finds: the main window by its caption, the error box read whole with OK
// focused, OK pressed through the accessibility interface, Tab kept inside the box.
const TAccessible* FindAccessible(const std::vector<TAccessible>& nodes,
                                  const std::function<bool(const TAccessible&)>& match) {
    for (const TAccessible& node : nodes) {
        if (match(node)) return &node;
        if (const TAccessible* found = FindAccessible(node.Children, match)) return found;
    }
    return nullptr;
}
const TAccessible* WindowNamed(const std::vector<TAccessible>& windows, const std::string& name) {
    const auto it = std::find_if(windows.begin(), windows.end(), [&](const TAccessible& w) { return w.Name == name; });
    return it == windows.end() ? nullptr : &*it;
}
void Describe(const std::vector<TAccessible>& nodes, int depth, std::string& out) {
    for (const TAccessible& node : nodes) {
        out +=
            "\n" + std::string(static_cast<std::size_t>(2 * depth), ' ') + "[" + node.Role + "] \"" + node.Name + "\"";
        if (!node.Text.empty()) out += " text \"" + node.Text + "\"";
        if (node.Focused) out += " (focused)";
        Describe(node.Children, depth + 1, out);
    }
}
std::string Describe(const std::vector<TAccessible>& windows) {
    std::string out;
    Describe(windows, 1, out);
    return windows.empty() ? " (no window)" : out;
}
bool OneOf(const std::string& role, std::initializer_list<const char*> roles) {
    return std::any_of(roles.begin(), roles.end(), [&](const char* r) { return role == r; });
}
// The position of `event` in `events` at or after `from`; npos when it is not there.
std::size_t Find(const std::vector<std::string>& events, const std::string& event, std::size_t from = 0) {
    for (std::size_t i = from; i < events.size(); ++i)
        if (events[i] == event) return i;
    return std::string::npos;
}
std::string Join(const std::vector<std::string>& events) {
    std::string out;
    for (const std::string& event : events) out += (out.empty() ? "" : ", ") + event;
    return "[" + out + "]";
}

class ForScreenReaders : public Behaviour, public ::testing::WithParamInterface<TRow> {
protected:
    // Waits until the screen reader's view holds what `holds` looks for (the view follows the
    // windows with a delay of its own); a failure shows the last view read.
    std::vector<TAccessible> WaitForView(const std::function<bool(const std::vector<TAccessible>&)>& holds,
                                         const std::string& what) {
        const TWaited<std::vector<TAccessible>> view =
            WaitFor([&] { return D().AccessibleWindows(); }, holds, D().Patience());
        if (!view) ADD_FAILURE() << what << ": not in what a screen reader reads:" << Describe(view.Last);
        return view.Last;
    }
    // The error box as read whole: named with the title, the message as a text of its own, OK
    // with the focus.
    static bool ReadWhole(const std::vector<TAccessible>& windows) {
        const TAccessible* box = WindowNamed(windows, kFixtureTitle);
        if (box == nullptr) return false;
        const auto message = [](const TAccessible& n) {
            return n.Text == kFixtureMessage || n.Name == kFixtureMessage;
        };
        const auto focusedOk = [](const TAccessible& n) { return n.Name == "OK" && n.Focused; };
        return FindAccessible(box->Children, message) != nullptr && FindAccessible(box->Children, focusedOk) != nullptr;
    }
    void ShowTheBox() {
        D().Click(240, 300);
        ASSERT_TRUE(WaitUntil([&] { return D().ErrorBoxes() == 1; }, D().Patience())) << "no box; log: " << D().Log();
    }
    void ExpectTheBoxGone() {
        ASSERT_TRUE(WaitUntil([&] { return D().ErrorBoxes() == 0; }, D().Patience())) << "the box stays";
        WaitForView([](const std::vector<TAccessible>& w) { return WindowNamed(w, kFixtureTitle) == nullptr; },
                    "the box gone");
    }
    // With the error used up, a click draws the whole scene over what the failed one left.
    void ExpectTheNextClickToDraw() {
        ASSERT_TRUE(D().Settle());
        const TImage before = D().Capture();
        D().Click(20, 300);
        ExpectPicture(ExpectedPicture(before, SceneDump(SCENE_DUMP_EXE)), "the click after the box");
    }
};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ForScreenReaders);

TEST_P(ForScreenReaders, TheMainWindowIsThereByItsCaption) {
    Open(GetParam());
    if (IsSkipped()) return;
    const std::vector<TAccessible> windows =
        WaitForView([](const std::vector<TAccessible>& w) { return WindowNamed(w, "Form1") != nullptr; }, "Form1");
    const TAccessible* form = WindowNamed(windows, "Form1");
    if (form != nullptr && Can().AccessibleRoles) {
        EXPECT_TRUE(OneOf(form->Role, {"frame", "img"})) << "Form1 is a " << form->Role;
    }
}

TEST_P(ForScreenReaders, TheErrorBoxIsReadWholeWithOkFocused) {
    Open(GetParam(), {TProgram::ErrorFixture, 1});
    if (IsSkipped()) return;
    ShowTheBox();
    const std::vector<TAccessible> windows =
        WaitForView(ReadWhole, "the box named " + std::string(kFixtureTitle) + " with its message and OK focused");
    if (const TAccessible* box = WindowNamed(windows, kFixtureTitle); box != nullptr && Can().AccessibleRoles) {
        EXPECT_TRUE(OneOf(box->Role, {"alert", "dialog", "alertdialog"})) << "the box is a " << box->Role;
        const TAccessible* ok = FindAccessible(box->Children, [](const TAccessible& n) { return n.Name == "OK"; });
        if (ok != nullptr) {
            EXPECT_TRUE(OneOf(ok->Role, {"push button", "button"})) << "OK is a " << ok->Role;
        }
    }
    EXPECT_NE(WindowNamed(windows, "Form1"), nullptr) << "the main window went:" << Describe(windows);

    const std::string title = kFixtureTitle;
    std::size_t created = std::string::npos;
    if (Can().AccessibleEvents) {
        // As a desktop's dialogs tell it: the box is made and activated, OK takes the focus, and
        // the main window is no longer the active one.
        const auto shown = [&](const std::vector<std::string>& events) {
            created = Find(events, "window:create " + title);
            return created != std::string::npos &&
                   Find(events, "window:activate " + title, created) != std::string::npos &&
                   Find(events, "focus OK", created) != std::string::npos &&
                   Find(events, "window:deactivate Form1") != std::string::npos;
        };
        const TWaited<std::vector<std::string>> events =
            WaitFor([&] { return D().AccessibleEvents(); }, shown, D().Patience());
        EXPECT_TRUE(events) << "the box's events: " << Join(events.Last);
    }

    D().Dismiss(TDismissal::Return);
    ExpectTheBoxGone();
    if (Can().AccessibleEvents) {
        const auto reactivated = [&](const std::vector<std::string>& events) {
            std::size_t last = std::string::npos;
            for (std::size_t at = 0; (at = Find(events, "window:deactivate Form1", at)) != std::string::npos; ++at)
                last = at;
            return last != std::string::npos && Find(events, "window:activate Form1", last) != std::string::npos;
        };
        const TWaited<std::vector<std::string>> events =
            WaitFor([&] { return D().AccessibleEvents(); }, reactivated, D().Patience());
        EXPECT_TRUE(events) << "Form1 is not activated again: " << Join(events.Last);
    }
    ExpectTheNextClickToDraw();
}

class ForScreenReaderActions : public ForScreenReaders {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ForScreenReaderActions);

TEST_P(ForScreenReaderActions, OkPressedAccessiblyDismissesTheBox) {
    Open(GetParam(), {TProgram::ErrorFixture, 1});
    if (IsSkipped()) return;
    ShowTheBox();
    WaitForView(ReadWhole, "the box read whole");
    D().PressAccessibly("OK");
    ExpectTheBoxGone();
    ExpectTheNextClickToDraw();
}

TEST_P(ForScreenReaders, TabKeepsTheFocusOnOkAndReturnStillDismisses) {
    Open(GetParam(), {TProgram::ErrorFixture, 1});
    if (IsSkipped()) return;
    ShowTheBox();
    WaitForView(ReadWhole, "the box read whole");
    for (const bool shift : {false, true, false}) {
        SCOPED_TRACE(shift ? "Shift+Tab" : "Tab");
        D().Tab(shift);
        ASSERT_TRUE(D().Settle());
        const std::vector<TAccessible> windows = D().AccessibleWindows();
        EXPECT_TRUE(ReadWhole(windows)) << "the focus left OK:" << Describe(windows);
    }
    D().Dismiss(TDismissal::Return);
    ExpectTheBoxGone();
    ExpectTheNextClickToDraw();
}

INSTANTIATE_TEST_SUITE_P(Rows, ForScreenReaders, ::testing::ValuesIn(RowsWith(&TCapabilities::Accessible)), RowName);
INSTANTIATE_TEST_SUITE_P(Rows, ForScreenReaderActions, ::testing::ValuesIn(RowsWith(&TCapabilities::AccessibleActions)),
                         RowName);

}  // namespace
}  // namespace e2e::suite
