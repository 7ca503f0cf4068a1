// What is the browser build's own, beside its row of the behaviour suite (tests/e2e/suite): the
// page (title, icon, the canvas's CSS size, one put per message), opening from disk and the
// release zip, the device pixel ratio, the pointer capture, and the error box as a page-modal
// dialog that keeps the focus and the keys. A real headless Chromium with real mouse and key
// events through the DevTools protocol; one browser for the whole program, a fresh page for each
// test, served from 127.0.0.1 by the test itself or opened from file://.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "Chromium.h"
#include "Program.h"
#include "forms/Scaling.h"

namespace {

using e2e::TImage;
using e2e::web::json;
using e2e::web::TChromium;
using e2e::web::TServeOptions;
using e2e::web::TStaticServer;
using namespace std::chrono_literals;

// Counts what the program puts to its canvases, from before the page's own scripts run: a message
// that drew is one put, whatever it wrote.
constexpr char kCountPuts[] = R"(
    (() => {
        const put = CanvasRenderingContext2D.prototype.putImageData;
        window.boxesPuts = 0;
        window.boxesErrors = [];
        window.boxesViolations = [];
        document.addEventListener('securitypolicyviolation',
                                  e => window.boxesViolations.push(e.effectiveDirective + ' ' + e.blockedURI));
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
    static bool BoxUp() { return browser_->Evaluate(std::string("!!") + kBoxUp).get<bool>(); }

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
        ADD_FAILURE() << what << ": " << difference << "\n(the canvas: "
                      << e2e::SaveForReport(actual, ::testing::TempDir() + "web-" + name + "-" + what + ".png") << ")";
    }
    void WaitForPuts(int count) {
        EXPECT_TRUE(e2e::WaitUntil([&] { return Puts() >= count; }, 10s))
            << "never put " << count << " times; the page's log: " << browser_->Evaluate("window.boxesErrors").dump();
        EXPECT_EQ(Puts(), count);
    }
};

TEST_F(WebBoxes, ThePageIsTheFormAndEachClickIsOnePutOfTheWholeScene) {
    Open("src/index.html");
    EXPECT_EQ(browser_->Evaluate("document.title"), "Form1");
    EXPECT_EQ(browser_->Evaluate("[document.querySelector('canvas').style.width, "
                                 "document.querySelector('canvas').style.height]"),
              json::array({"520px", "357px"}));
    EXPECT_EQ(Puts(), 0);
    // The tab shows the program's own icon, a file beside the page (no data: URL, which a strict
    // Content-Security-Policy refuses): the one icon link, as the server sends it.
    EXPECT_EQ(browser_->Evaluate("[...document.querySelectorAll('link[rel~=icon]')].map(l => l.href)"),
              json::array({server_->Url("src/Boxes.ico")}));
    const json fetched = browser_->Evaluate(
        "fetch(document.querySelector('link[rel~=icon]').href).then(r => r.arrayBuffer())"
        ".then(b => btoa(String.fromCharCode(...new Uint8Array(b))))");
    const std::string ico = e2e::ReadFile(BOXES_WEB_BUILD_DIR "/src/Boxes.ico");
    ASSERT_FALSE(ico.empty());
    EXPECT_TRUE(e2e::web::DecodeBase64(fetched.get<std::string>()) == ico) << "not the program's Boxes.ico";
    // The page's note that the program did not start went when it started.
    EXPECT_EQ(browser_->Evaluate("document.getElementById('boxes-status').hidden"), true);

    browser_->Click(10, 10);
    WaitForPuts(1);
    ExpectCanvas(Scene(Blank()), "first-click");
    // What the user sees is the canvas pixel for pixel: nothing scales or smooths it.
    const TImage shown = browser_->Screenshot(0, 0, e2e::kClientWidth, e2e::kClientHeight);
    EXPECT_EQ(e2e::CompareImages(shown, Scene(Blank())), "") << "on the screen";
    // Far from the first, so that it is no double click.
    browser_->Click(500, 340);
    WaitForPuts(2);
}

TEST_F(WebBoxes, OpensFromDiskAsWellAsFromAServer) {
    Open("file://" BOXES_WEB_BUILD_DIR "/src/index.html");
    ExpectCanvas(Blank(), "start");
    browser_->Click(300, 40);
    WaitForPuts(1);
    ExpectCanvas(Scene(Blank()), "click");
}

#ifdef BOXES_WEB_ZIP
const std::string kZipFolder = "Boxes-" BOXES_VERSION "-web";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The policy the zip's README.txt tells a web host to send: the value on its
// "Content-Security-Policy: " line.
std::string StatedPolicy(const std::string& readme) {
    const std::string key = "Content-Security-Policy: ";
    const auto at = readme.find(key);
    if (at == std::string::npos) return "";
    const auto start = at + key.size();
    return readme.substr(start, readme.find_first_of("\r\n", start) - start);
}

class WebZip : public WebBoxes {
protected:
    void SetUp() override {
        WebBoxes::SetUp();
        const e2e::TRunResult unzip = e2e::RunCommand({"unzip", "-q", BOXES_WEB_ZIP, "-d", unpacked_.Path()}, {}, 60s);
        ASSERT_EQ(unzip.Status, 0) << unzip.Stderr;
    }
    std::string Folder() const { return unpacked_.PathOf(kZipFolder); }
    std::string Readme() const { return e2e::ReadFile(Folder() + "/README.txt"); }

