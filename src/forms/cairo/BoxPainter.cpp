// The error box drawn with Cairo, its text set with Pango. Sizes are those of a classic message
// box at 96 dpi, multiplied by the surface's scale: 12 px margins, a 32 px icon, a 75 x 23 OK
// button, at least 180 px wide, text lines at most 480 px.
#include "BoxPainter.h"

#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>

namespace forms::boxpaint {
namespace {

constexpr double kMargin = 12;
constexpr double kIconSize = 32;
constexpr double kGap = 12;
constexpr double kButtonWidth = 75;
constexpr double kButtonHeight = 23;
constexpr double kMinWidth = 180;
constexpr double kMaxTextWidth = 480;
// This bound also keeps Pango's units inside an int: 480 px at scale 16 is 7680 px, or 7,864,320
// units at 1024 to the pixel.
constexpr double kMaxScale = 16;
// Tahoma where it is installed, as on the platform the program comes from; else whatever sans
// face fontconfig offers.
constexpr const char* kFont = "Tahoma, DejaVu Sans, Sans 8";

struct TRgb {
    double R, G, B;
};
// The divisor is a double because integer division would turn every channel below 255 into 0; 232
// becomes about 0.91.
constexpr TRgb Rgb(int r, int g, int b) {
    return {r / 255.0, g / 255.0, b / 255.0};
}
// The channels are read from what PlainColor returns, not from the TColor passed in.
TRgb Rgb(TColor color) {
    const TColor plain = PlainColor(color);
    return Rgb(RedOf(plain), GreenOf(plain), BlueOf(plain));
}
// The box in the system's colours, as the form's face is.
const TRgb kFace = Rgb(clBtnFace);
// These are const rather than constexpr because the TColor overload of Rgb cannot run at compile
// time.
const TRgb kText = Rgb(clBtnText);
const TRgb kShadow = Rgb(clBtnShadow);
const TRgb kHighlight = Rgb(clBtnHighlight);
const TRgb kDarkShadow = Rgb(cl3DDkShadow);
// The stop sign's own colours.
constexpr TRgb kStopRed = Rgb(232, 17, 35);
constexpr TRgb kStopRim = Rgb(180, 10, 20);
constexpr TRgb kWhite = Rgb(255, 255, 255);

// Each pointer owns one GObject reference and gives it back when it goes out of scope.
struct TGObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using TContextPtr = std::unique_ptr<PangoContext, TGObjectDeleter>;
using TLayoutPtr = std::unique_ptr<PangoLayout, TGObjectDeleter>;

void CheckScale(double scale) {
    // NaN compares false with both bounds, so only the isfinite test stops it.
    if (!std::isfinite(scale) || scale < 1 || scale > kMaxScale)
        throw std::invalid_argument("box scale must be between 1 and 16, not " + std::to_string(scale));
}

// Rounds to the nearest whole pixel, halves away from zero: at scale 1.5 the 23 px button height
// is 34.5 and becomes 35. Sizes are rounded one by one and then added, so sums must be built from
// rounded parts to meet without gaps.
int Px(double units, double scale) {
    return static_cast<int>(std::lround(units * scale));
}

// Pango takes only valid UTF-8: anything else is shown as U+FFFD rather than cut off.
std::string ValidUtf8(const std::string& text) {
    // The length is passed along, so a NUL byte inside the text is replaced like other invalid
    // bytes instead of ending it.
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string result(valid);
    g_free(valid);
    return result;
}

// A context of its own rather than one taken from the surface: the layout measured before the
// window exists and the text drawn later on the window must break and size alike.
TContextPtr MakeContext(double scale) {
    // The default font map belongs to Pango and is not released here; the new context belongs to
    // the caller.
    TContextPtr context(pango_font_map_create_context(pango_cairo_font_map_get_default()));
    // The font size is in points, so the resolution alone scales the text: 8 points are about 10.7
    // px at scale 1 and 21.3 px at scale 2.
    pango_cairo_context_set_resolution(context.get(), 96.0 * scale);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    // Pango copies the options here and the font description below, which is why both are freed at
    // once.
    pango_cairo_context_set_font_options(context.get(), options);
    cairo_font_options_destroy(options);
    PangoFontDescription* font = pango_font_description_from_string(kFont);
    pango_context_set_font_description(context.get(), font);
    pango_font_description_free(font);
    return context;
}

// `maxWidth` is in pixels; zero or less leaves the text unwrapped, broken only at its own line
// ends.
TLayoutPtr MakeLayout(PangoContext* context, const std::string& text, int maxWidth) {
    TLayoutPtr layout(pango_layout_new(context));
    const std::string valid = ValidUtf8(text);
    pango_layout_set_text(layout.get(), valid.data(), static_cast<int>(valid.size()));
    if (maxWidth > 0) {
        pango_layout_set_width(layout.get(), maxWidth * PANGO_SCALE);
        // Lines break between words, and inside a word only when it is too long for a line by
        // itself.
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    }
    return layout;
}

// Everything LayoutBox tells and PaintBox needs besides: where the message goes.
struct TFullLayout {
    TBoxLayout Box;
    // The origin to hand to Cairo. It differs from the corner of Box.Text by the logical
    // rectangle's own vertical offset.
    int TextX = 0, TextY = 0;
};

// Works from the measured text outwards. At scale 1, a message of 200 x 13 px with no offset
// starts at (56, 21); the box is 56 + 200 + 24 = 280 wide, the button spans 102 to 177 across and
// 56 to 79 down, and the height is 91.
TFullLayout Measure(PangoLayout* message, double scale) {
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(message, nullptr, &logical);
    const int textWidth = std::max(0, logical.width);
    const int textHeight = std::max(0, logical.height);
    const int margin = Px(kMargin, scale), icon = Px(kIconSize, scale), gap = Px(kGap, scale);
    const int buttonWidth = Px(kButtonWidth, scale), buttonHeight = Px(kButtonHeight, scale);

    TFullLayout l;
    // The taller of icon and text sets the height of the upper part. A short message is centred
    // beside the icon; a tall one pushes the button down while the icon stays at the top.
    const int body = std::max(icon, textHeight);
    l.TextX = margin + icon + gap;
    l.TextY = margin + (body - textHeight) / 2 - logical.y;
    // Widest of three needs: the message with a double margin on its right, the button with its
    // margins, and the minimum width.
    l.Box.Width = std::max({l.TextX + textWidth + margin * 2, buttonWidth + margin * 2, Px(kMinWidth, scale)});
    l.Box.Button.Left = (l.Box.Width - buttonWidth) / 2;
    l.Box.Button.Top = margin + body + gap;
    l.Box.Button.Right = l.Box.Button.Left + buttonWidth;
    l.Box.Button.Bottom = l.Box.Button.Top + buttonHeight;
    l.Box.Height = l.Box.Button.Bottom + margin;
    l.Box.Icon = {margin, margin, margin + icon, margin + icon};
    const int textTop = margin + (body - textHeight) / 2;
    l.Box.Text = {l.TextX, textTop, l.TextX + textWidth, textTop + textHeight};
    return l;
}

void SetColour(cairo_t* cr, const TRgb& c) {
    cairo_set_source_rgb(cr, c.R, c.G, c.B);
}

// Filling also clears the path, so one rectangle does not leak into the next.
void FillRect(cairo_t* cr, const TRgb& c, int x, int y, int width, int height) {
    SetColour(cr, c);
    cairo_rectangle(cr, x, y, width, height);
    cairo_fill(cr);
}

// A red disc with a darker rim and a white cross, filling the icon square at (x, y).
void PaintStopSign(cairo_t* cr, int x, int y, double scale) {
    const double size = kIconSize * scale;
    const double centreX = x + size / 2, centreY = y + size / 2;
    // An arc is joined by a line to any current point left over, so the path starts empty.
    cairo_new_path(cr);
    // The rim is stroked half inside and half outside this radius. At scale 1 the radius is 15.5
    // and the 1 px rim reaches exactly 16, the edge of the icon square.
    cairo_arc(cr, centreX, centreY, size / 2 - 0.5 * scale, 0, 2 * std::numbers::pi);
    SetColour(cr, kStopRed);
    // The path is kept so that the rim can be stroked along the same circle.
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, scale);
    SetColour(cr, kStopRim);
    cairo_stroke(cr);

