// The error box: a small modal dialog drawn with core X requests. A stop icon, the text, one OK
// button; Return, Escape, Space, a click on OK or the window's close button dismiss it. While it
// shows, the form windows keep their window-manager events but lose their input.
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../Graphics.h"
#include "../SysUtils.h"
#include "X11Backend.h"

namespace forms {
namespace {

constexpr int kMargin = 12;
constexpr int kIconSize = 32;
constexpr int kGap = 12;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kMinWidth = 180;
constexpr int kMaxTextWidth = 480;

constexpr TColor kStopRed = RGBColor(232, 17, 35);
constexpr TColor kWhite = RGBColor(255, 255, 255);
constexpr TColor kButtonText = clSystemColor | 18;
constexpr TColor kButtonShadow = clSystemColor | 16;
constexpr TColor kButtonHighlight = clSystemColor | 20;
constexpr TColor kDarkShadow = clSystemColor | 21;

// Fonts to try, in order; a server always has "fixed".
constexpr const char* kFontNames[] = {
    "-*-helvetica-medium-r-normal--12-*-*-*-p-*-iso8859-1",
    "-*-dejavu sans-medium-r-normal--12-*-*-*-p-*-iso8859-1",
    "fixed",
};

class TMessageBoxWindow {
public:
    TMessageBoxWindow(TX11Backend& backend, Window owner, const std::string& title, const std::string& text);
    ~TMessageBoxWindow();
    TMessageBoxWindow(const TMessageBoxWindow&) = delete;
    TMessageBoxWindow& operator=(const TMessageBoxWindow&) = delete;

    void Run();

private:
    void Handle(XEvent& event);
    void Paint();
    bool InButton(int x, int y) const {
        return x >= buttonX_ && x < buttonX_ + kButtonWidth && y >= buttonY_ && y < buttonY_ + kButtonHeight;
    }
    void WrapText(const std::string& text);
    int TextWidth(const std::string& line) const {
        return XTextWidth(font_, line.data(), static_cast<int>(line.size()));
    }

