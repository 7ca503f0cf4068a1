// The error box's contents, drawn with Cairo and laid out with Pango: the face, the stop sign,
// the message and the OK button. One piece of drawing for every backend that has Cairo (X11 on
// an Xlib surface, Wayland on a shared-memory buffer), so their boxes look alike.
#pragma once

#include <cairo.h>

#include <string>

#include "../Graphics.h"
#include "BoxInput.h"

namespace forms::boxpaint {

// Where things go in a box for one message, in pixels of the surface drawn on.
struct TBoxLayout {
    int Width = 0;  // client area of the box's window
    int Height = 0;
    TRect Button;  // the OK button, client coordinates
    TRect Icon;    // the stop sign
    TRect Text;    // the message
};

// Lays out a box for `text` (UTF-8, already ended by the toolkit's full-stop rule). `scale` is
// the number of surface pixels per 96-dpi pixel: 1 on a plain screen, 2 on a doubled output.
TBoxLayout LayoutBox(const std::string& text, double scale);

// `layout` at least `width` pixels wide, its button centred again; the text stays where it was.
TBoxLayout Widened(TBoxLayout layout, int width);

// How wide `text` is in `font` (a Pango description, such as "Sans Bold 14"), in surface pixels
// at `scale`: for fitting a box to a title drawn by someone else.
int TextWidth(const std::string& text, const std::string& font, double scale);

// Draws the whole client area of the box laid out by LayoutBox for the same text and scale.
void PaintBox(cairo_t* cr, const TBoxLayout& layout, const std::string& text, double scale, TButtonState button);

}  // namespace forms::boxpaint