    const double arm = 7 * scale;
    cairo_set_line_width(cr, 3 * scale);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    cairo_move_to(cr, centreX - arm, centreY - arm);
    cairo_line_to(cr, centreX + arm, centreY + arm);
    cairo_move_to(cr, centreX - arm, centreY + arm);
    cairo_line_to(cr, centreX + arm, centreY - arm);
    SetColour(cr, kWhite);
    cairo_stroke(cr);
}

// The default button: a dark frame, then raised edges, or sunken ones while held down, and the
// dotted focus rectangle while it has the keyboard.
void PaintButton(cairo_t* cr, PangoContext* context, const TRect& r, double scale, TButtonState state) {
    const int line = std::max(1, Px(1, scale));
    const int x = r.Left, y = r.Top, w = r.Width(), h = r.Height();
    const bool sunken = state == TButtonState::Pressed;
    FillRect(cr, kFace, x, y, w, h);
    FillRect(cr, kDarkShadow, x, y, w, line);
    FillRect(cr, kDarkShadow, x, y + h - line, w, line);
    FillRect(cr, kDarkShadow, x, y, line, h);
    FillRect(cr, kDarkShadow, x + w - line, y, line, h);
    const TRgb& topLeft = sunken ? kShadow : kHighlight;
    const TRgb& bottomRight = sunken ? kHighlight : kShadow;
    // The top and left edges stop one line short, leaving the shared corners to the bottom and
    // right edges. For a 75 px wide button at scale 1, the top edge covers columns 1 to 72, the
    // right edge column 73 and the frame column 74.
    FillRect(cr, topLeft, x + line, y + line, w - 3 * line, line);
    FillRect(cr, topLeft, x + line, y + line, line, h - 3 * line);
    FillRect(cr, bottomRight, x + line, y + h - 2 * line, w - 2 * line, line);
    FillRect(cr, bottomRight, x + w - 2 * line, y + line, line, h - 2 * line);

    if (state != TButtonState::Normal) {
        // A stroke lies centred on its path, so the extra half line puts its sides on whole
        // pixels: at scale 1 it covers the pixel from 4 to 5.
        const double inset = 4 * line + 0.5 * line;
        const double dash = line;
        cairo_set_line_width(cr, line);
        cairo_set_dash(cr, &dash, 1, 0);
        cairo_rectangle(cr, x + inset, y + inset, w - 2 * inset, h - 2 * inset);
        SetColour(cr, kText);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
    }

    const TLayoutPtr label = MakeLayout(context, "OK", 0);
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(label.get(), nullptr, &logical);
    // While pressed, the label moves right and down by one line width, along with the swapped
    // edges.
    const int shift = sunken ? line : 0;
    SetColour(cr, kText);
    cairo_move_to(cr, x + (w - logical.width) / 2 - logical.x + shift,
                  y + (h - logical.height) / 2 - logical.y + shift);
    pango_cairo_show_layout(cr, label.get());
}

}  // namespace