    TX11Backend& backend_;
    Display* display_;
    Window owner_;  // the form window the box belongs to; 0 for none
    XFontStruct* font_ = nullptr;
    bool fontLoaded_ = false;  // loaded by us (XFreeFont) rather than queried (XFreeFontInfo)
    std::vector<std::string> lines_;
    Window window_ = 0;
    GC gc_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int textX_ = 0;
    int textY_ = 0;
    int buttonX_ = 0;
    int buttonY_ = 0;
    bool pressed_ = false;    // the left button went down on OK and is still down
    bool pointerIn_ = false;  // ... and the pointer is over OK
    bool focused_ = false;
    bool done_ = false;
    bool destroyed_ = false;
};

void TMessageBoxWindow::WrapText(const std::string& text) {
    // Lines as given, each broken at spaces to fit the widest line the box allows.
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        std::string paragraph = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!paragraph.empty() && paragraph.back() == '\r') paragraph.pop_back();
        std::string line;
        std::size_t at = 0;
        while (at <= paragraph.size()) {
            std::size_t space = paragraph.find(' ', at);
            if (space == std::string::npos) space = paragraph.size();
            const std::string word = paragraph.substr(at, space - at);
            const std::string candidate = line.empty() ? word : line + ' ' + word;
            if (!line.empty() && TextWidth(candidate) > kMaxTextWidth) {
                lines_.push_back(line);
                line = word;
            } else {
                line = candidate;
            }
            at = space + 1;
        }
        lines_.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

TMessageBoxWindow::TMessageBoxWindow(TX11Backend& backend, Window owner, const std::string& title,
                                     const std::string& text)
    : backend_(backend), display_(backend.XDisplay()), owner_(backend.HasFormWindow(owner) ? owner : 0) {
    const int screen = backend.Screen();
    for (const char* name : kFontNames) {
        font_ = XLoadQueryFont(display_, name);
        if (font_ != nullptr) {
            fontLoaded_ = true;
            break;
        }
    }
    if (font_ == nullptr) font_ = XQueryFont(display_, XGContextFromGC(DefaultGC(display_, screen)));
    if (font_ == nullptr) throw EPlatformError("No font for the message box");
    WrapText(text);

    const int lineHeight = font_->ascent + font_->descent;
    int textWidth = 0;
    for (const std::string& line : lines_) textWidth = std::max(textWidth, TextWidth(line));
    const int textHeight = lineHeight * static_cast<int>(lines_.size());
    const int bodyHeight = std::max(kIconSize, textHeight);
    textX_ = kMargin + kIconSize + kGap;
    textY_ = kMargin + (bodyHeight - textHeight) / 2;
    width_ = std::max({textX_ + textWidth + kMargin * 2, kButtonWidth + kMargin * 2, kMinWidth});
    buttonX_ = (width_ - kButtonWidth) / 2;
    buttonY_ = kMargin + bodyHeight + kGap;
    height_ = buttonY_ + kButtonHeight + kMargin;

    // Centred over the owner, kept on the screen.
    int x = (DisplayWidth(display_, screen) - width_) / 2;
    int y = (DisplayHeight(display_, screen) - height_) / 2;
    XWindowAttributes ownerAttributes{};
    Window child = 0;
    int ownerX = 0, ownerY = 0;
    if (owner != 0 && XGetWindowAttributes(display_, owner, &ownerAttributes) &&
        ownerAttributes.map_state == IsViewable &&
        XTranslateCoordinates(display_, owner, RootWindow(display_, screen), 0, 0, &ownerX, &ownerY, &child)) {
        x = ownerX + (ownerAttributes.width - width_) / 2;
        y = ownerY + (ownerAttributes.height - height_) / 2;
    }
    x = std::clamp(x, 0, std::max(0, DisplayWidth(display_, screen) - width_));
    y = std::clamp(y, 0, std::max(0, DisplayHeight(display_, screen) - height_));

    XSetWindowAttributes attributes{};
    attributes.background_pixel = backend.PixelOf(clBtnFace);
    attributes.border_pixel = BlackPixel(display_, screen);
    attributes.colormap = DefaultColormap(display_, screen);
    attributes.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | ButtonMotionMask |
                            StructureNotifyMask | FocusChangeMask;
    backend.BeginErrorTrap();
    window_ = XCreateWindow(display_, RootWindow(display_, screen), x, y, static_cast<unsigned>(width_),
                            static_cast<unsigned>(height_), 0, DefaultDepth(display_, screen), InputOutput,
                            DefaultVisual(display_, screen), CWBackPixel | CWBorderPixel | CWColormap | CWEventMask,
                            &attributes);
    try {
        backend.EndErrorTrap("Cannot create the message box");
    } catch (...) {
        // No destructor runs for a box that was never made: the font goes here.
        if (fontLoaded_)
            XFreeFont(display_, font_);
        else
            XFreeFontInfo(nullptr, font_, 1);
        throw;
    }

    XSizeHints sizeHints{};
    sizeHints.flags = PPosition | PSize | PMinSize | PMaxSize;
    sizeHints.x = x;
    sizeHints.y = y;
    sizeHints.width = sizeHints.min_width = sizeHints.max_width = width_;
    sizeHints.height = sizeHints.min_height = sizeHints.max_height = height_;
    XWMHints wmHints{};
    wmHints.flags = InputHint | StateHint;
    wmHints.input = True;
    wmHints.initial_state = NormalState;
    backend.SetTopLevelProperties(window_, title, &sizeHints, &wmHints);
    if (owner != 0) XSetTransientForHint(display_, window_, owner);
    const Atom dialogType = backend.InternAtom("_NET_WM_WINDOW_TYPE_DIALOG");
    XChangeProperty(display_, window_, backend.InternAtom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dialogType), 1);
    const Atom modal = backend.InternAtom("_NET_WM_STATE_MODAL");
    XChangeProperty(display_, window_, backend.InternAtom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&modal), 1);
    // Like a message box on Windows it can be moved and closed, but not minimised, maximised or
    // resized: minimised on its own it would hide the program and leave it waiting for a box
    // no one can see. The Motif hints are what window managers honour for that.
    enum : long {
        kMwmHintsFunctions = 1L << 0,
        kMwmHintsDecorations = 1L << 1,
        kMwmFuncMove = 1L << 2,
        kMwmFuncClose = 1L << 5,
        kMwmDecorBorder = 1L << 1,
        kMwmDecorTitle = 1L << 3,
        kMwmDecorMenu = 1L << 4,
    };
    const long motifHints[5] = {kMwmHintsFunctions | kMwmHintsDecorations, kMwmFuncMove | kMwmFuncClose,
                                kMwmDecorBorder | kMwmDecorTitle | kMwmDecorMenu, 0, 0};
    const Atom motifAtom = backend.InternAtom("_MOTIF_WM_HINTS");
    XChangeProperty(display_, window_, motifAtom, motifAtom, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(motifHints), 5);
    // The text as the box shows it, readable by assistive tools (and tests) without OCR.
    XChangeProperty(display_, window_, backend.InternAtom("_BOXES_MESSAGE_TEXT"), backend.InternAtom("UTF8_STRING"), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));

    XGCValues values{};
    values.font = font_->fid;
    values.graphics_exposures = False;
    gc_ = XCreateGC(display_, window_, (fontLoaded_ ? GCFont : 0) | GCGraphicsExposures, &values);
    XMapRaised(display_, window_);
    XFlush(display_);
}

