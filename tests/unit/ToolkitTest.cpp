// The toolkit's own rules: the click rule, error handling, start-up and the pure rules, on the
// null backend.
#include "AppFixture.h"
#include "forms/DoubleClick.h"
#include "forms/Icon.h"
#include "forms/Resources.h"
#include "forms/Scaling.h"
#include "forms/Text.h"

#include <limits>
#include <memory>

namespace {

using forms::TMouseButton;

class ClickRuleTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        Form1->pb1->OnClick = forms::TNotifyEvent(*Form1, CountClick);
    }
};

TEST_F(ClickRuleTest, ClicksWhenTheLeftButtonGoesDownAndUpInsideThePaintBox) {
    const struct {
        std::int32_t downX, downY, upX, upY;
        bool clicked;
    } cases[] = {
        {10, 10, 10, 10, true},   {10, 10, 400, 300, true},    // released elsewhere inside
        {0, 0, 0, 0, true},       {519, 356, 519, 356, true},  // left/top edges and last pixel inside
        {10, 10, 520, 10, false}, {10, 10, 10, 357, false},    // right and bottom edges outside
        {10, 10, -1, 10, false},  {10, 10, 10, -1, false},    {10, 10, 3000, -3000, false},
    };
    for (const auto& c : cases) {
        clicks = 0;
        backend.InjectMouseDown(TMouseButton::mbLeft, c.downX, c.downY);
        EXPECT_EQ(backend.Captured, Form1->Handle()) << "the mouse is captured from the press";
        backend.InjectMouseUp(TMouseButton::mbLeft, c.upX, c.upY);
        EXPECT_EQ(backend.Captured, 0u) << "and released with the button";
        EXPECT_EQ(clicks, c.clicked ? 1 : 0) << c.downX << "," << c.downY << " -> " << c.upX << "," << c.upY;
    }
    EXPECT_EQ(lastSender, Form1->pb1);
}

TEST_F(ClickRuleTest, OtherButtonsDoubleClicksAndLostCaptureMakeNoClick) {
    for (TMouseButton button : {TMouseButton::mbRight, TMouseButton::mbMiddle}) {
        backend.InjectMouseDown(button, 10, 10);
        backend.InjectMouseUp(button, 10, 10);
    }
    EXPECT_EQ(backend.Captured, 0u);
    EXPECT_EQ(clicks, 0);

    // Down, up, double-click down, up: one click.
    backend.InjectMouseDown(TMouseButton::mbLeft, 10, 10);
    backend.InjectMouseUp(TMouseButton::mbLeft, 10, 10);
    backend.InjectMouseDown(TMouseButton::mbLeft, 10, 10, true);
    backend.InjectMouseUp(TMouseButton::mbLeft, 10, 10);
    EXPECT_EQ(clicks, 1);

    // A right release does not end a left press.
    backend.InjectMouseDown(TMouseButton::mbLeft, 10, 10);
    backend.InjectMouseUp(TMouseButton::mbRight, 10, 10);
    backend.InjectMouseUp(TMouseButton::mbLeft, 10, 10);
    EXPECT_EQ(clicks, 2);

    backend.InjectMouseDown(TMouseButton::mbLeft, 10, 10);
    backend.InjectCaptureLost();
    backend.InjectMouseUp(TMouseButton::mbLeft, 10, 10);
    EXPECT_EQ(clicks, 2);
}

TEST_F(ClickRuleTest, PaintBoxFollowsTheClientAreaAndTheSurfaceClipsToIt) {
    backend.InjectResize(100, 80);
    EXPECT_EQ(Form1->pb1->Width, 100);
    EXPECT_EQ(Form1->pb1->Height, 80);
    backend.InjectMouseDown(TMouseButton::mbLeft, 10, 10);
    backend.InjectMouseUp(TMouseButton::mbLeft, 100, 10);  // now outside
    EXPECT_EQ(clicks, 0);

    Form1->pb1->OnClick =
        forms::TNotifyEvent(*Form1, [](forms::TForm& f, forms::TObject* s) { static_cast<TForm1&>(f).pb1Click(s); });
    backend.InjectClick(5, 5);
    ASSERT_FALSE(backend.Pixels.empty());
    for (const auto& w : backend.Pixels) {
        EXPECT_LT(w.X, 100);
        EXPECT_LT(w.Y, 80);
    }
    EXPECT_EQ(backend.SurfacesBegun, 1);
    EXPECT_EQ(backend.SurfacesEnded, 1);
}