    // The page's own note in place of the window, once it shows: its text, "" when it never does.
    static std::string StatusShown() {
        constexpr char kStatus[] =
            "(() => { const s = document.getElementById('boxes-status'); "
            "return s && !s.hidden && s.getBoundingClientRect().height > 0 ? s.innerText : ''; })()";
        std::string text;
        e2e::WaitUntil(
            [&] {
                text = browser_->Evaluate(kStatus).get<std::string>();
                return !text.empty();
            },
            10s);
        return text;
    }

private:
    e2e::TTempDir unpacked_{"boxes-web-zip-"};
};

// One folder, the page with its script and icon and the texts for a web user, as a user unpacks
// them: folders rwxr-xr-x, files rw-r--r--.
TEST_F(WebZip, HoldsOneFolderWithThePageAndTextsForWebUsers) {
    const e2e::TRunResult listing = e2e::RunCommand({"zipinfo", BOXES_WEB_ZIP}, {}, 60s);
    ASSERT_EQ(listing.Status, 0) << listing.Stderr;
    std::map<std::string, std::string> entries;
    std::istringstream lines(listing.Stdout);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string mode, version, system, size, kind, method, date, time, name;
        if (fields >> mode >> version >> system >> size >> kind >> method >> date >> time >> name && system == "unx")
            entries[name] = mode;
    }
    const std::string f = kZipFolder + "/";
    EXPECT_EQ(entries, (std::map<std::string, std::string>{{f, "drwxr-xr-x"},
                                                           {f + "index.html", "-rw-r--r--"},
                                                           {f + "Boxes.js", "-rw-r--r--"},
                                                           {f + "Boxes.ico", "-rw-r--r--"},
                                                           {f + "README.txt", "-rw-r--r--"},
                                                           {f + "LICENSE.txt", "-rw-r--r--"}}));
    EXPECT_TRUE(e2e::ReadFile(Folder() + "/Boxes.ico") == e2e::ReadFile(BOXES_WEB_BUILD_DIR "/src/Boxes.ico"));

    // For whoever opens or hosts the page: how, what it needs, the policy; nothing of the
    // developer's (no Markdown, no build commands, no build folder).
    const std::string readme = Readme();
    for (const char* part : {"Boxes " BOXES_VERSION " for the web", "double click", "Copy index.html, Boxes.js",
                             "text/javascript", "WebAssembly", "'wasm-unsafe-eval'", "LICENSE.txt"})
        EXPECT_TRUE(Contains(readme, part)) << part << " in\n" << readme;
    for (const char* part : {"](", "cmake", "./test", "build/", "http.server", "apt"})
        EXPECT_FALSE(Contains(readme, part)) << part;
    EXPECT_EQ(StatedPolicy(readme), "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'");
    const std::string licence = e2e::ReadFile(Folder() + "/LICENSE.txt");
    EXPECT_TRUE(Contains(licence, "MIT License")) << licence.substr(0, 200);
    for (const char* part : {"Emscripten", "musl", "LLVM"}) EXPECT_TRUE(Contains(licence, part)) << part;
}

