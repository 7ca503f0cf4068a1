// The browser build in a real headless Chromium: real mouse and key events through the DevTools
// protocol, the canvas's pixels read back and compared with the scene dump. One browser for the
// whole program, a fresh page for each test, served from 127.0.0.1 by the test itself (and once
// from file://).
#include <gtest/gtest.h>

#include <memory>

#include "Chromium.h"
#include "forms/Scaling.h"

namespace {

using e2e::TImage;
using e2e::web::json;
using e2e::web::TChromium;
using e2e::web::TStaticServer;
using namespace std::chrono_literals;

// Counts what the program puts to its canvases, from before the page's own scripts run: a message
// that drew is one put, whatever it wrote.
constexpr char kCountPuts[] = R"(
    (() => {
        const put = CanvasRenderingContext2D.prototype.putImageData;
        window.boxesPuts = 0;
        window.boxesErrors = [];
        window.addEventListener('error', e => window.boxesErrors.push(String(e.message)));
        for (const level of ['log', 'warn', 'error']) {
            const write = console[level];
            console[level] = (...args) => { window.boxesErrors.push(args.join(' ')); write.apply(console, args); };
        }
        CanvasRenderingContext2D.prototype.putImageData = function(...args) {
            ++window.boxesPuts;
            return put.apply(this, args);
        };
    })();
)";
constexpr char kShown[] =
    "document.querySelector('canvas') && document.querySelector('canvas').style.display === 'block'";
constexpr char kBoxUp[] = "document.querySelector('dialog[open]')";

std::unique_ptr<TStaticServer> server_;
std::unique_ptr<TChromium> browser_;

// One browser and one server for the whole test program, ended when it ends.
class TBrowserEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        server_ = std::make_unique<TStaticServer>(BOXES_WEB_BUILD_DIR);
        browser_ = std::make_unique<TChromium>();
        browser_->Send("Page.addScriptToEvaluateOnNewDocument", {{"source", kCountPuts}});
    }
    void TearDown() override {
        browser_.reset();
        server_.reset();
    }
};
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new TBrowserEnvironment);

class WebBoxes : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(browser_) << "no browser"; }
    void Open(const std::string& page, double ratio = 1.0) {
        browser_->Open(page.find("://") == std::string::npos ? server_->Url(page) : page, kShown, ratio);
    }
    static int Puts() { return browser_->Evaluate("window.boxesPuts").get<int>(); }

    static TImage Blank(int width = e2e::kClientWidth, int height = e2e::kClientHeight) {
        return TImage::Filled(width, height, e2e::kButtonFace);
    }
    static TImage Scene(const TImage& before) { return e2e::ExpectedPicture(before, e2e::SceneDump(SCENE_DUMP_EXE)); }

    // The canvas as expected; else a PNG of it beside the first differing pixels.
    void ExpectCanvas(const TImage& expected, const std::string& what) {
        const TImage actual = browser_->Canvas();
        const std::string difference = e2e::CompareImages(actual, expected);
        if (difference.empty()) return;
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& ch : name)
            if (ch == '/') ch = '-';
        const std::string png = e2e::SavePng(actual, ::testing::TempDir() + "web-" + name + "-" + what + ".png");
        ADD_FAILURE() << what << ": " << difference << "\n(the canvas is in " << png << ")";
    }
    void WaitForPuts(int count) {
        EXPECT_TRUE(e2e::WaitUntil([&] { return Puts() >= count; }, 10s))
            << "never put " << count
            << " times; the page's errors: " << browser_->Evaluate("window.boxesErrors").dump();
        EXPECT_EQ(Puts(), count);
    }
};