TEST(SurfaceClip, IsTheControlWithinTheClientAreaInTheControlsOwnCoordinates) {
    using forms::TRect;
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    const struct {
        TRect Bounds;
        std::int32_t ClientWidth, ClientHeight;
        TRect Clip;
    } cases[] = {
        {{0, 0, 520, 357}, 520, 357, {0, 0, 520, 357}},                  // fills the client area
        {{0, 0, 520, 357}, 100, 80, {0, 0, 100, 80}},                    // the window shrank
        {{10, 20, 110, 70}, 50, 50, {0, 0, 40, 30}},                     // right and bottom cut
        {{-10, -5, 510, 352}, 520, 357, {10, 5, 520, 357}},              // left and top cut
        {{-10, -5, 600, 400}, 520, 357, {10, 5, 530, 362}},              // cut on all four sides
        {{600, 0, 700, 100}, 520, 357, {}},                              // right of the window
        {{-200, -100, -100, -50}, 520, 357, {}},                         // above and left of it
        {{0, 0, 520, 357}, 0, 0, {}},                                    // no client area
        {{10, 10, 5, 5}, 520, 357, {}},                                  // a control of negative size
        {{kMin, kMin, kMax, kMax}, 520, 357, {}},                        // no 32-bit pixel of it reaches the window
        {{kMin + 10, 0, 100, 100}, 520, 357, {kMax - 9, 0, kMax, 100}},  // the far edge stops at the limit
        {{kMax - 5, kMax - 5, kMax, kMax}, kMax, kMax, {0, 0, 5, 5}},
    };
    for (const auto& c : cases) {
        const TRect clip = forms::SurfaceClip(c.Bounds, c.ClientWidth, c.ClientHeight);
        EXPECT_EQ(clip, c.Clip) << c.Bounds.Left << "," << c.Bounds.Top << "," << c.Bounds.Right << ","
                                << c.Bounds.Bottom << " in " << c.ClientWidth << "x" << c.ClientHeight << ": "
                                << clip.Left << "," << clip.Top << "," << clip.Right << "," << clip.Bottom;
    }
}

TEST_F(AppTest, ACanvasWritesOnlyWhereItsControlMeetsTheClientArea) {
    const struct {
        std::int32_t Left, Top;
        std::vector<std::pair<std::int32_t, std::int32_t>> Inside, Outside;
    } cases[] = {
        {-10, -5, {{10, 5}, {519, 356}, {200, 100}}, {{0, 0}, {9, 5}, {10, 4}, {520, 356}, {519, 357}, {-1, 10}}},
        {100, 50, {{0, 0}, {419, 306}}, {{420, 306}, {419, 307}, {-1, 0}, {0, -1}}},
    };
    for (const auto& c : cases) {
        backend.Pixels.clear();
        Form1->pb1->Left = c.Left;
        Form1->pb1->Top = c.Top;
        for (const auto& [x, y] : c.Outside) Form1->pb1->Canvas->SetPixel(x, y, forms::clBlack);
        for (const auto& [x, y] : c.Inside) Form1->pb1->Canvas->SetPixel(x, y, forms::clBlack);
        Form1->EndPixelSurface();
        std::vector<std::pair<std::int32_t, std::int32_t>> written;
        for (const auto& w : backend.Pixels) written.emplace_back(w.X, w.Y);
        EXPECT_EQ(written, c.Inside) << "paint box at " << c.Left << "," << c.Top;
    }
}

TEST(PlainColor, GivesSystemColoursTheirDefaultsAndClearsTheHighByteOfOthers) {
    EXPECT_EQ(forms::PlainColor(forms::clBtnFace), forms::RGBColor(240, 240, 240));
    EXPECT_EQ(forms::PlainColor(forms::clSystemColor | 5), forms::RGBColor(255, 255, 255)) << "window";
    EXPECT_EQ(forms::PlainColor(forms::clSystemColor | 24), forms::RGBColor(255, 255, 225)) << "the last one";
    EXPECT_EQ(forms::PlainColor(forms::RGBColor(1, 2, 3)), forms::RGBColor(1, 2, 3));
    EXPECT_EQ(forms::PlainColor(0x12345678u), 0x00345678u);
    try {
        forms::PlainColor(forms::clSystemColor | 25);
        ADD_FAILURE() << "no such system colour";
    } catch (const forms::EArgumentError& e) {
        EXPECT_EQ(e.Message(), "Unknown system colour 0xFF000019");
    }
}

