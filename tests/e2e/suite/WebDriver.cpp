// The Chromium row: the browser build's page in a headless Chromium of its own, served from
// 127.0.0.1 by the driver, real mouse and key events through the DevTools protocol, pictures read
// back from the canvas. At a device pixel ratio of 1 the canvas sits at the page's top left, so
// client coordinates are the page's CSS pixels.
#include "Chromium.h"
#include "Driver.h"
#include "Harness.h"

namespace e2e::suite {
namespace {

using web::json;

// Before the page's own scripts: what the program says on the console, for Log().
constexpr char kRecordConsole[] = R"(
    (() => {
        window.boxesLog = [];
        for (const level of ['log', 'warn', 'error']) {
            const write = console[level];
            console[level] = (...args) => { window.boxesLog.push(args.join(' ')); write.apply(console, args); };
        }
        window.addEventListener('error', e => window.boxesLog.push(String(e.message)));
    })();
)";

// Press and Release carry no coordinates, but a protocol mouse event must, so the driver remembers
// the last point in x_, y_ and the pressed buttons in held_. MoveTo and Button keep both up to
// date and send them with each event.
class TWebDriver : public TDriver {
public:
    TWebDriver() : server_(BOXES_WEB_BUILD_DIR) {
        // Registered before Start opens a page, because it only takes effect for documents loaded
        // afterwards; Log() reads the array it creates.
        browser_.Send("Page.addScriptToEvaluateOnNewDocument", {{"source", kRecordConsole}});
    }

    void Start(const TStart& start) override {
        // The repeated arg parameters mirror the native command line: Errors = 2 gives
        // ?arg=--errors&arg=2.
        const std::string page =
            start.Program == TProgram::Boxes
                ? server_.Url("src/index.html")
                : server_.Url("tests/fixtures/BoxesFixture.html?arg=--errors&arg=" + std::to_string(start.Errors));
        // The first half of the condition guards the second: until a canvas exists querySelector
        // gives null, and reading its style would throw.
        browser_.Open(page,
                      "document.querySelector('canvas') && document.querySelector('canvas').style.display === 'block'");
    }
    std::string Log() override {
        try {
            // The doubled backslash leaves \n for the script to read as a line break.
            return browser_.Evaluate("window.boxesLog.join('\\n')").get<std::string>();
        } catch (const std::exception& e) {
            // Log() serves failure messages, so its own failure becomes text instead of hiding the
            // one being reported.
            return std::string("(no log: ") + e.what() + ")";
        }
    }

    std::uint32_t ButtonFace() override { return kButtonFace; }
    TSize ClientSize() override {
        // The width and height of the canvas's drawing buffer, not of its layout box.
        const json size = browser_.Evaluate(
            "[document.querySelector('canvas').width, "
            "document.querySelector('canvas').height]");
        return {size.at(0).get<int>(), size.at(1).get<int>()};
    }

    void MoveTo(int x, int y) override {
        x_ = x;
        y_ = y;
        // Sending the held buttons with the move is what makes it a drag for the page: with left
        // down it carries "left" and 1.
        browser_.Send("Input.dispatchMouseEvent",
                      {{"type", "mouseMoved"}, {"x", x_}, {"y", y_}, {"button", Held()}, {"buttons", held_}});
    }
    void Press(int button) override { Button("mousePressed", button); }
    void Release(int button) override { Button("mouseReleased", button); }
    // The protocol's input commands return once the page has handled the event; a script's
    // round trip after them sees what they did.
    bool Settle() override {
        try {
            return browser_.Evaluate("true") == true;
        } catch (const std::exception&) {
            return false;
        }
    }
    TImage Capture() override { return browser_.Canvas(); }

    // A logic_error, since the row's capabilities rule this call out: reaching it is a mistake in
    // the calling case, not a failed request.
    TSize Resize(int, int) override { throw std::logic_error("a page's canvas keeps its size"); }
    TSize Maximise() override { throw std::logic_error("a page's canvas keeps its size"); }
    void Close() override { throw std::logic_error("a page is left, not closed"); }
    // A page has no exit code to wait for, so the timeout is not spent.
    std::optional<int> WaitExit(std::chrono::milliseconds) override { return std::nullopt; }
    void Kill() override {}

