// The native program's picture over whatever the window shows: another client's colours over all
// or part of it, parts erased to the background, a new size. A click writes its pixels and no
// others, so after every click the window shows exactly what it showed before with the scene's
// writes on top, on a 24-bit TrueColor screen, a 16-bit one and an 8-bit PseudoColor one.
#include <gtest/gtest.h>

#include "Harness.h"
#include "Program.h"

#include <X11/Xutil.h>

#include <cstdlib>
#include <map>
#include <memory>

namespace {

using namespace e2e;

struct TScreenCase {
    const char* Name;
    const char* Screen;
    int VisualClass;
    // How far a colour the screen shows may be from the one asked for, per channel: a 16-bit
    // screen has 5 or 6 bits of each.
    int Slack;
};
void PrintTo(const TScreenCase& c, std::ostream* os) {
    *os << c.Name;
}

// Colours no pixel of the scene or the button face has.
constexpr std::uint32_t kForeign = 0xc03090;
constexpr std::uint32_t kOtherForeign = 0x30c0c0;

class OverWhatShows : public ::testing::TestWithParam<TScreenCase> {
protected:
    void SetUp() override {
        // No window manager: the window is a plain child of the root, and the test's resizes
        // take effect as asked.
        TXSessionOptions options = WithoutWindowManager();
        options.Screen = GetParam().Screen;
        session_ = std::make_unique<TXSession>(options);
        Display* d = session_->X();
        XVisualInfo wanted{};
        wanted.visualid = XVisualIDFromVisual(DefaultVisual(d, DefaultScreen(d)));
        int count = 0;
        XVisualInfo* info = XGetVisualInfo(d, VisualIDMask, &wanted, &count);
        ASSERT_NE(info, nullptr);
        const int visualClass = info->c_class;
        XFree(info);
        ASSERT_EQ(visualClass, GetParam().VisualClass) << "the server made another class the default";

        stderrPath_ = session_->TempDir() + "/program.err";
        TStartedProgram started = session_->StartProgram({BOXES_EXE}, {.StderrPath = stderrPath_});
        program_ = std::make_unique<TProcess>(std::move(started.Process));
        window_ = started.Main;
        ASSERT_TRUE(session_->Ping(window_));
        gc_ = XCreateGC(d, window_, 0, nullptr);
    }
    void TearDown() override {
        if (gc_ != nullptr && session_->X() != nullptr) XFreeGC(session_->X(), gc_);
        if (program_) {
            EXPECT_EQ(ReadFile(stderrPath_), "");
        }
    }

    // The colour the screen shows for `rgb`, as the test's own connection gets it.
    std::uint32_t Shown(std::uint32_t rgb) {
        Display* d = session_->X();
        XColor c{};
        c.red = static_cast<unsigned short>((rgb >> 16 & 0xff) * 257);
        c.green = static_cast<unsigned short>((rgb >> 8 & 0xff) * 257);
        c.blue = static_cast<unsigned short>((rgb & 0xff) * 257);
        c.flags = DoRed | DoGreen | DoBlue;
        if (!XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &c)) throw std::runtime_error("no colour cell left");
        pixels_[rgb] = c.pixel;
        return static_cast<std::uint32_t>((c.red >> 8) << 16 | (c.green >> 8) << 8 | (c.blue >> 8));
    }
    // Another client paints part of the window; returns once the screen shows it.
    void Paint(int x, int y, int width, int height, std::uint32_t rgb) {
        Display* d = session_->X();
        const std::uint32_t shown = Shown(rgb);
        XSetForeground(d, gc_, pixels_[rgb]);
        XFillRectangle(d, window_, gc_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XSync(d, False);
        ASSERT_TRUE(Holds([&](const TImage& image) { return RectIs(image, x, y, width, height, shown); }))
            << "the paint does not show";
    }
    // The window system erases part of the window to its background, as an uncovering does.
    void Erase(int x, int y, int width, int height) {
        Display* d = session_->X();
        XClearArea(d, window_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), False);
        XSync(d, False);
        ASSERT_TRUE(Holds([&](const TImage& image) { return RectIs(image, x, y, width, height, background_); }))
            << "the erase does not show";
    }
    void Resize(int width, int height) {
        session_->RequestResize(window_, width, height);
        ASSERT_TRUE(Holds([&](const TImage& image) {
            return image.Width == width && image.Height == height && image.AllEqual(background_);
        })) << "the window does not take the size and clear";
    }

    // What the screen shows now, and after a click the same with the scene's writes on top.
    TImage Now() { return session_->CaptureThroughColormap(window_); }
    void ClickAndExpect(int x, int y, TImage before, const std::string& what) {
        const TImage expected = ExpectedPicture(std::move(before), sceneShown_);
        session_->ClickInWindow(window_, x, y);
        ASSERT_TRUE(session_->Ping(window_));
        TImage last;
        const bool held = Holds([&](const TImage& image) { return CompareImages(image, expected).empty(); }, &last);
        EXPECT_TRUE(held) << what << ": " << CompareImages(last, expected) << " ("
                          << SaveForReport(
                                 last, ::testing::TempDir() + "over-" + GetParam().Name + "-" + what + "-actual.png")
                          << "; "
                          << SaveForReport(expected, ::testing::TempDir() + "over-" + GetParam().Name + "-" + what +
                                                         "-expected.png")
                          << ")";
    }