void FailAfterDrawing(forms::TForm& form, forms::TObject*) {
    auto& f = static_cast<TForm1&>(form);
    for (auto& column : ZBuffer)
        for (auto& cell : column) cell = ZFar;
    ViewDistance = 300.0;
    f.DrawVerge(100, 120, 100, 110, 0, 0);
    f.DrawVerge(10, 10, 10, 10, -300, -300);
}

TEST_F(ClickRuleTest, AnErrorInTheHandlerShowsTheStopBoxAfterTheSurfaceIsGivenBack) {
    Form1->pb1->OnClick = forms::TNotifyEvent(*Form1, FailAfterDrawing);
    int endedWhenShown = -1;
    backend.OnMessageBox = [&](const forms::null::TNullBackend::TMessageBox&) {
        endedWhenShown = backend.SurfacesEnded;
    };
    backend.InjectClick(10, 10);
    ASSERT_EQ(backend.MessageBoxes.size(), 1u);
    const auto& box = backend.MessageBoxes.front();
    EXPECT_EQ(box.Owner, Form1->Handle()) << "the form whose handler failed owns the box";
    EXPECT_EQ(box.Title, "Boxes");
    EXPECT_EQ(box.Text, "Floating point division by zero.");
    EXPECT_EQ(box.Icon, forms::TMessageIcon::Stop);
    EXPECT_FALSE(box.OwnerCaptured);
    EXPECT_EQ(box.PixelsBefore, 21u * 11u);
    EXPECT_EQ(endedWhenShown, 1);
    EXPECT_EQ(backend.Pixels.size(), 21u * 11u);

    // The program goes on: the next click draws.
    Form1->pb1->OnClick = forms::TNotifyEvent(*Form1, CountClick);
    backend.InjectClick(10, 10);
    EXPECT_EQ(clicks, 1);
}

void DrawOnePixel(forms::TForm& form, forms::TObject*) {
    static_cast<TForm1&>(form).pb1->Canvas->SetPixel(1, 1, forms::clBlack);
}

TEST_F(ClickRuleTest, TheSurfaceAHandlerDrewThroughIsGivenBackWhenItsMessageIsDone) {
    Form1->pb1->OnClick = forms::TNotifyEvent(*Form1, DrawOnePixel);
    for (int click = 1; click <= 2; ++click) {
        backend.InjectClick(10, 10);
        // Not left open for the next message to close: each click's surface is its own.
        EXPECT_EQ(backend.SurfacesBegun, click);
        EXPECT_EQ(backend.SurfacesEnded, click);
    }
    EXPECT_EQ(backend.Pixels.size(), 2u);
}

// A window system that cannot wait (a browser): the box is still up when ShowMessageBox returns,
// so the toolkit itself keeps the forms from taking input until the dismissal is reported.
TEST_F(ClickRuleTest, ABoxThatDoesNotWaitKeepsTheFormFromInputUntilDismissed) {
    backend.WaitsForUser = false;
    Form1->pb1->OnClick = forms::TNotifyEvent(*Form1, FailAfterDrawing);
    backend.InjectClick(10, 10);
    ASSERT_EQ(backend.MessageBoxes.size(), 1u);
    EXPECT_EQ(backend.MessageBoxes.front().Text, "Floating point division by zero.");
    EXPECT_TRUE(application.MessageBoxShowing());
    const std::size_t drawn = backend.Pixels.size();

    Form1->pb1->OnClick = forms::TNotifyEvent(*Form1, CountClick);
    backend.InjectClick(10, 10);
    backend.InjectMouseDown(TMouseButton::mbLeft, 10, 10);
    EXPECT_EQ(backend.Captured, 0u) << "a press while the box is up neither captures";
    EXPECT_EQ(clicks, 0) << "nor clicks";
    EXPECT_EQ(backend.MessageBoxes.size(), 1u);
    EXPECT_EQ(backend.Pixels.size(), drawn);

    backend.DismissMessageBox();
    EXPECT_FALSE(application.MessageBoxShowing());
    // The release of the press made while the box was up is no click either.
    backend.InjectMouseUp(TMouseButton::mbLeft, 10, 10);
    EXPECT_EQ(clicks, 0);
    backend.InjectClick(10, 10);
    EXPECT_EQ(clicks, 1) << "after OK the program goes on";
    EXPECT_THROW(backend.DismissMessageBox(), forms::EPlatformError);
}

