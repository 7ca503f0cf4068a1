// The error box as the shared painter draws it, as a picture to compare a window with.
#pragma once

#include <string>

#include "Harness.h"
#include "forms/cairo/BoxPainter.h"

namespace e2e {

// `text` laid out and painted at `scale` into an image surface of the box's size, widened to
// `minWidth` if that is wider.
TImage PaintedBox(const std::string& text, double scale, forms::boxpaint::TButtonState state, int minWidth = 0);

}  // namespace e2e