    // The scene's writes in the colours this screen shows for them, learnt from a first click on
    // the blank window: one pixel of each colour, each near the colour asked for.
    void LearnTheScene() {
        // The background as the screen shows it, in the program's own pixel for it.
        ASSERT_TRUE(Holds([&](const TImage& image) {
            if (image.Width != kClientWidth || image.Height != kClientHeight) return false;
            background_ = image.Rgb[0];
            return image.AllEqual(background_);
        })) << "not blank";
        const std::vector<TSceneWrite>& scene = SceneDump(SCENE_DUMP_EXE);
        const TImage asked = ExpectedPicture(scene, kClientWidth, kClientHeight, kButtonFace);
        session_->ClickInWindow(window_, 10, 10);
        ASSERT_TRUE(session_->Ping(window_));
        TImage shown;
        std::map<std::uint32_t, std::uint32_t> colours;
        const auto learn = [&](const TImage& image) {
            if (image.Width != asked.Width || image.Height != asked.Height) return false;
            colours.clear();
            for (std::size_t i = 0; i < asked.Rgb.size(); ++i) colours.emplace(asked.Rgb[i], image.Rgb[i]);
            for (std::size_t i = 0; i < asked.Rgb.size(); ++i)
                if (image.Rgb[i] != colours[asked.Rgb[i]]) return false;
            return colours[kButtonFace] == background_;
        };
        ASSERT_TRUE(Holds(learn, &shown)) << "the first picture is not the scene in any colours";
        for (const auto& [asked, got] : colours)
            for (const int shift : {0, 8, 16})
                EXPECT_LE(std::abs(static_cast<int>(asked >> shift & 0xff) - static_cast<int>(got >> shift & 0xff)),
                          GetParam().Slack)
                    << FormatRgb(asked) << " shows as " << FormatRgb(got);
        for (TSceneWrite w : scene) {
            w.Rgb = colours.at(w.Rgb);
            sceneShown_.push_back(w);
        }
    }

    bool Holds(const std::function<bool(const TImage&)>& pred, TImage* last = nullptr) {
        auto waited = WaitFor([&] { return Now(); }, pred, 10s);
        if (last != nullptr) *last = std::move(waited.Last);
        return waited.Held;
    }
    static bool RectIs(const TImage& image, int x, int y, int width, int height, std::uint32_t rgb) {
        if (image.Empty()) return false;
        for (int row = std::max(y, 0); row < std::min(y + height, image.Height); ++row)
            for (int column = std::max(x, 0); column < std::min(x + width, image.Width); ++column)
                if (image.At(column, row) != rgb) return false;
        return true;
    }

    std::unique_ptr<TXSession> session_;
    std::unique_ptr<TProcess> program_;
    std::string stderrPath_;
    Window window_ = 0;
    GC gc_ = nullptr;
    std::map<std::uint32_t, unsigned long> pixels_;
    std::uint32_t background_ = 0;
    std::vector<TSceneWrite> sceneShown_;
};

TEST_P(OverWhatShows, EveryClickWritesItsPixelsAndLeavesTheOthersAsTheyShow) {
    LearnTheScene();
    if (HasFatalFailure()) return;

    // Over another client's colour, then the same again.
    Paint(0, 0, kClientWidth, kClientHeight, kForeign);
    ClickAndExpect(500, 340, Now(), "over-foreign");
    ClickAndExpect(10, 10, Now(), "again");

    // Over a picture partly erased, partly painted over, and partly still there; the areas cut
    // across rows the scene writes in part and rows it does not write at all.
    Erase(40, 20, 120, 150);
    Paint(180, 120, 200, 230, kOtherForeign);
    Paint(0, 300, 60, 57, kForeign);
    ClickAndExpect(500, 340, Now(), "partly-erased");

    // Smaller than the scene, then larger than the window was: each new size clears the window,
    // and the picture is exact over what shows at that size.
    Resize(240, 180);
    Paint(100, 0, 140, 180, kForeign);
    ClickAndExpect(230, 170, Now(), "smaller");
    Resize(700, 500);
    Paint(0, 250, 700, 250, kOtherForeign);
    ClickAndExpect(690, 490, Now(), "larger");
    Erase(0, 0, 700, 100);
    ClickAndExpect(10, 10, Now(), "larger-erased");
}

INSTANTIATE_TEST_SUITE_P(Native, OverWhatShows,
                         ::testing::Values(TScreenCase{"TrueColor24", "1024x768x24", TrueColor, 0},
                                           TScreenCase{"TrueColor16", "1024x768x16", TrueColor, 8},
                                           TScreenCase{"PseudoColor8", "1024x768x8", PseudoColor, 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