// While a box shows the forms take no input, whether the box waits for the user or not: a press
// then neither arms a click (its release after the dismissal clicks nothing) nor counts toward a
// double click (the next press at the same spot is a click of its own), and a close request is
// refused.
TEST_F(ClickRuleTest, WhileABoxShowsAPressNeitherArmsNorCountsTowardADoubleClick) {
    for (const bool waits : {true, false}) {
        SCOPED_TRACE(waits ? "a box that waits" : "a box that does not wait");
        backend.WaitsForUser = waits;
        clicks = 0;
        backend.Quits = 0;
        Form1->pb1->OnClick = forms::TNotifyEvent(*Form1, FailAfterDrawing);
        // Far from the press made while the box shows, and long before it.
        const std::uint32_t start = waits ? 1000 : 5000;
        const auto pressWhileShowing = [&] {
            Form1->pb1->OnClick = forms::TNotifyEvent(*Form1, CountClick);
            backend.InjectMouseDownAt(TMouseButton::mbLeft, 300, 200, start + 100);
            EXPECT_EQ(backend.Captured, 0u) << "the press while the box shows captures nothing";
            backend.InjectClose();
        };
        backend.OnMessageBox = [&](const forms::null::TNullBackend::TMessageBox&) {
            if (waits) pressWhileShowing();
        };
        backend.InjectMouseDownAt(TMouseButton::mbLeft, 10, 10, start);
        backend.InjectMouseUp(TMouseButton::mbLeft, 10, 10);
        ASSERT_EQ(backend.MessageBoxes.size(), waits ? 1u : 2u);
        if (!waits) {
            pressWhileShowing();
            backend.DismissMessageBox();
        }
        EXPECT_FALSE(application.MessageBoxShowing());
        EXPECT_EQ(backend.Quits, 0) << "the close request while the box showed was taken";

        backend.InjectMouseUp(TMouseButton::mbLeft, 300, 200);
        EXPECT_EQ(clicks, 0) << "the release after the dismissal clicked";
        backend.InjectMouseDownAt(TMouseButton::mbLeft, 300, 200, start + 300);
        backend.InjectMouseUp(TMouseButton::mbLeft, 300, 200);
        EXPECT_EQ(clicks, 1) << "the click just after the dismissal was taken for a double click";
    }
}

// Writes reach the backend a batch at a time: across the batches' edges nothing may be lost,
// repeated or reordered, and the clip still applies to each write.
TEST_F(AppTest, ACanvasHandsEveryWriteOverInOrderAcrossItsBatches) {
    std::vector<forms::TPixelWrite> inside;
    for (std::int32_t i = 0; i < 1500; ++i) {
        const std::int32_t x = i % 600 - 40, y = i / 600;  // some left of and beyond the paint box
        const forms::TColor colour = static_cast<forms::TColor>(i);
        Form1->pb1->Canvas->SetPixel(x, y, colour);
        if (x >= 0 && x < Form1->pb1->Width) inside.push_back({x, y, colour});
    }
    Form1->EndPixelSurface();
    EXPECT_EQ(backend.Pixels, inside);
    EXPECT_EQ(backend.SurfacesBegun, 1);
    EXPECT_EQ(backend.SurfacesEnded, 1);
}

// A backend that refuses the writes it is handed.
struct TRefusingBackend : forms::null::TNullBackend {
    void SetPixels(std::span<const forms::TPixelWrite>) override {
        throw forms::EPlatformError("The window refused the writes");
    }
};