TMessageBoxWindow::~TMessageBoxWindow() {
    if (gc_ != nullptr) XFreeGC(display_, gc_);
    if (!destroyed_ && window_ != 0) XDestroyWindow(display_, window_);
    if (fontLoaded_)
        XFreeFont(display_, font_);
    else
        XFreeFontInfo(nullptr, font_, 1);
    XFlush(display_);
}

void TMessageBoxWindow::Run() {
    while (!done_) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.xany.window == window_)
            Handle(event);
        else
            backend_.DispatchFormEvent(event, true);
        // A box goes with the window it belongs to, as an owned window does on Windows.
        if (owner_ != 0 && !backend_.HasFormWindow(owner_)) done_ = true;
    }
}

void TMessageBoxWindow::Handle(XEvent& event) {
    switch (event.type) {
        case Expose:
            if (!focused_) {
                // Exposed means viewable: the keys now come here even without a window manager.
                XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
                focused_ = true;
            }
            if (event.xexpose.count == 0) Paint();
            return;
        case KeyPress: {
            const KeySym key = XLookupKeysym(&event.xkey, 0);
            if (key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space) done_ = true;
            return;
        }
        case ButtonPress:
            if (event.xbutton.button == Button1 && InButton(event.xbutton.x, event.xbutton.y)) {
                pressed_ = pointerIn_ = true;
                Paint();
            }
            return;
        case MotionNotify:
            if (pressed_ && InButton(event.xmotion.x, event.xmotion.y) != pointerIn_) {
                pointerIn_ = !pointerIn_;
                Paint();
            }
            return;
        case ButtonRelease:
            if (event.xbutton.button == Button1 && pressed_) {
                pressed_ = pointerIn_ = false;
                if (InButton(event.xbutton.x, event.xbutton.y))
                    done_ = true;
                else
                    Paint();
            }
            return;
        case ClientMessage:
            if (backend_.AnswerPing(event)) return;
            if (event.xclient.message_type == backend_.WmProtocols() &&
                static_cast<Atom>(event.xclient.data.l[0]) == backend_.WmDeleteWindow())
                done_ = true;
            return;
        case DestroyNotify:
            destroyed_ = true;
            done_ = true;
            return;
        default:
            return;
    }
}

void TMessageBoxWindow::Paint() {
    const auto colour = [this](TColor c) { XSetForeground(display_, gc_, backend_.PixelOf(c)); };

    // The stop icon: a red disc with a white cross.
    colour(kStopRed);
    XFillArc(display_, window_, gc_, kMargin, kMargin, kIconSize, kIconSize, 0, 360 * 64);
    colour(kWhite);
    XSetLineAttributes(display_, gc_, 3, LineSolid, CapButt, JoinMiter);
    const int c = kMargin + kIconSize / 2;
    XDrawLine(display_, window_, gc_, c - 7, c - 7, c + 7, c + 7);
    XDrawLine(display_, window_, gc_, c - 7, c + 7, c + 7, c - 7);
    XSetLineAttributes(display_, gc_, 0, LineSolid, CapButt, JoinMiter);

    colour(kButtonText);
    int baseline = textY_ + font_->ascent;
    for (const std::string& line : lines_) {
        XDrawString(display_, window_, gc_, textX_, baseline, line.data(), static_cast<int>(line.size()));
        baseline += font_->ascent + font_->descent;
    }

    // OK, the default button: a dark frame, then raised (or, held down, sunken) edges.
    const int x = buttonX_, y = buttonY_, w = kButtonWidth, h = kButtonHeight;
    const bool sunken = pressed_ && pointerIn_;
    colour(clBtnFace);
    XFillRectangle(display_, window_, gc_, x, y, w, h);
    colour(kDarkShadow);
    XDrawRectangle(display_, window_, gc_, x, y, w - 1, h - 1);
    colour(sunken ? kButtonShadow : kButtonHighlight);
    XDrawLine(display_, window_, gc_, x + 1, y + 1, x + w - 3, y + 1);
    XDrawLine(display_, window_, gc_, x + 1, y + 1, x + 1, y + h - 3);
    colour(sunken ? kButtonHighlight : kButtonShadow);
    XDrawLine(display_, window_, gc_, x + 1, y + h - 2, x + w - 2, y + h - 2);
    XDrawLine(display_, window_, gc_, x + w - 2, y + 1, x + w - 2, y + h - 2);
    colour(kButtonText);
    static const std::string kOk = "OK";
    const int shift = sunken ? 1 : 0;
    const int labelX = x + (w - TextWidth(kOk)) / 2 + shift;
    const int labelY = y + (h + font_->ascent - font_->descent) / 2 + shift;
    XDrawString(display_, window_, gc_, labelX, labelY, kOk.data(), static_cast<int>(kOk.size()));
    XFlush(display_);
}

}  // namespace

void RunX11MessageBox(TX11Backend& backend, Window owner, const std::string& title, const std::string& text) {
    TMessageBoxWindow box(backend, owner, title, text);
    box.Run();
}

}  // namespace forms
