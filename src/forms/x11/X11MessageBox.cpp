// The error box: a small modal dialog whose contents the shared Cairo painter draws on an Xlib
// surface of the window. A stop icon, the text, one OK button, which behaves by the shared rules
// of cairo/BoxInput.h (this file translates the X events for them). While it shows, the form
// windows keep their window-manager events but lose their input.
#include <X11/Xatom.h>
#include <cairo-xlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "../Exceptions.h"
#include "../Graphics.h"
#include "../cairo/BoxInput.h"
#include "../cairo/BoxPainter.h"
#include "X11Backend.h"

namespace forms::x11 {
namespace {

// The box grows with the screen's dots per inch, as its text does, within what the painter
// draws (a box never fails to show for an odd Xft.dpi).
double BoxScale(const TX11Backend& backend) {
    return std::clamp(backend.ScreenDpi() / 96.0, 1.0, 16.0);
}

class TMessageBoxWindow {
public:
    TMessageBoxWindow(TX11Backend& backend, Window owner, const std::string& title, const std::string& text);
    ~TMessageBoxWindow();
    TMessageBoxWindow(const TMessageBoxWindow&) = delete;
    TMessageBoxWindow& operator=(const TMessageBoxWindow&) = delete;

    void Run();

private:
    // The steps of showing the box, in order.
    void PlaceOverOwner();
    void CreateBoxWindow();
    void SetBoxProperties(const std::string& title);
    void CreateSurface();

    void Handle(XEvent& event);
    void Paint();

