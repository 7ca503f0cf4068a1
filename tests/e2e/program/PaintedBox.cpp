/*
 * Lays the text out as an error box, paints it with cairo into memory and copies the pixels into a
 * TImage, so a captured window can be compared with it.
 */
#include "PaintedBox.h"

#include <cairo.h>

#include <memory>

namespace e2e {

TImage PaintedBox(const std::string& text, double scale, forms::boxpaint::TButtonState state, int minWidth) {
    const forms::boxpaint::TBoxLayout layout =
        forms::boxpaint::Widened(forms::boxpaint::LayoutBox(text, scale), minWidth);
    const std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.Width, layout.Height), cairo_surface_destroy);
    {
        const std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), cairo_destroy);
        forms::boxpaint::PaintBox(cr.get(), layout, text, scale, state);
    }
    // Cairo may hold back drawing, so it must be flushed before the bytes are read directly.
    cairo_surface_flush(surface.get());
    TImage image;
    image.Width = layout.Width;
    image.Height = layout.Height;
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    // Rows lie `stride` bytes apart, which can exceed Width * 4; the mask drops RGB24's unused top
    // byte.
    for (int y = 0; y < layout.Height; ++y)
        for (int x = 0; x < layout.Width; ++x)
            image.Rgb.push_back(reinterpret_cast<const std::uint32_t*>(data + y * stride)[x] & 0xffffff);
    return image;
}

}  // namespace e2e