// The release as a user has it: the zip unpacked anywhere, its index.html opened from disk and
// from a web server of its own, one that sends the policy the README states (and nosniff): the
// exact scene on a click, and nothing the policy refuses.
TEST_F(WebZip, WorksFromDiskAndUnderTheStatedPolicy) {
    const std::string policy = StatedPolicy(Readme());
    ASSERT_FALSE(policy.empty());
    const TStaticServer strict(Folder(), {policy, {{".js", "text/javascript"}}});
    for (const std::string& url : {"file://" + Folder() + "/index.html", strict.Url("")}) {
        SCOPED_TRACE(url);
        Open(url);
        ExpectCanvas(Blank(), "start");
        browser_->Click(250, 200);
        WaitForPuts(1);
        ExpectCanvas(Scene(Blank()), "click");
        EXPECT_EQ(browser_->Evaluate("window.boxesViolations"), json::array());
        EXPECT_EQ(browser_->Evaluate("document.getElementById('boxes-status').hidden"), true);
    }
    EXPECT_EQ(browser_->Evaluate("document.querySelectorAll('style').length"), 0) << "a style sheet in the page";
}

// Where the program cannot start, the page says so, and why, where the window would be.
TEST_F(WebZip, WhenTheProgramCannotStartThePageSaysSo) {
    const struct {
        const char* Name;
        TServeOptions Options;
        bool NoWebAssembly;
        std::vector<std::string> Said;
    } cases[] = {
        {"a policy without wasm-unsafe-eval",
         {"default-src 'self'", {}},
         false,
         {"Boxes could not start", "CompileError", "'wasm-unsafe-eval'"}},
        {"Boxes.js sent as text/plain",
         {"", {{".js", "text/plain"}}},
         false,
         {"Boxes could not start", "Boxes.js, did not run", "text/javascript"}},
        {"a browser without WebAssembly", {}, true, {"Boxes could not start", "does not run WebAssembly"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TStaticServer server(Folder(), c.Options);
        std::string script;
        if (c.NoWebAssembly)
            script =
                browser_->Send("Page.addScriptToEvaluateOnNewDocument", {{"source", "delete globalThis.WebAssembly;"}})
                    .at("identifier")
                    .get<std::string>();
        browser_->Open(server.Url(""), "document.readyState === 'complete'");
        const std::string said = StatusShown();
        if (!script.empty()) browser_->Send("Page.removeScriptToEvaluateOnNewDocument", {{"identifier", script}});
        for (const std::string& part : c.Said) EXPECT_TRUE(Contains(said, part)) << part << " in: " << said;
        EXPECT_EQ(browser_->Evaluate("document.querySelectorAll('canvas').length"), 0);
    }
}
#endif

// Counted in puts, which pixels cannot tell: the release outside puts nothing, and the canvas
// held the pointer meanwhile. What it leaves on the canvas is the behaviour suite's.
TEST_F(WebBoxes, APressHoldsThePointerAndItsReleaseOutsidePutsNothing) {
    Open("src/index.html");
    const char* const captured = "document.querySelector('canvas').hasPointerCapture(1)";  // the mouse is pointer 1
    browser_->MouseMove(100, 100);
    browser_->MousePress(100, 100);
    EXPECT_EQ(browser_->Evaluate(captured), true);
    browser_->MouseMove(700, 100, "left");
    browser_->MouseRelease(700, 100);
    EXPECT_EQ(browser_->Evaluate(captured), false);
    EXPECT_EQ(Puts(), 0);
}

// The DPI rule and the unscaled scene at a ratio of 2 are the behaviour suite's (AtDpi); here,
// what is the page's own: the canvas is laid out in CSS pixels, half its device pixels.
TEST_F(WebBoxes, AtDevicePixelRatioTwoTheCanvasIsLaidOutInCssPixels) {
    Open("src/index.html", 2.0);
    const json size =
        browser_->Evaluate("[document.querySelector('canvas').width, document.querySelector('canvas').height]");
    EXPECT_EQ(browser_->Evaluate("document.querySelector('canvas').getBoundingClientRect().width"),
              size.at(0).get<int>() / 2.0);
    EXPECT_EQ(browser_->Evaluate("document.querySelector('canvas').getBoundingClientRect().height"),
              size.at(1).get<int>() / 2.0);
    EXPECT_GT(size.at(0).get<int>(), e2e::kClientWidth) << "the canvas is not scaled at all";
}

// The box's title, text, stop sign and dismissals are the behaviour suite's; here, what makes it
// the page's modal dialog: the one dialog, :modal, the canvas put to by nothing while it shows,
// keys other than the dismissing ones going nowhere, and its title bar's close button.
TEST_F(WebBoxes, TheErrorBoxIsThePagesModalDialogUntilDismissed) {
    Open("tests/fixtures/BoxesFixture.html");
    browser_->Click(10, 10);
    ASSERT_TRUE(e2e::WaitUntil([&] { return BoxUp(); }, 10s));
    const json box = browser_->Evaluate(R"((() => {
        const d = document.querySelector('dialog[open]');
        return {modal: d.matches(':modal'), dialogs: document.querySelectorAll('dialog').length,
                role: d.getAttribute('role'), label: document.getElementById(d.getAttribute('aria-labelledby')).textContent,
                focused: document.activeElement.textContent};
    })())");
    EXPECT_TRUE(box["modal"].get<bool>());
    EXPECT_EQ(box["dialogs"], 1);
    EXPECT_EQ(box["role"], "alertdialog");
    EXPECT_EQ(box["label"], e2e::kFixtureTitle);
    EXPECT_EQ(box["focused"], "OK");
    EXPECT_EQ(Puts(), 1) << "what was drawn before the fault";
    TImage face = Blank();
    e2e::DrawFixtureFace(face);
    ExpectCanvas(face, "at-the-box");

    browser_->Click(5, 5);
    browser_->Click(500, 340);
    browser_->Key("a", "KeyA", 65, "a");
    browser_->Key("Tab", "Tab", 9, "");
    EXPECT_TRUE(BoxUp()) << "another key dismissed the box";
    EXPECT_EQ(Puts(), 1) << "the canvas took a click while the box showed";

    const json close = browser_->Evaluate(
        "(() => { const r = document.querySelector('dialog[open] .boxes-box-close').getBoundingClientRect(); "
        "return [r.x + r.width / 2, r.y + r.height / 2]; })()");
    browser_->Click(close[0].get<double>(), close[1].get<double>());
    ASSERT_TRUE(e2e::WaitUntil([&] { return !BoxUp(); }, 10s)) << "the close button left the box up";
    EXPECT_EQ(browser_->Evaluate("document.querySelectorAll('dialog').length"), 0);
    // Away from the first press: the same point this soon would be a double click's second press.
    browser_->Click(400, 300);
    WaitForPuts(2);
    ExpectCanvas(Scene(face), "next-click");
}

