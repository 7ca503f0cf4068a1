// The Chromium row: the browser build's page in a headless Chromium of its own, served from
// 127.0.0.1 by the driver, real mouse and key events through the DevTools protocol, pictures read
// back from the canvas. At a device pixel ratio of 1 the canvas sits at the page's top left, so
// client coordinates are the page's CSS pixels.
//
// A screen reader's view is the page's accessibility tree as the protocol gives it
// (Accessibility.getFullAXTree), the tree Chromium hands to the system's accessibility interface.
#include <map>

#include "Chromium.h"
#include "Driver.h"
#include "Harness.h"

namespace e2e::suite {
namespace {

using web::json;

// Before the page's own scripts: what the program says on the console, for Log(), and how many
// times it puts what it drew to a canvas, for Draws().
constexpr char kRecordConsole[] = R"(
    (() => {
        const put = CanvasRenderingContext2D.prototype.putImageData;
        window.boxesPuts = 0;
        CanvasRenderingContext2D.prototype.putImageData = function(...args) {
            ++window.boxesPuts;
            return put.apply(this, args);
        };
        window.boxesLog = [];
        for (const level of ['log', 'warn', 'error']) {
            const write = console[level];
            console[level] = (...args) => { window.boxesLog.push(args.join(' ')); write.apply(console, args); };
        }
        window.addEventListener('error', e => window.boxesLog.push(String(e.message)));
    })();
)";

// The value of the tree node's `field` (role, name, description), "" when it has none.
std::string AXValue(const json& node, const char* field) {
    const auto found = node.find(field);
    if (found == node.end() || !found->is_object()) return "";
    const auto value = found->find("value");
    return value != found->end() && value->is_string() ? value->get<std::string>() : "";
}

bool AXFocused(const json& node) {
    for (const json& property : node.value("properties", json::array()))
        if (property.value("name", "") == "focused") return property.at("value").value("value", false) == true;
    return false;
}

// The page's tree as a screen reader is given it: nodes Chromium leaves out of it (ignored ones,
// such as the body and the wrappers of the box's parts) hand their children up to their parent;
// the inline text boxes, pieces of a text's layout, are read as the text they belong to.
class TAXTree {
public:
    explicit TAXTree(const json& nodes) {
        for (const json& node : nodes) {
            const std::string id = node.at("nodeId").get<std::string>();
            nodes_[id] = &node;
            if (!node.contains("parentId")) root_ = id;
        }
    }
    const json* Root() const { return Node(root_); }
    const json* Node(const std::string& id) const {
        const auto found = nodes_.find(id);
        return found == nodes_.end() ? nullptr : found->second;
    }
    // What a screen reader reads below `node`.
    std::vector<TAccessible> Children(const json& node) const {
        std::vector<TAccessible> children;
        for (const json& childId : node.value("childIds", json::array())) {
            const json* child = Node(childId.get<std::string>());
            if (child == nullptr) continue;
            const std::string role = AXValue(*child, "role");
            if (role == "InlineTextBox") continue;
            if (child->value("ignored", false)) {
                for (TAccessible& lifted : Children(*child)) children.push_back(std::move(lifted));
                continue;
            }
            children.push_back(Read(*child));
        }
        return children;
    }
    TAccessible Read(const json& node) const {
        TAccessible a;
        a.Role = AXValue(node, "role");
        // The protocol calls ARIA's img an "image"; the other roles it names as ARIA does.
        if (a.Role == "image") a.Role = "img";
        a.Name = AXValue(node, "name");
        a.Text = AXValue(node, "description");
        a.Focused = AXFocused(node);
        a.Children = Children(node);
        return a;
    }

private:
    std::map<std::string, const json*> nodes_;
    std::string root_;
};

class TWebDriver : public TDriver {
public:
    TWebDriver() : server_(BOXES_WEB_BUILD_DIR) {
        browser_.Send("Page.addScriptToEvaluateOnNewDocument", {{"source", kRecordConsole}});
        // Keeps the tree's node ids from one reading to the next.
        browser_.Send("Accessibility.enable");
    }

    void Start(const TStart& start) override {
        const std::string page =
            start.Program == TProgram::Boxes
                ? server_.Url("src/index.html")
                : server_.Url("tests/fixtures/BoxesFixture.html?arg=--errors&arg=" + std::to_string(start.Errors));
        // A device pixel ratio of N is N × 96 dots per inch; the canvas's pixels are device pixels.
        ratio_ = start.Dpi / 96.0;
        browser_.Open(page,
                      "document.querySelector('canvas') && document.querySelector('canvas').style.display === 'block'",
                      ratio_);
    }
    std::string Log() override {
        try {
            return browser_.Evaluate("window.boxesLog.join('\\n')").get<std::string>();
        } catch (const std::exception& e) {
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
        x_ = x / ratio_;
        y_ = y / ratio_;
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
    int Draws() override { return browser_.Evaluate("window.boxesPuts").get<int>(); }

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

    // The page's own objects, the canvas and an open box, each a window here; then the page
    // itself, which the browser names with the title the program gave it (the caption, as a
    // title bar shows it). It is what stays of the main window while the box shows: a modal
    // dialog takes the rest of the page out of a screen reader's tree.
    std::vector<TAccessible> AccessibleWindows() override {
        const json tree = browser_.Send("Accessibility.getFullAXTree");
        const TAXTree page(tree.at("nodes"));
        const json* root = page.Root();
        if (root == nullptr) throw std::runtime_error("the page has no accessibility tree");
        std::vector<TAccessible> windows = page.Children(*root);
        TAccessible document = page.Read(*root);
        document.Children.clear();  // listed before it
        windows.push_back(std::move(document));
        return windows;
    }
    // As a keyboard sends it: Shift down, Tab with Shift held, Shift up.
    void Tab(bool shift) override {
        constexpr int kShift = 8;
        if (shift) ShiftKey("rawKeyDown", kShift);
        browser_.Key("Tab", "Tab", 9, "", shift ? kShift : 0);
        if (shift) ShiftKey("keyUp", 0);
    }

private:
    void ShiftKey(const char* type, int modifiers) {
        browser_.Send("Input.dispatchKeyEvent", {{"type", type},
                                                 {"key", "Shift"},
                                                 {"code", "ShiftLeft"},
                                                 {"windowsVirtualKeyCode", 16},
                                                 {"nativeVirtualKeyCode", 16},
                                                 {"modifiers", modifiers}});
    }
    static const char* ButtonName(int button) {
        return button == 1 ? "left" : button == 2 ? "middle" : button == 3 ? "right" : "none";
    }
    static int ButtonMask(int button) { return button == 1 ? 1 : button == 2 ? 4 : button == 3 ? 2 : 0; }
    std::string Held() const { return held_ & 1 ? "left" : held_ & 2 ? "right" : held_ & 4 ? "middle" : "none"; }
    void Button(const char* type, int button) {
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
        const json r =
            browser_.Evaluate("(() => { const r = document.querySelector(" + json(selector).dump() +
                              ").getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
        browser_.Click(r[0].get<double>(), r[1].get<double>());
    }

    web::TStaticServer server_;
    web::TChromium browser_;
    double ratio_ = 1.0;
    double x_ = 0, y_ = 0;  // CSS pixels
    int held_ = 0;
};

}  // namespace

std::unique_ptr<TDriver> MakeWebDriver() {
    return std::make_unique<TWebDriver>();
}

}  // namespace e2e::suite