TEST(PixelSurface, WritesThatFailAtTheEndOfAMessageShowTheirErrorAndTheSurfaceIsGivenBack) {
    TRefusingBackend backend;
    forms::TApplication application{backend};
    application.Initialize();
    application.CreateForm(Form1);
    int endedWhenShown = -1;
    backend.OnMessageBox = [&](const forms::null::TNullBackend::TMessageBox&) {
        endedWhenShown = backend.SurfacesEnded;
    };
    Form1->pb1->OnClick = forms::TNotifyEvent(*Form1, [](forms::TForm& form, forms::TObject*) {
        static_cast<TForm1&>(form).pb1->Canvas->SetPixel(1, 1, forms::clBlack);
    });
    backend.InjectClick(10, 10);
    ASSERT_EQ(backend.MessageBoxes.size(), 1u);
    EXPECT_EQ(backend.MessageBoxes[0].Text, "The window refused the writes.");
    EXPECT_EQ(endedWhenShown, 1);
}

TEST_F(AppTest, WritesPendingWhenTheWindowIsDestroyedAreDropped) {
    static forms::null::TNullBackend* window = nullptr;
    window = &backend;
    Form1->pb1->OnClick = forms::TNotifyEvent(*Form1, [](forms::TForm& form, forms::TObject*) {
        static_cast<TForm1&>(form).pb1->Canvas->SetPixel(1, 1, forms::clBlack);
        window->InjectDestroyed();
    });
    backend.InjectClick(10, 10);
    EXPECT_TRUE(backend.Pixels.empty());
    EXPECT_TRUE(backend.MessageBoxes.empty());
    EXPECT_EQ(Form1->Handle(), 0u);
}

TEST(ErrorBoxText, AddsAFullStopAfterACharacterAboveIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"Floating point division by zero", "Floating point division by zero."},
        {"Done.", "Done."},
        {"Really!", "Really!"},  // '!' is 33
        {"a-", "a-"},            // '-' is 45
        {"a/", "a/."},           // '/' is 47
        {"\xc3\xa9", "\xc3\xa9."},
    };
    for (const auto& [message, text] : cases) EXPECT_EQ(forms::ErrorBoxText(message), text) << message;
}

TEST(ApplicationTitle, IsTheFileNameUpToItsFirstDotWithTheRestInLowerCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Program Files\\Boxes\\Boxes.exe", "Boxes"},
        {"C:\\BOXES.EXE", "Boxes"},
        {"/usr/local/bin/boxes", "boxes"},
        {"Z:\\tmp\\BoxesFixture.exe", "Boxesfixture"},
        {"/opt/my.app.exe", "my"},
        {"relative/Name", "Name"},
        {"", ""},
        // Beyond ASCII every character after the first is lowered by Unicode's mapping, and the
        // first is kept whole however many bytes it takes.
        {"/usr/bin/BOX\xc3\x89S", "Box\xc3\xa9s"},       // BOXÉS → Boxés
        {"C:\\Apps\\BOX\xc3\x89S.exe", "Box\xc3\xa9s"},  // on a Windows path too
        {"/opt/\xc3\x89"
         "COLE.bin",
         "\xc3\x89"
         "cole"},  // ÉCOLE: the first stays
        {"/opt/\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91", "\xce\xa3\xce\xbf\xcf\x86\xce\xb9\xce\xb1"},  // ΣΟΦΙΑ → Σοφια
        {"/opt/\xd0\x9c\xd0\x98\xd0\xa0", "\xd0\x9c\xd0\xb8\xd1\x80"},  // МИР → Мир
        {"/opt/X\xf0\x90\x90\x80", "X\xf0\x90\x90\xa8"},                // beyond 16 bits: U+10400 → U+10428
        {"/opt/\xc4\xb0STANBUL", "\xc4\xb0stanbul"},                    // İSTANBUL: a two-byte first letter
        // As the Windows build's system mapping does, a letter is lowered only where the lowered
        // one's upper case is that letter again (Unicode's own mapping would lower all four).
        {"/opt/XA\xc4\xb0"
         "B",
         "Xa\xc4\xb0"
         "b"},                                            // XAİB: İ stays
        {"/opt/X\xe1\xba\x9eSS", "X\xe1\xba\x9ess"},      // XẞSS: ẞ stays
        {"/opt/X\xc7\x84\xc7\x85", "X\xc7\x86\xc7\x85"},  // XǄǅ: Ǆ → ǆ, the title-case ǅ stays
        {"/opt/X\xe2\x84\xaaK", "X\xe2\x84\xaak"},        // the Kelvin sign stays
        // Bytes that are not UTF-8 are kept as they are: a file name may be any bytes.
        {"/opt/BOX\xc9S", "Box\xc9s"},              // Latin-1 É: a stray byte, kept
        {"/opt/\xff\xfe-AB", "\xff\xfe-ab"},        // the first byte alone is the first character
        {"/opt/A\xc3", "A\xc3"},                    // a sequence cut short
        {"/opt/A\xe0\x80\xafZ", "A\xe0\x80\xafz"},  // an overlong '/'
        {"/opt/A\xed\xa0\x80Z", "A\xed\xa0\x80z"},  // a surrogate
    };
    for (const auto& [path, title] : cases)
        EXPECT_EQ(forms::ApplicationTitleFromPath(path, forms::LowerUtf8), title) << path;
}