// Builds context and layout just as PaintBox does; the two must stay in step, or the text drawn
// will not fit the box measured.
TBoxLayout LayoutBox(const std::string& text, double scale) {
    CheckScale(scale);
    const TContextPtr context = MakeContext(scale);
    const TLayoutPtr message = MakeLayout(context.get(), text, Px(kMaxTextWidth, scale));
    return Measure(message.get(), scale).Box;
}

// Never narrows: a width at or below the present one returns the layout unchanged. Widening 180 to
// 300 moves a 75 px button to 112 through 187.
TBoxLayout Widened(TBoxLayout layout, int width) {
    if (width <= layout.Width) return layout;
    const int buttonWidth = layout.Button.Width();
    layout.Width = width;
    layout.Button.Left = (width - buttonWidth) / 2;
    layout.Button.Right = layout.Button.Left + buttonWidth;
    return layout;
}

int TextWidth(const std::string& text, const std::string& font, double scale) {
    CheckScale(scale);
    const TContextPtr context = MakeContext(scale);
    const TLayoutPtr layout = MakeLayout(context.get(), text, 0);
    PangoFontDescription* description = pango_font_description_from_string(font.c_str());
    // Set on the layout itself, this overrides the context's own font, so it must come before
    // measuring.
    pango_layout_set_font_description(layout.get(), description);
    pango_font_description_free(description);
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout.get(), nullptr, &logical);
    return std::max(0, logical.width);
}

void PaintBox(cairo_t* cr, const TBoxLayout& layout, const std::string& text, double scale, TButtonState button) {
    if (cr == nullptr) throw std::invalid_argument("no Cairo context to paint the box on");
    CheckScale(scale);
    // Cairo ignores drawing calls on a context in error, so the failure is reported here instead
    // of leaving an unpainted box.
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(std::string("cannot paint the box: ") + cairo_status_to_string(cairo_status(cr)));
    const TContextPtr context = MakeContext(scale);
    const TLayoutPtr message = MakeLayout(context.get(), text, Px(kMaxTextWidth, scale));
    // Measured again because TBoxLayout does not carry the text origin. The face and button follow
    // `layout` instead, which may have been widened; icon and message are placed from the left and
    // do not move.
    const TFullLayout full = Measure(message.get(), scale);

    cairo_save(cr);
    // SOURCE replaces whatever the surface held, alpha included; OVER is then needed for smooth
    // edges to blend with the face.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    FillRect(cr, kFace, 0, 0, layout.Width, layout.Height);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

    const int margin = Px(kMargin, scale);
    PaintStopSign(cr, margin, margin, scale);
    SetColour(cr, kText);
    cairo_move_to(cr, full.TextX, full.TextY);
    pango_cairo_show_layout(cr, message.get());
    PaintButton(cr, context.get(), layout.Button, scale, button);
    cairo_restore(cr);
}

}  // namespace forms::boxpaint
