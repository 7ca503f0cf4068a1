// The error box: a small modal dialog whose contents the shared Cairo painter draws on an Xlib
// surface of the window. A stop icon, the text, one OK button; Return, Escape, Space, a click on
// OK or the window's close button dismiss it. While it shows, the form windows keep their
// window-manager events but lose their input.
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "../Graphics.h"
#include "../SysUtils.h"
#include "../cairo/BoxPainter.h"
#include "X11Backend.h"

namespace forms {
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
    void Handle(XEvent& event);
    void Paint();
    bool InButton(int x, int y) const { return layout_.Button.Contains(x, y); }

    TX11Backend& backend_;
    Display* display_;
    Window owner_;  // the form window the box belongs to; 0 for none
    std::string text_;
    double scale_;
    boxpaint::TBoxLayout layout_;
    Window window_ = 0;
    cairo_surface_t* surface_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    bool pressed_ = false;    // the left button went down on OK and is still down
    bool pointerIn_ = false;  // ... and the pointer is over OK
    bool focused_ = false;
    bool done_ = false;
    bool destroyed_ = false;
};

TMessageBoxWindow::TMessageBoxWindow(TX11Backend& backend, Window owner, const std::string& title,
                                     const std::string& text)
    : backend_(backend),
      display_(backend.XDisplay()),
      owner_(backend.HasFormWindow(owner) ? owner : 0),
      text_(text),
      scale_(BoxScale(backend)),
      layout_(boxpaint::LayoutBox(text, scale_)) {
    const int screen = backend.Screen();
    width_ = layout_.Width;
    height_ = layout_.Height;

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
    backend.EndErrorTrap("Cannot create the message box");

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

    surface_ = cairo_xlib_surface_create(display_, window_, DefaultVisual(display_, screen), width_, height_);
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
        const std::string reason = cairo_status_to_string(cairo_surface_status(surface_));
        cairo_surface_destroy(surface_);
        XDestroyWindow(display_, window_);
        throw EPlatformError("Cannot draw the message box: " + reason);
    }
    XMapRaised(display_, window_);
    XFlush(display_);
}

TMessageBoxWindow::~TMessageBoxWindow() {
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
    if (destroyed_) return;
    const boxpaint::TButtonState state =
        pressed_ && pointerIn_ ? boxpaint::TButtonState::Pressed : boxpaint::TButtonState::Focused;
    const std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface_), cairo_destroy);
    boxpaint::PaintBox(cr.get(), layout_, text_, scale_, state);
    cairo_surface_flush(surface_);
    XFlush(display_);
}

}  // namespace

void RunX11MessageBox(TX11Backend& backend, Window owner, const std::string& title, const std::string& text) {
    TMessageBoxWindow box(backend, owner, title, text);
    box.Run();
}

}  // namespace forms