    int ErrorBoxes() override {
        return browser_.Evaluate("document.querySelectorAll('dialog[open]').length").get<int>();
    }
    std::string CheckErrorBox(const std::string& title, const std::string& text) override {
        // One evaluation gathers everything, so all values describe the same moment.
        const json box = browser_.Evaluate(R"((() => {
            const d = document.querySelector('dialog[open]');
            if (!d) return null;
            const icon = d.querySelector('.boxes-box-icon').getBoundingClientRect();
            return {modal: d.matches(':modal'),
                    title: d.querySelector('.boxes-box-title').textContent,
                    text: d.querySelector('.boxes-box-text').textContent,
                    ok: Array.from(d.querySelectorAll('button'), b => b.textContent).filter(t => t === 'OK').length,
                    icon: [icon.x, icon.y, icon.width, icon.height]};
        })())");
        if (box.is_null()) return "no box shows";
        std::string differs;
        if (!box["modal"].get<bool>()) differs += "it is not modal; ";
        if (box["title"] != title) differs += "its title is " + box["title"].dump() + "; ";
        if (box["text"] != text) differs += "its text is " + box["text"].dump() + "; ";
        if (box["ok"] != 1) differs += "it has " + box["ok"].dump() + " OK buttons; ";
        // The stop sign as the user sees it: mostly red.
        const json& r = box["icon"];
        // The dialog is an element over the canvas, so its icon must come from a screenshot;
        // Capture() would not contain it.
        const TImage icon =
            browser_.Screenshot(r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>());
        int red = 0;
        // Pixels are 0xRRGGBB. 0xff0000 counts; white does not, as its green and blue are 0xff.
        for (std::uint32_t p : icon.Rgb) red += (p >> 16) > 0xc0 && ((p >> 8) & 0xff) < 0x60 && (p & 0xff) < 0x60;
        // At least half the pixels must be red: 512 of a 32 by 32 icon. Empty() is tested
        // separately because 0 < 0 would let an empty picture pass.
        if (icon.Empty() || red * 2 < static_cast<int>(icon.Rgb.size()))
            differs += "its icon is no stop sign (" + std::to_string(red) + " red pixels); ";
        return differs;
    }
    TRect ErrorBoxCover() override {
        // Rounded outwards so that partly covered pixels count as hidden: edges at 10.4 and 50.2
        // give X 10 and width 41.
        const json r = browser_.Evaluate(
            "(() => { const r = document.querySelector('dialog[open]').getBoundingClientRect(); "
            "return [Math.floor(r.x), Math.floor(r.y), Math.ceil(r.right) - Math.floor(r.x), "
            "Math.ceil(r.bottom) - Math.floor(r.y)]; })()");
        return {r[0].get<int>(), r[1].get<int>(), r[2].get<int>(), r[3].get<int>()};
    }
    void Dismiss(TDismissal how) override {
        switch (how) {
            case TDismissal::ClickOk:
                return ClickOn("dialog[open] button:not(.boxes-box-close)");
            case TDismissal::Close:
                return ClickOn("dialog[open] .boxes-box-close");
            case TDismissal::Return:
                // Return and the keypad's Enter share key, key code and text; only the physical
                // code tells them apart.
                return browser_.Key("Enter", "Enter", 13, "\r");
            case TDismissal::KeypadEnter:
                return browser_.Key("Enter", "NumpadEnter", 13, "\r");
            case TDismissal::Escape:
                return browser_.Key("Escape", "Escape", 27, "");
            case TDismissal::Space:
                return browser_.Key(" ", "Space", 32, " ");
        }
    }

private:
    static const char* ButtonName(int button) {
        return button == 1 ? "left" : button == 2 ? "middle" : button == 3 ? "right" : "none";
    }
    // The bits follow the DOM's buttons field, where right is 2 and middle 4, so buttons 2 and 3
    // swap order.
    static int ButtonMask(int button) { return button == 1 ? 1 : button == 2 ? 4 : button == 3 ? 2 : 0; }
    // An event names one button, so with several held left wins, then right: a mask of 3 gives
    // "left".
    std::string Held() const { return held_ & 1 ? "left" : held_ & 2 ? "right" : held_ & 4 ? "middle" : "none"; }
    void Button(const char* type, int button) {
        // The mask changes before sending, as buttons describes the state after the event:
        // pressing left while right is held sends 3, releasing it sends 2. The std::string makes
        // this compare text, not pointers.
        if (std::string(type) == "mousePressed")
            held_ |= ButtonMask(button);
        else
            held_ &= ~ButtonMask(button);
        // One press after another at one point within the double-click time is counted as such
        // by the page itself; the protocol only needs a count it accepts.
        browser_.Send("Input.dispatchMouseEvent", {{"type", type},
                                                   {"x", x_},
                                                   {"y", y_},
                                                   {"button", ButtonName(button)},
                                                   {"buttons", held_},
                                                   {"clickCount", 1}});
    }
    void ClickOn(const std::string& selector) {
        // Dumping the selector as JSON yields a quoted, escaped script literal.
        const json r =
            browser_.Evaluate("(() => { const r = document.querySelector(" + json(selector).dump() +
                              ").getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
        // This bypasses x_ and y_, so call MoveTo before the next Press.
        browser_.Click(r[0].get<double>(), r[1].get<double>());
    }

    // Declared before browser_, so the server is built first and outlives the browser that loads
    // from it.
    web::TStaticServer server_;
    web::TChromium browser_;
    int x_ = 0, y_ = 0;
    int held_ = 0;
};

}  // namespace

std::unique_ptr<TDriver> MakeWebDriver() {
    return std::make_unique<TWebDriver>();
}

}  // namespace e2e::suite