TEST_F(WebBoxes, StartsBlankAndEachLeftClickDrawsTheWholeSceneExactlyInOnePut) {
    Open("src/index.html");
    EXPECT_EQ(browser_->Evaluate("document.title"), "Form1");
    EXPECT_EQ(browser_->Evaluate("[document.querySelector('canvas').style.width, "
                                 "document.querySelector('canvas').style.height]"),
              json::array({"520px", "357px"}));
    ExpectCanvas(Blank(), "start");
    EXPECT_EQ(Puts(), 0);
    // The tab shows the program's own icon.
    const std::string icon = browser_->Evaluate("document.querySelector('link[rel=icon]').href").get<std::string>();
    const std::string prefix = "data:image/x-icon;base64,";
    ASSERT_EQ(icon.substr(0, prefix.size()), prefix);
    const std::string ico = e2e::ReadFile(BOXES_WEB_BUILD_DIR "/src/Boxes.ico");
    ASSERT_FALSE(ico.empty());
    EXPECT_TRUE(e2e::web::DecodeBase64(icon.substr(prefix.size())) == ico) << "not the program's Boxes.ico";

    browser_->Click(10, 10);
    WaitForPuts(1);
    ExpectCanvas(Scene(Blank()), "first-click");
    // Far from the first, so that it is no double click, and far from the boxes.
    browser_->Click(500, 340);
    WaitForPuts(2);
    ExpectCanvas(Scene(Blank()), "second-click");
}

TEST_F(WebBoxes, OpensFromDiskAsWellAsFromAServer) {
    Open("file://" BOXES_WEB_BUILD_DIR "/src/index.html");
    ExpectCanvas(Blank(), "start");
    browser_->Click(300, 40);
    WaitForPuts(1);
    ExpectCanvas(Scene(Blank()), "click");
}

#ifdef BOXES_WEB_ZIP
// The release as a user has it: the zip unpacked anywhere, its index.html opened from disk and
// from a web server of its own.
TEST_F(WebBoxes, TheReleaseZipWorksFromDiskAndFromAnyStaticServer) {
    e2e::TTempDir unpacked("boxes-web-zip-");
    const e2e::TRunResult unzip = e2e::RunCommand({"unzip", "-q", BOXES_WEB_ZIP, "-d", unpacked.Path()}, {}, 60s);
    ASSERT_EQ(unzip.Status, 0) << unzip.Stderr;
    for (const char* file : {"index.html", "Boxes.js", "README.md", "LICENSE"})
        EXPECT_FALSE(e2e::ReadFile(unpacked.PathOf(file)).empty()) << file;
    const TStaticServer server(unpacked.Path());
    for (const std::string& url : {"file://" + unpacked.PathOf("index.html"), server.Url("")}) {
        SCOPED_TRACE(url);
        Open(url);
        ExpectCanvas(Blank(), "start");
        browser_->Click(250, 200);
        WaitForPuts(1);
        ExpectCanvas(Scene(Blank()), "click");
    }
}
#endif

// What is no click: nothing is put. A plain left click afterwards shows the page still listens.
struct TNoClickCase {
    const char* Name;
    void (*Do)(TChromium& browser);
    int Puts;  // after the gesture; a double click draws, once
};

class WebGesture : public WebBoxes, public ::testing::WithParamInterface<TNoClickCase> {};

TEST_P(WebGesture, DrawsOnlyForAFullLeftClickAndOnlyOnce) {
    const TNoClickCase& c = GetParam();
    Open("src/index.html");
    c.Do(*browser_);
    // The protocol's input commands return once the page has handled the event.
    EXPECT_EQ(Puts(), c.Puts);
    ExpectCanvas(c.Puts == 0 ? Blank() : Scene(Blank()), "after");
    EXPECT_FALSE(browser_->Evaluate(std::string("!!") + kBoxUp).get<bool>());
    browser_->Click(450, 30);
    WaitForPuts(c.Puts + 1);
    ExpectCanvas(Scene(Blank()), "then-click");
}

