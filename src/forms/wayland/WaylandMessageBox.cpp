// The error box: a second toplevel whose parent is the form's, of a fixed size, its contents
// drawn by the shared Cairo painter into a wl_shm buffer; its button and keys behave by the
// shared rules of cairo/BoxInput.h. While it shows, the form windows keep their configures but
// lose their input.
#include <cairo.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "../Exceptions.h"
#include "../cairo/BoxInput.h"
#include "../cairo/BoxPainter.h"
#include "WaylandMessageBox.h"

namespace forms::wayland {
namespace {

// The box's layout for `text`, wide enough that libdecor's frame shows `title` whole. Its Cairo
// frame sets the title in Sans Bold 14 from 32 pixels in and fades it out over the last five
// button widths (of 32), whatever buttons it shows; all in logical pixels.
boxpaint::TBoxLayout BoxLayout(const TDisplay& display, const std::string& title, const std::string& text) {
    const std::int32_t scale = display.Scale();
    const boxpaint::TBoxLayout layout = boxpaint::LayoutBox(text, scale);
    if (!display.LibdecorFrames()) return layout;
    constexpr int kButton = 32;
    constexpr int kSlack = 4;  // its own measure of the text may round otherwise
    const int titleWidth = boxpaint::TextWidth(title, "Sans Bold 14", 1);
    return boxpaint::Widened(layout, (titleWidth + 6 * kButton + kSlack) * scale);
}

class TBoxWindow final : public IToplevelOwner {
public:
    TBoxWindow(TDisplay& display, TSeat& seat, const TToplevel* owner, atk::TAccessibleFrame* ownerFrame,
               const std::string& title, const std::string& text)
        : display_(display),
          text_(text),
          layout_(BoxLayout(display, title, text)),
          input_(layout_.Button),
          pool_(display),
          toplevel_(display, seat, *this, title, owner, layout_.Width, layout_.Height, true) {
        toplevel_.Map(false);
        if (atk::TAccessibility* accessibility = display.Accessibility())
            accessible_ = accessibility->ShowAlert(
                ownerFrame, title, text_, {layout_.Icon, layout_.Text, layout_.Button},
                [this] {
                    return std::optional<atk::TWindowGeometry>(
                        atk::TWindowGeometry{layout_.Width, layout_.Height, {}, {}});
                },
                [this] { input_.Activate(); });
    }

    bool Done() const { return input_.Done(); }
    TToplevel& Toplevel() { return toplevel_; }

    void Configure(std::int32_t, std::int32_t) override {
        // The box keeps its own size whatever the compositor suggests: it has no other layout.
        Paint();
    }

    void Close() override { input_.Close(); }

    void PointerMotion(std::int32_t x, std::int32_t y) override {
        if (input_.Motion(x, y)) Paint();
    }

    void PointerButton(std::uint32_t code, bool pressed, std::uint32_t, std::int32_t x, std::int32_t y) override {
        const std::optional<TMouseButton> button = MouseButtonOf(code);
        if (!button) return;
        if (pressed ? input_.Press(*button, x, y) : input_.Release(*button, x, y)) Paint();
    }

    void PointerLeave() override {
        // Under the press's implicit grab the pointer leaves only when someone took it away.
        if (input_.CancelPress()) Paint();
    }

    void Key(xkb_keysym_t key) override { input_.Key(key); }

private:
    void Paint() {
        if (input_.Done()) return;
        const std::int32_t scale = display_.Scale();
        // A whole number of logical pixels, as the toplevel asked for.
        const std::int32_t width = (layout_.Width + scale - 1) / scale * scale;
        const std::int32_t height = (layout_.Height + scale - 1) / scale * scale;
        TShmBuffer& buffer = pool_.Acquire(width, height);
        cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(buffer.Pixels),
                                                                       CAIRO_FORMAT_RGB24, width, height, width * 4);
        cairo_t* cr = cairo_create(surface);
        const TColor face = PlainColor(clBtnFace);
        cairo_set_source_rgb(cr, RedOf(face) / 255.0, GreenOf(face) / 255.0, BlueOf(face) / 255.0);
        cairo_paint(cr);
        boxpaint::PaintBox(cr, layout_, text_, scale, input_.ButtonState());
        const cairo_status_t status = cairo_status(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        cairo_surface_destroy(surface);
        if (status != CAIRO_STATUS_SUCCESS)
            throw EPlatformError(std::string("Cannot draw the message box: ") + cairo_status_to_string(status));
        pool_.Attach(toplevel_.Surface(), buffer);
        wl_surface_damage_buffer(toplevel_.Surface(), 0, 0, width, height);
        wl_surface_commit(toplevel_.Surface());
        display_.Flush();
    }

    TDisplay& display_;
    const std::string text_;
    const boxpaint::TBoxLayout layout_;
    boxpaint::TBoxInput input_;
    TBufferPool pool_;
    TToplevel toplevel_;                                 // its events may come as soon as it exists
    std::unique_ptr<atk::TAccessibleAlert> accessible_;  // where screen readers are served; goes first
};

}  // namespace

void RunWaylandMessageBox(TDisplay& display, TSeat& seat, const TToplevel* owner, atk::TAccessibleFrame* ownerFrame,
                          const std::string& title, const std::string& text) {
    TBoxWindow box(display, seat, owner, ownerFrame, title, text);
    seat.SetModalBox(box.Toplevel().Surface());
    struct TScope {
        TSeat& seat;
        ~TScope() { seat.SetModalBox(nullptr); }
    } scope{seat};
    while (!box.Done()) display.Dispatch();
}

}  // namespace forms::wayland