// What window systems that take only well-formed text are given of such a title.
TEST(ApplicationTitle, ForWindowSystemsWhatIsNotUtf8AndWhatLatin1CannotHoldIsReplaced) {
    const struct {
        const char* Text;
        const char* Utf8;
        const char* Latin1;
    } cases[] = {
        {"Boxes", "Boxes", "Boxes"},
        {"Box\xc3\xa9s", "Box\xc3\xa9s", "Box\xe9s"},  // é: in both
        {"X\xce\xa3", "X\xce\xa3", "X?"},              // Σ: beyond Latin-1
        {"Box\xff"
         "es",
         "Box\xef\xbf\xbd"
         "es",
         "Box?es"},                                                          // a stray byte
        {"A\xc3", "A\xef\xbf\xbd", "A?"},                                    // cut short
        {"A\xe0\x80\xaf", "A\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "A???"},  // overlong: each byte
        {"\xf0\x90\x90\xa8!", "\xf0\x90\x90\xa8!", "?!"},                    // beyond 16 bits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(forms::ValidUtf8(c.Text), c.Utf8) << c.Text;
        EXPECT_EQ(forms::Latin1(c.Text), c.Latin1) << c.Text;
    }
}

TEST(ApplicationTitle, TheApplicationLowersWithItsBackendsMapping) {
    // By default the C library's Unicode mapping.
    forms::null::TNullBackend plain;
    plain.ProgramPathValue = "/opt/BOX\xc3\x89S.exe";
    forms::TApplication plainApplication(plain);
    plainApplication.Initialize();
    EXPECT_EQ(plain.ApplicationTitle, "Box\xc3\xa9s");

    // A backend with a mapping of its own (as Windows lowers with the system's tables).
    class TMarkingBackend : public forms::null::TNullBackend {
    public:
        std::string LowerCase(std::string_view text) const override { return "[" + std::string(text) + "]"; }
    } marking;
    marking.ProgramPathValue = "/opt/BOX\xc3\x89S.exe";
    forms::TApplication markingApplication(marking);
    EXPECT_EQ(markingApplication.Title, "B[OX\xc3\x89S]");
}

TEST(MulDiv, RoundsHalvesAwayFromZeroAndFailsAsMinusOne) {
    const struct {
        std::int32_t a, b, c, expected;
    } cases[] = {
        {-11, 144, 96, -17}, {-11, 120, 96, -14}, {520, 21, 13, 840}, {357, 21, 13, 577},
        {1, 1, 2, 1},        {-1, 1, 2, -1},      {7, 3, 0, -1},      {2147483647, 2, 1, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(forms::MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

TEST(DpiScaling, ScalesTheClientByTheTextHeightMeasuredInTheRescaledFont) {
    const forms::TFont font{"Tahoma", -11};
    const struct {
        std::int32_t Dpi;
        std::int32_t Measured;  // the height of "0" the window system reports; 0: Tahoma's metrics
        std::int32_t FontHeight, Width, Height;
        bool Scaled;
    } cases[] = {
        {96, 99, -11, 520, 357, false},  // at 96 nothing is measured, or 99 would show
        {144, 21, -17, 840, 577, true},
        {100, 13, -11, 520, 357, false},  // the stored height measured: nothing to scale
        // At 1 to 4 dots per inch the rescaled font height rounds to 0, and the font mapper's
        // default 16-pixel cell decides the client size, as on Windows.
        {1, 0, 0, 640, 439, true},
        {4, 0, 0, 640, 439, true},
        {5, 0, -1, 40, 27, true},  // -1: a 1-pixel cell
    };
    for (const auto& c : cases) {
        int measured = 0;
        const auto scaled = forms::ScaleFormForDpi(520, 357, font, 13, c.Dpi, [&](const forms::TFont& f) {
            ++measured;
            return c.Measured != 0 ? c.Measured : forms::TahomaTextHeight(f.Height);
        });
        EXPECT_EQ(measured, c.Dpi == 96 ? 0 : 1) << c.Dpi;
        EXPECT_EQ(scaled.FontHeight, c.FontHeight) << c.Dpi;
        EXPECT_EQ(scaled.ClientWidth, c.Width) << c.Dpi;
        EXPECT_EQ(scaled.ClientHeight, c.Height) << c.Dpi;
        EXPECT_EQ(scaled.Scaled, c.Scaled) << c.Dpi;
    }
}

TEST(DpiScaling, TahomasMetricsGiveTheTextHeight) {
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        {-11, 13}, {-16, 19}, {-17, 21}, {0, forms::kDefaultFontCellHeight}, {12, 12},  // positive: the cell
    };
    for (const auto& [fontHeight, textHeight] : cases) EXPECT_EQ(forms::TahomaTextHeight(fontHeight), textHeight);
}

TEST(DpiScaling, TheFormIsCreatedAtTheScaledSizeWithThePaintBoxFollowing) {
    const struct { std::int32_t Dpi, FontHeight, Width, Height; } cases[] = {{144, -17, 840, 577}, {1, 0, 640, 439}};
    for (const auto& c : cases) {
        forms::null::TNullBackend backend;
        backend.Dpi = c.Dpi;
        forms::TApplication application(backend);
        application.CreateForm(Form1);
        const auto& params = backend.Windows().at(Form1->Handle()).Params;
        EXPECT_EQ(params.ClientWidth, c.Width) << c.Dpi;
        EXPECT_EQ(params.ClientHeight, c.Height) << c.Dpi;
        EXPECT_EQ(Form1->Font.Height, c.FontHeight) << c.Dpi;
        EXPECT_EQ(Form1->pb1->Width, c.Width) << c.Dpi;
        EXPECT_EQ(Form1->pb1->Height, c.Height) << c.Dpi;
    }
}

TEST(DoubleClick, NeedsTheSameButtonWithinTimeAndDistance) {
    forms::TDoubleClickDetector d;
    EXPECT_FALSE(d.Press(TMouseButton::mbLeft, 10, 10, 1000));
    EXPECT_TRUE(d.Press(TMouseButton::mbLeft, 14, 6, 1500));
    EXPECT_FALSE(d.Press(TMouseButton::mbLeft, 14, 6, 1600)) << "a double click does not start another";
    EXPECT_FALSE(d.Press(TMouseButton::mbLeft, 14, 6, 2101)) << "too late";
    EXPECT_FALSE(d.Press(TMouseButton::mbLeft, 19, 6, 2200)) << "too far";
    EXPECT_FALSE(d.Press(TMouseButton::mbRight, 19, 6, 2300)) << "another button";
    EXPECT_TRUE(d.Press(TMouseButton::mbRight, 19, 6, 2400));
    EXPECT_FALSE(d.Press(TMouseButton::mbLeft, 0, 0, 0xFFFFFF00u));
    EXPECT_TRUE(d.Press(TMouseButton::mbLeft, 0, 0, 0x10u)) << "the millisecond clock wraps";
}

TEST(StartUp, RunsTheBlockAndShutsDownInOrder) {
    forms::null::TNullBackend backend;
    backend.StartupShowModeValue = forms::TShowMode::Maximized;
    backend.Post([&backend] {
        EXPECT_TRUE(backend.Windows().at(Form1->Handle()).Visible);
        backend.InjectClose();
    });
    const int status = forms::RunOnBackend(backend, [] {
        forms::Application->Initialize();
        forms::Application->CreateForm(Form1);
        EXPECT_EQ(forms::Application->MainForm(), Form1);
        forms::Application->Run();
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(backend.ApplicationTitle, "Boxes");
    EXPECT_EQ(forms::Application, nullptr);
    EXPECT_TRUE(backend.Windows().empty()) << "shutdown destroys the form and its window";
}

// Where the loop cannot wait, Run returns at once and the events come after the start-up block:
// the application and its form stay for them.
TEST(StartUp, WithALoopThatCannotWaitTheApplicationOutlivesTheBlock) {
    auto backend = std::make_unique<forms::null::TNullBackend>();
    backend->WaitsForUser = false;
    const int status = forms::RunOnBackend(*backend, [] {
        forms::Application->Initialize();
        forms::Application->CreateForm(Form1);
        forms::Application->Run();
    });
    ASSERT_EQ(status, 0);
    ASSERT_NE(forms::Application, nullptr);
    ASSERT_NE(Form1, nullptr);
    EXPECT_TRUE(backend->Windows().at(Form1->Handle()).Visible);
    backend->InjectClick(500, 340);
    EXPECT_FALSE(backend->Pixels.empty()) << "a click after the block has returned draws";
    // The page's lifetime is over: what the program kept goes with it.
    delete forms::Application;
    EXPECT_EQ(forms::Application, nullptr);
    EXPECT_TRUE(backend->Windows().empty());
}

TEST(StartUp, AFailureBeforeRunShowsTheErrorBoxAndExitsNonZero) {
    forms::null::TNullBackend backend;
    backend.Layouts["TFORM1"] = "object Form1: TForm1\n  Colour = clBtnFace\nend\n";
    const int status = forms::RunOnBackend(backend, [] {
        forms::Application->Initialize();
        forms::Application->CreateForm(Form1);
        forms::Application->Run();
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(Form1, nullptr);
    ASSERT_EQ(backend.MessageBoxes.size(), 1u);
    EXPECT_EQ(backend.MessageBoxes[0].Owner, 0u) << "no form got as far as a window";
    EXPECT_EQ(backend.MessageBoxes[0].Title, "Boxes");
    EXPECT_EQ(backend.MessageBoxes[0].Text, "Layout TFORM1, line 2: unknown property Colour of TForm1.");
    EXPECT_TRUE(backend.Windows().empty());
}

TEST(StartUp, AFailureAfterTheMainFormIsMadeShowsTheBoxOverIt) {
    forms::null::TNullBackend backend;
    forms::TWindowHandle mainWindow = 0;
    backend.OnMessageBox = [&](const forms::null::TNullBackend::TMessageBox&) { mainWindow = Form1->Handle(); };
    const int status = forms::RunOnBackend(backend, [] {
        forms::Application->Initialize();
        forms::Application->CreateForm(Form1);
        throw forms::EPlatformError("the loop failed");
    });
    EXPECT_EQ(status, 1);
    ASSERT_EQ(backend.MessageBoxes.size(), 1u);
    EXPECT_NE(mainWindow, 0u);
    EXPECT_EQ(backend.MessageBoxes[0].Owner, mainWindow);
    EXPECT_EQ(backend.MessageBoxes[0].Text, "the loop failed.");
}

TEST(Icon, TheBuiltInIconIsA32By32PictureWithTransparency) {
    const auto ico = forms::FindEmbeddedResource("MAINICON");
    ASSERT_TRUE(ico.has_value());
    const forms::TIconImage icon = forms::DecodeIcon(*ico);
    ASSERT_EQ(icon.Width, 32);
    ASSERT_EQ(icon.Height, 32);
    EXPECT_EQ(icon.Argb[0], 0u) << "corner transparent";
    EXPECT_EQ(icon.Argb[2 * 32 + 2], 0xFF000000u) << "outline black";
    EXPECT_EQ(icon.Argb[20 * 32 + 20], 0xFFFFFF00u) << "yellow front face";
    EXPECT_EQ(icon.Argb[7 * 32 + 10], 0xFF008000u) << "green box";

    for (std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{22}, std::size_t{100}, ico->size() - 1})
        EXPECT_THROW(forms::DecodeIcon(ico->substr(0, size)), forms::EArgumentError) << size;
    EXPECT_THROW(forms::DecodeIcon("not an icon at all, not at all"), forms::EArgumentError);
}

}  // namespace