INSTANTIATE_TEST_SUITE_P(
    Gestures, WebGesture,
    ::testing::Values(TNoClickCase{"RightButton", [](TChromium& b) { b.Click(100, 100, "right"); }, 0},
                      TNoClickCase{"MiddleButton", [](TChromium& b) { b.Click(100, 100, "middle"); }, 0},
                      TNoClickCase{
                          "ReleasedOutside",
                          [](TChromium& b) {
                              b.MouseMove(100, 100);
                              b.MousePress(100, 100);
                              // The mouse's pointer (id 1) is the canvas's while pressed.
                              EXPECT_EQ(b.Evaluate("document.querySelector('canvas').hasPointerCapture(1)"), true);
                              b.MouseMove(700, 100, "left");
                              b.MouseRelease(700, 100);
                              EXPECT_EQ(b.Evaluate("document.querySelector('canvas').hasPointerCapture(1)"), false);
                          },
                          0},
                      TNoClickCase{"ReleasedOnTheRightEdge",
                                   [](TChromium& b) {
                                       b.MousePress(100, 100);
                                       b.MouseMove(520, 100, "left");
                                       b.MouseRelease(520, 100);
                                   },
                                   0},
                      TNoClickCase{"DoubleClick",
                                   [](TChromium& b) {
                                       b.MouseMove(200, 200);
                                       b.MousePress(200, 200, "left", 1);
                                       b.MouseRelease(200, 200, "left", 1);
                                       b.MousePress(201, 200, "left", 2);
                                       b.MouseRelease(201, 200, "left", 2);
                                   },
                                   1}),
    [](const ::testing::TestParamInfo<TNoClickCase>& info) { return std::string(info.param.Name); });

TEST_F(WebBoxes, AtDevicePixelRatioTwoTheCanvasFollowsTheDpiRuleAndTheSceneIsNotScaled) {
    Open("src/index.html", 2.0);
    // What every build gives at 192 dots per inch: the form scaled by the measured text height.
    const forms::TScaledForm scaled =
        forms::ScaleFormForDpi(e2e::kClientWidth, e2e::kClientHeight, forms::TFont{}, 13, 192,
                               [](const forms::TFont& font) { return forms::TahomaTextHeight(font.Height); });
    ASSERT_TRUE(scaled.Scaled);
    EXPECT_EQ(browser_->Evaluate("[document.querySelector('canvas').width, document.querySelector('canvas').height]"),
              json::array({scaled.ClientWidth, scaled.ClientHeight}));
    EXPECT_EQ(browser_->Evaluate("document.querySelector('canvas').getBoundingClientRect().width"),
              scaled.ClientWidth / 2.0);
    const TImage blank = Blank(scaled.ClientWidth, scaled.ClientHeight);
    ExpectCanvas(blank, "start");
    // A CSS pixel near the far corner: device pixels beyond the unscaled client area.
    browser_->Click(scaled.ClientWidth / 2.0 - 3, scaled.ClientHeight / 2.0 - 3);
    WaitForPuts(1);
    ExpectCanvas(Scene(blank), "click");
}

// The fixture's first click draws a face at depth 0 (columns 100..200, rows 100..150, its border
// black) and then fails in the projection.
TImage FailedClick() {
    TImage picture = TImage::Filled(e2e::kClientWidth, e2e::kClientHeight, e2e::kButtonFace);
    picture.FillRect(100, 100, 101, 51, 0x10ab20);
    picture.FillRect(100, 100, 101, 1, 0);
    picture.FillRect(100, 150, 101, 1, 0);
    picture.FillRect(100, 100, 1, 51, 0);
    picture.FillRect(200, 100, 1, 51, 0);
    return picture;
}

struct TDismissCase {
    const char* Name;
    void (*Do)(TChromium& browser);
};

class WebErrorBox : public WebBoxes, public ::testing::WithParamInterface<TDismissCase> {};