    TX11Backend& backend_;
    Display* display_;
    int screen_;
    Window owner_;  // the form window the box belongs to; 0 for none
    std::string text_;
    double scale_;
    boxpaint::TBoxLayout layout_;
    boxpaint::TBoxInput input_;
    Window window_ = 0;
    cairo_surface_t* surface_ = nullptr;
    int x_ = 0;  // where the box goes on the screen
    int y_ = 0;
    bool focused_ = false;
    bool destroyed_ = false;
    std::unique_ptr<atk::TAccessibleAlert> accessible_;  // where screen readers are served
};

TMessageBoxWindow::TMessageBoxWindow(TX11Backend& backend, Window owner, const std::string& title,
                                     const std::string& text)
    : backend_(backend),
      display_(backend.XDisplay()),
      screen_(backend.Screen()),
      owner_(backend.HasFormWindow(owner) ? owner : 0),
      text_(text),
      scale_(BoxScale(backend)),
      layout_(boxpaint::LayoutBox(text, scale_)),
      input_(layout_.Button) {
    PlaceOverOwner();
    CreateBoxWindow();
    SetBoxProperties(title);
    CreateSurface();
    XMapRaised(display_, window_);
    XFlush(display_);
    if (atk::TAccessibility* accessibility = backend.Accessibility())
        accessible_ = accessibility->ShowAlert(
            backend.AccessibleFrame(owner_), title, text_, {layout_.Icon, layout_.Text, layout_.Button},
            [this]() -> std::optional<atk::TWindowGeometry> {
                if (destroyed_) return std::nullopt;
                return backend_.WindowGeometry(window_);
            },
            [this] { input_.Activate(); });
}

void TMessageBoxWindow::PlaceOverOwner() {
    // Centred over the owner, kept on the screen.
    const int screenWidth = DisplayWidth(display_, screen_);
    const int screenHeight = DisplayHeight(display_, screen_);
    x_ = (screenWidth - layout_.Width) / 2;
    y_ = (screenHeight - layout_.Height) / 2;
    XWindowAttributes ownerAttributes{};
    Window child = 0;
    int ownerX = 0, ownerY = 0;
    if (owner_ != 0 && XGetWindowAttributes(display_, owner_, &ownerAttributes) &&
        ownerAttributes.map_state == IsViewable &&
        XTranslateCoordinates(display_, owner_, RootWindow(display_, screen_), 0, 0, &ownerX, &ownerY, &child)) {
        x_ = ownerX + (ownerAttributes.width - layout_.Width) / 2;
        y_ = ownerY + (ownerAttributes.height - layout_.Height) / 2;
    }
    x_ = std::clamp(x_, 0, std::max(0, screenWidth - layout_.Width));
    y_ = std::clamp(y_, 0, std::max(0, screenHeight - layout_.Height));
}

void TMessageBoxWindow::CreateBoxWindow() {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = backend_.PixelOf(clBtnFace);
    attributes.border_pixel = BlackPixel(display_, screen_);
    attributes.colormap = DefaultColormap(display_, screen_);
    attributes.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | ButtonMotionMask |
                            StructureNotifyMask | FocusChangeMask;
    backend_.BeginErrorTrap();
    window_ = XCreateWindow(display_, RootWindow(display_, screen_), x_, y_, static_cast<unsigned>(layout_.Width),
                            static_cast<unsigned>(layout_.Height), 0, DefaultDepth(display_, screen_), InputOutput,
                            DefaultVisual(display_, screen_), CWBackPixel | CWBorderPixel | CWColormap | CWEventMask,
                            &attributes);
    backend_.EndErrorTrap("Cannot create the message box");
}

void TMessageBoxWindow::SetBoxProperties(const std::string& title) {
    XSizeHints sizeHints{};
    sizeHints.flags = PPosition | PSize | PMinSize | PMaxSize;
    sizeHints.x = x_;
    sizeHints.y = y_;
    sizeHints.width = sizeHints.min_width = sizeHints.max_width = layout_.Width;
    sizeHints.height = sizeHints.min_height = sizeHints.max_height = layout_.Height;
    XWMHints wmHints{};
    wmHints.flags = InputHint | StateHint;
    wmHints.input = True;
    wmHints.initial_state = NormalState;
    backend_.SetTopLevelProperties(window_, title, &sizeHints, &wmHints);
    if (owner_ != 0) XSetTransientForHint(display_, window_, owner_);
    const Atom dialogType = backend_.InternAtom("_NET_WM_WINDOW_TYPE_DIALOG");
    XChangeProperty(display_, window_, backend_.InternAtom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dialogType), 1);
    const Atom modal = backend_.InternAtom("_NET_WM_STATE_MODAL");
    XChangeProperty(display_, window_, backend_.InternAtom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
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
    const Atom motifAtom = backend_.InternAtom("_MOTIF_WM_HINTS");
    XChangeProperty(display_, window_, motifAtom, motifAtom, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(motifHints), 5);
    // The text as the box shows it, readable by assistive tools (and tests) without OCR.
    XChangeProperty(display_, window_, backend_.InternAtom("_BOXES_MESSAGE_TEXT"), backend_.InternAtom("UTF8_STRING"),
                    8, PropModeReplace, reinterpret_cast<const unsigned char*>(text_.data()),
                    static_cast<int>(text_.size()));
}

void TMessageBoxWindow::CreateSurface() {
    surface_ =
        cairo_xlib_surface_create(display_, window_, DefaultVisual(display_, screen_), layout_.Width, layout_.Height);
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
        const std::string reason = cairo_status_to_string(cairo_surface_status(surface_));
        cairo_surface_destroy(surface_);
        XDestroyWindow(display_, window_);
        throw EPlatformError("Cannot draw the message box: " + reason);
    }
}

TMessageBoxWindow::~TMessageBoxWindow() {
    accessible_.reset();
    if (destroyed_) {
        // Another client destroyed the window, and its picture went with it: Cairo's freeing
        // of that picture fails, as expected, and is no error to report.
        backend_.BeginErrorTrap();
        cairo_surface_destroy(surface_);
        try {
            backend_.EndErrorTrap("");
        } catch (const EPlatformError&) {
        }
    } else {
        cairo_surface_destroy(surface_);
    }
    if (!destroyed_ && window_ != 0) XDestroyWindow(display_, window_);
    XFlush(display_);
}

void TMessageBoxWindow::Run() {
    while (!input_.Done() && !destroyed_) {
        // A screen reader may have pressed OK meanwhile.
        if (!backend_.AwaitEvent()) continue;
        XEvent event;
        XNextEvent(display_, &event);
        if (event.xany.window == window_)
            Handle(event);
        else
            backend_.DispatchFormEvent(event);
        // A box goes with the window it belongs to, as an owned window does on Windows.
        if (owner_ != 0 && !backend_.HasFormWindow(owner_)) return;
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
        case KeyPress:
            input_.Key(static_cast<std::uint32_t>(XLookupKeysym(&event.xkey, 0)));
            return;
        case ButtonPress:
            if (const std::optional<TMouseButton> button = MouseButtonOf(event.xbutton.button))
                if (input_.Press(*button, event.xbutton.x, event.xbutton.y)) Paint();
            return;
        case MotionNotify:
            if (input_.Motion(event.xmotion.x, event.xmotion.y)) Paint();
            return;
        case ButtonRelease:
            if (const std::optional<TMouseButton> button = MouseButtonOf(event.xbutton.button))
                if (input_.Release(*button, event.xbutton.x, event.xbutton.y)) Paint();
            return;
        case ClientMessage:
            if (backend_.AnswerPing(event)) return;
            if (event.xclient.message_type == backend_.WmProtocols() &&
                static_cast<Atom>(event.xclient.data.l[0]) == backend_.WmDeleteWindow())
                input_.Close();
            return;
        case DestroyNotify:
            destroyed_ = true;
            return;
        default:
            return;
    }
}

void TMessageBoxWindow::Paint() {
    if (destroyed_ || input_.Done()) return;
    const std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface_), cairo_destroy);
    boxpaint::PaintBox(cr.get(), layout_, text_, scale_, input_.ButtonState());
    cairo_surface_flush(surface_);
    XFlush(display_);
}

}  // namespace

void RunX11MessageBox(TX11Backend& backend, Window owner, const std::string& title, const std::string& text) {
    TMessageBoxWindow box(backend, owner, title, text);
    box.Run();
}

}  // namespace forms::x11