// While the box shows, the page's keys are the box's. A press on its text or on the page behind
// leaves the focus on OK, as the system's message box keeps it; and with the focus taken from
// the box (to the page's body, as other content on a page may take it), each dismissing key still
// dismisses it. Tab is the behaviour suite's.
TEST_F(WebBoxes, TheBoxKeepsTheFocusOnOkAndItsKeysWhereverTheFocusIs) {
    struct TKey {
        const char* Key;
        const char* Code;
        int KeyCode;
        const char* Text;
    };
    const TKey keys[] = {{"Enter", "Enter", 13, "\r"},
                         {"Enter", "NumpadEnter", 13, "\r"},
                         {" ", "Space", 32, " "},
                         {"Escape", "Escape", 27, ""}};
    Open("tests/fixtures/BoxesFixture.html?arg=--errors&arg=" + std::to_string(std::size(keys)));
    const auto focused = [] {
        return browser_->Evaluate("document.activeElement.tagName + ' ' + document.activeElement.textContent")
            .get<std::string>();
    };
    const auto onOk = [&] { return focused() == "BUTTON OK"; };
    int x = 10;
    for (const TKey& key : keys) {
        SCOPED_TRACE(key.Code);
        browser_->Click(x, 10);  // each far from the last: no double click
        x += 100;
        ASSERT_TRUE(e2e::WaitUntil([&] { return BoxUp(); }, 10s));
        EXPECT_TRUE(onOk()) << focused();
        const json text = browser_->Evaluate(
            "(() => { const r = document.querySelector('dialog[open] .boxes-box-text').getBoundingClientRect(); "
            "return [r.x + r.width / 2, r.y + r.height / 2]; })()");
        browser_->Click(text[0].get<double>(), text[1].get<double>());
        EXPECT_TRUE(onOk()) << "after a press on the text: " << focused();
        browser_->Click(500, 340);
        EXPECT_TRUE(onOk()) << "after a press behind the box: " << focused();

        browser_->Evaluate("document.activeElement.blur()");
        ASSERT_EQ(browser_->Evaluate("document.activeElement === document.body"), true);
        browser_->Key(key.Key, key.Code, key.KeyCode, key.Text);
        EXPECT_TRUE(e2e::WaitUntil([&] { return !BoxUp(); }, 10s)) << "the key did not dismiss the box";
    }
}

}  // namespace