TEST_P(WebErrorBox, ShowsTheFaultModallyWithTheStopSignAndTheProgramGoesOnAfterIt) {
    Open("tests/fixtures/BoxesFixture.html");
    browser_->Click(10, 10);
    ASSERT_TRUE(e2e::WaitUntil([&] { return browser_->Evaluate(std::string("!!") + kBoxUp) == true; }, 10s));
    const json box = browser_->Evaluate(R"((() => {
        const d = document.querySelector('dialog[open]');
        const icon = d.querySelector('.boxes-box-icon').getBoundingClientRect();
        return {modal: d.matches(':modal'), boxes: document.querySelectorAll('dialog').length,
                title: d.querySelector('.boxes-box-title').textContent,
                text: d.querySelector('.boxes-box-text').textContent,
                buttons: Array.from(d.querySelectorAll('button'), b => b.textContent),
                icon: [icon.x, icon.y, icon.width, icon.height]};
    })())");
    EXPECT_TRUE(box["modal"].get<bool>());
    EXPECT_EQ(box["boxes"], 1);
    EXPECT_EQ(box["title"], "Boxesfixture");  // from BoxesFixture.js, as every build names it
    EXPECT_EQ(box["text"], "Floating point division by zero.");
    EXPECT_EQ(box["buttons"], json::array({"OK"}));
    // What was drawn before the fault is on the canvas, nothing after it.
    EXPECT_EQ(Puts(), 1);
    ExpectCanvas(FailedClick(), "at-the-box");

    // The stop sign as the user sees it: a disc, mostly red, white in the middle.
    const auto& r = box["icon"];
    const TImage icon =
        browser_->Screenshot(r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>());
    int red = 0;
    for (std::uint32_t p : icon.Rgb)
        if ((p >> 16) > 0xc0 && ((p >> 8) & 0xff) < 0x60 && (p & 0xff) < 0x60) ++red;
    EXPECT_GT(red, static_cast<int>(icon.Rgb.size()) / 2) << "of " << icon.Rgb.size() << " pixels";
    EXPECT_EQ(icon.At(icon.Width / 2, icon.Height / 2) & 0xf0f0f0, 0xf0f0f0u) << "the cross in the middle";
    EXPECT_EQ(icon.At(0, 0) & 0xf0f0f0, 0xf0f0f0u) << "outside the disc";

    // Modal: the canvas takes no click while it shows.
    browser_->Click(5, 5);
    browser_->Click(500, 340);
    EXPECT_EQ(Puts(), 1);
    EXPECT_EQ(browser_->Evaluate("document.querySelectorAll('dialog').length"), 1);
    // Nor does any other key than the dismissing ones end it.
    browser_->Key("a", "KeyA", 65, "a");
    browser_->Key("Tab", "Tab", 9, "");
    EXPECT_TRUE(browser_->Evaluate(std::string("!!") + kBoxUp).get<bool>()) << "another key dismissed the box";

    GetParam().Do(*browser_);
    ASSERT_TRUE(e2e::WaitUntil([&] { return browser_->Evaluate(std::string("!") + kBoxUp) == true; }, 10s))
        << "the box is still up";
    EXPECT_EQ(Puts(), 1) << "the key went to the box, not to the program";
    // Away from the first press: the same point this soon would be a double click's second press.
    browser_->Click(400, 300);
    WaitForPuts(2);
    ExpectCanvas(Scene(FailedClick()), "next-click");
}

INSTANTIATE_TEST_SUITE_P(
    Dismissals, WebErrorBox,
    ::testing::Values(TDismissCase{"Return", [](TChromium& b) { b.Key("Enter", "Enter", 13, "\r"); }},
                      TDismissCase{"KeypadEnter", [](TChromium& b) { b.Key("Enter", "NumpadEnter", 13, "\r"); }},
                      TDismissCase{"Escape", [](TChromium& b) { b.Key("Escape", "Escape", 27, ""); }},
                      TDismissCase{"Space", [](TChromium& b) { b.Key(" ", "Space", 32, " "); }},
                      TDismissCase{"OkButton",
                                   [](TChromium& b) {
                                       const json r = b.Evaluate(
                                           "(() => { const r = document.querySelector('dialog[open] button')"
                                           ".getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; "
                                           "})()");
                                       b.Click(r[0].get<double>(), r[1].get<double>());
                                   }}),
    [](const ::testing::TestParamInfo<TDismissCase>& info) { return std::string(info.param.Name); });

}  // namespace
