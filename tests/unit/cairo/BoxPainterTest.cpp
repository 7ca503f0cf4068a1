// The error box's painter, drawn into image surfaces: where things go for short, long and odd
// texts at scales 1 and 2, what lands on the pixels, and bad arguments refused.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "forms/cairo/BoxPainter.h"

namespace {

using forms::TRect;
using forms::boxpaint::LayoutBox;
using forms::boxpaint::PaintBox;
using forms::boxpaint::TBoxLayout;
using forms::boxpaint::TButtonState;
using forms::boxpaint::TextWidth;
using forms::boxpaint::Widened;

// The box's background as 0xRRGGBB, the form in which TPicture holds its pixels, with the top byte
// zero.
constexpr std::uint32_t kFace = 0xf0f0f0;

// A painted box copied out of its surface, row after row without padding, so it outlives the cairo
// objects.
struct TPicture {
    int Width = 0, Height = 0;
    std::vector<std::uint32_t> Rgb;
    // An index past the last pixel throws, but an x beyond the width does not: in a picture 180
    // wide, At(180, 0) is the first pixel of row 1. Callers must keep x below Width.
    std::uint32_t At(int x, int y) const { return Rgb.at(static_cast<std::size_t>(y) * Width + x); }
    // Pixels in [x0, x1) x [y0, y1) satisfying pred.
    template <class P>
    int Count(int x0, int y0, int x1, int y1, P pred) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += pred(At(x, y)) ? 1 : 0;
        return n;
    }
};

// Lays the box out and paints it with the same text and scale, so a test that calls LayoutBox with
// those arguments gets the coordinates that hold in this picture.
TPicture Paint(const std::string& text, double scale, TButtonState state = TButtonState::Focused) {
    const TBoxLayout layout = LayoutBox(text, scale);
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.Width, layout.Height), cairo_surface_destroy);
    // Garbage first: the painter must cover the whole client area.
    {
        // The context lives in its own block, so drawing has ended before the pixels are read.
        std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), cairo_destroy);
        // A strong green, about 26, 230, 77 of 255, that the box itself does not use. The test for
        // leftovers looks for high green with low red.
        cairo_set_source_rgb(cr.get(), 0.1, 0.9, 0.3);
        cairo_paint(cr.get());
        PaintBox(cr.get(), layout, text, scale, state);
    }
    // Cairo requires a flush before the image memory is read directly, since drawing may still be
    // pending.
    cairo_surface_flush(surface.get());
    TPicture picture{layout.Width, layout.Height, {}};
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    // The stride counts bytes and may exceed Width * 4, so the row offset is added to the byte
    // pointer before the cast to 32-bit pixels. The mask drops the top byte, which RGB24 leaves
    // unused.
    for (int y = 0; y < layout.Height; ++y)
        for (int x = 0; x < layout.Width; ++x)
            picture.Rgb.push_back(reinterpret_cast<const std::uint32_t*>(data + y * stride)[x] & 0xffffff);
    return picture;
}

// The limits leave room for antialiased edges. White fails because its green and blue are high as
// well.
bool Red(std::uint32_t rgb) {
    return (rgb >> 16) > 0xb0 && ((rgb >> 8) & 0xff) < 0x60 && (rgb & 0xff) < 0x60;
}
// All three channels must be below half: the button frame's 0x696969 counts as dark, the shadow's
// 0xa0a0a0 does not.
bool Dark(std::uint32_t rgb) {
    return (rgb >> 16) < 0x80 && ((rgb >> 8) & 0xff) < 0x80 && (rgb & 0xff) < 0x80;
}

// Name becomes the test's name as it stands, so it may hold only letters, digits and underscores.
struct TLayoutCase {
    const char* Name;
    std::string Text;
    double Scale;
};

void PrintTo(const TLayoutCase& c, std::ostream* out) {
    *out << c.Name << " at scale " << c.Scale;
}

class BoxLayout : public ::testing::TestWithParam<TLayoutCase> {};

// The expected sizes are rounded one by one with lround, which takes halves away from zero: at
// scale 1.5 the margin is 18, the button 113 wide (112.5) and 35 high (34.5).
TEST_P(BoxLayout, KeepsMarginsAndCentresTheButton) {
    const TLayoutCase& c = GetParam();
    const TBoxLayout l = LayoutBox(c.Text, c.Scale);
    const int margin = static_cast<int>(std::lround(12 * c.Scale));
    EXPECT_GE(l.Width, std::lround(180 * c.Scale));
    EXPECT_EQ(l.Button.Width(), std::lround(75 * c.Scale));
    EXPECT_EQ(l.Button.Height(), std::lround(23 * c.Scale));
    // Left + Right - Width is twice the distance between the two centres. A button 75 wide in a
    // box of 180 leaves 105 to share, so Left is 52 or 53 and the result is -1 or 1; an exact 0 is
    // impossible there.
    EXPECT_LE(std::abs(l.Button.Left + l.Button.Right - l.Width), 1) << "the button is centred";
    EXPECT_EQ(l.Height - l.Button.Bottom, margin);
    EXPECT_GE(l.Button.Top, margin + std::lround(32 * c.Scale) + margin) << "the button sits below the icon";
    // The lines are at most 480 px wide: the box never grows wider than icon, text and margins.
    EXPECT_LE(l.Width, margin * 4 + std::lround((32 + 480) * c.Scale));
}

// The cases cover a run of 300 letters with no space to break at, both kinds of line ending with
// blank lines at a fractional scale, and bytes that are invalid in UTF-8, among them a lead byte
// followed by a space instead of its continuation.
INSTANTIATE_TEST_SUITE_P(
    Painter, BoxLayout,
    ::testing::Values(TLayoutCase{"Empty", "", 1}, TLayoutCase{"Short", "Floating point division by zero.", 1},
                      TLayoutCase{"ShortDoubled", "Floating point division by zero.", 2},
                      TLayoutCase{"LongWrapped", std::string(60, 'w') + " " + std::string(300, 'x') + " end.", 1},
                      TLayoutCase{"ManyLines", "one.\ntwo.\r\nthree.\n\n\nsix.", 1.5},
                      TLayoutCase{"InvalidUtf8", "bad \xff\xfe bytes \xc3 end.", 1}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(BoxPainter, LongerTextMakesAWiderThenATallerBox) {
    const TBoxLayout one = LayoutBox("Short.", 1);
    const TBoxLayout wider = LayoutBox("A message somewhat longer than the smallest box holds.", 1);
    // The 400 letters hold no space, so wrapping has to break inside the word.
    const TBoxLayout wrapped = LayoutBox(std::string(20, ' ') + std::string(400, 'm'), 1);
    // 180 is the minimum width at scale 1, which shows that this text is too short to widen the
    // box.
    EXPECT_EQ(one.Width, 180);
    EXPECT_GT(wider.Width, one.Width);
    EXPECT_EQ(wider.Height, one.Height);
    EXPECT_GT(wrapped.Height, one.Height) << "a line too long for 480 px wraps";
    // Lines of their own make the box taller, the button moving down with them.
    const TBoxLayout lines = LayoutBox("1\n2\n3\n4\n5", 1);
    EXPECT_GT(lines.Height, one.Height);
    EXPECT_EQ(lines.Height - lines.Button.Bottom, 12);
    // Bytes that are no UTF-8 are shown as replacement characters: nothing after them is lost.
    const std::string half(15, 'x');
    // Both boxes are at least 180 wide, so the first must rise above that minimum for this to
    // hold. Had the text been cut at the first bad byte, it would be narrower than the 30 letters
    // it is compared with.
    EXPECT_GT(LayoutBox(half + "\xff\xc3" + half, 1).Width, LayoutBox(half + half, 1).Width);
}

TEST(BoxPainter, DrawsFaceStopSignTextAndButtonOverEverything) {
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        const TPicture p = Paint("Floating point division by zero.", scale);
        // Positions can be scaled by a whole number because both scales are whole; a fractional
        // scale would need the rounding that the layout does.
        const int s = static_cast<int>(scale);
        // Counts what is left of the green that Paint put down first. The face colour does not
        // match, since its red is high too.
        EXPECT_EQ(p.Count(0, 0, p.Width, p.Height,
                          [](std::uint32_t c) { return ((c >> 8) & 0xff) > 0xc0 && (c >> 16) < 0x60; }),
                  0)
            << "something of what was there shows through";
        EXPECT_EQ(p.At(0, 0), kFace);
        EXPECT_EQ(p.At(p.Width - 1, p.Height - 1), kFace);
        // The stop sign: mostly red inside its square, with white across its middle.
        EXPECT_GT(p.Count(12 * s, 12 * s, 44 * s, 44 * s, Red), 500 * s * s);
        // The middle of the icon: its square runs from 12 to 44, so the centre is at 12 + 16 = 28.
        EXPECT_EQ(p.At(28 * s, 28 * s), 0xffffff);
        // The text right of the icon: dark pixels there, none above the icon's row.
        EXPECT_GT(p.Count(56 * s, 12 * s, p.Width, 44 * s, Dark), 100 * s * s);
        EXPECT_EQ(p.Count(0, 0, p.Width, 10 * s, Dark), 0);
        // The button's dark frame and a dark label inside it.
        const TBoxLayout l = LayoutBox("Floating point division by zero.", scale);
        // Sampled halfway down the left side, away from the corners. The right side is read at
        // Right - 1 because Right is exclusive.
        EXPECT_EQ(p.At(l.Button.Left, l.Button.Top + l.Button.Height() / 2), 0x696969);
        EXPECT_EQ(p.At(l.Button.Right - 1, l.Button.Top + l.Button.Height() / 2), 0x696969);
        // The inset of 8 and 6 pixels keeps the frame out, which would itself count as dark; at
        // scale 1 an area of 59 by 11 is left for the label.
        EXPECT_GT(
            p.Count(l.Button.Left + 8 * s, l.Button.Top + 6 * s, l.Button.Right - 8 * s, l.Button.Bottom - 6 * s, Dark),
            10 * s * s);
    }
}

// The three pictures share one text and scale, so only the button's state can make them differ.
TEST(BoxPainter, ThePressedButtonIsSunkenAndOnlyTheFocusedOneShowsItsFocus) {
    const std::string text = "x.";
    const TBoxLayout l = LayoutBox(text, 1);
    const TPicture focused = Paint(text, 1, TButtonState::Focused);
    const TPicture pressed = Paint(text, 1, TButtonState::Pressed);
    const TPicture normal = Paint(text, 1, TButtonState::Normal);
    // Raised: light top-left edge; sunken: shadowed.
    EXPECT_EQ(focused.At(l.Button.Left + 1, l.Button.Top + 5), 0xffffff);
    EXPECT_EQ(pressed.At(l.Button.Left + 1, l.Button.Top + 5), 0xa0a0a0);
    EXPECT_NE(pressed.Rgb, focused.Rgb);
    EXPECT_NE(normal.Rgb, focused.Rgb) << "only the focused button shows the focus rectangle";
    // Outside the button the three are the same picture.
    for (int y = 0; y < l.Button.Top; ++y)
        for (int x = 0; x < l.Width; ++x) ASSERT_EQ(pressed.At(x, y), focused.At(x, y)) << x << "," << y;
}

TEST(BoxPainter, AWidenedBoxCentresItsButtonAgainAndANarrowerWidthChangesNothing) {
    const TBoxLayout l = LayoutBox("Floating point division by zero.", 1);
    // Widths below or equal to the present one must leave the button where it is, 0 included.
    for (const int width : {0, l.Width - 1, l.Width}) EXPECT_EQ(Widened(l, width).Button.Left, l.Button.Left) << width;
    EXPECT_EQ(Widened(l, l.Width - 1).Width, l.Width);
    // The odd difference changes the parity of the space around the button, so in one of the two
    // boxes, narrow or wide, the centring has to round.
    const TBoxLayout wide = Widened(l, l.Width + 101);
    EXPECT_EQ(wide.Width, l.Width + 101);
    EXPECT_EQ(wide.Height, l.Height);
    EXPECT_EQ(wide.Button.Width(), l.Button.Width());
    EXPECT_EQ(wide.Button.Top, l.Button.Top);
    EXPECT_LE(std::abs(wide.Button.Left + wide.Button.Right - wide.Width), 1);

    // Painted, the widened box is the narrow one with more face on the right of the text, the
    // button moved to the middle.
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, wide.Width, wide.Height), cairo_surface_destroy);
    {
        std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), cairo_destroy);
        // Takes the widened layout as it is; the Paint helper cannot be used here because it
        // computes its own from the text.
        PaintBox(cr.get(), wide, "Floating point division by zero.", 1, TButtonState::Focused);
    }
    cairo_surface_flush(surface.get());
    const auto* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    const auto at = [&](int x, int y) {
        return reinterpret_cast<const std::uint32_t*>(data + y * stride)[x] & 0xffffff;
    };
    const TPicture narrow = Paint("Floating point division by zero.", 1);
    // Compares only the rows above the button, which has moved, and stops short of the narrow
    // box's right margin.
    for (int y = 0; y < l.Button.Top; ++y)
        for (int x = 0; x < l.Width - 12; ++x) ASSERT_EQ(at(x, y), narrow.At(x, y)) << x << "," << y;
    EXPECT_EQ(at(wide.Width - 1, wide.Height / 2), kFace);
    EXPECT_EQ(at(wide.Button.Left, wide.Button.Top + wide.Button.Height() / 2), 0x696969u);
}

TEST(BoxPainter, TextWidthGrowsWithTheTextTheFontAndTheScale) {
    const int title = TextWidth("boxes-fixture", "Sans Bold 14", 1);
    EXPECT_GT(title, 60);
    EXPECT_EQ(TextWidth("", "Sans Bold 14", 1), 0);
    EXPECT_GT(TextWidth("boxes-fixture-longer", "Sans Bold 14", 1), title);
    EXPECT_LT(TextWidth("boxes-fixture", "Sans Bold 7", 1), title);
    // Twice the scale gives twice the width only to within a few pixels, as glyph sizes and the
    // result are rounded at each scale.
    EXPECT_NEAR(TextWidth("boxes-fixture", "Sans Bold 14", 2), 2 * title, 4);
    EXPECT_THROW(TextWidth("x", "Sans 10", 0), std::invalid_argument);
}

TEST(BoxPainter, RefusesBadScalesAndContexts) {
    // NaN needs its own case: every ordered comparison with it is false, so a check that only asks
    // whether the scale is too small or too large would let it pass.
    for (const double scale :
         {0.0, -1.0, 0.5, 17.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
        EXPECT_THROW(LayoutBox("x", scale), std::invalid_argument) << scale;
    const TBoxLayout l = LayoutBox("x", 1);
    EXPECT_THROW(PaintBox(nullptr, l, "x", 1, TButtonState::Normal), std::invalid_argument);

    // A context in an error state is reported, not drawn on.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 10, 10);
    // These are raw handles, freed at the end of the test. The checks in between must stay EXPECT,
    // because a failing ASSERT would return before the two destroy calls.
    cairo_t* cr = cairo_create(surface);
    cairo_restore(cr);  // unbalanced: CAIRO_STATUS_INVALID_RESTORE
    EXPECT_THROW(PaintBox(cr, l, "x", 1, TButtonState::Normal), std::runtime_error);
    // The context is still in its error state, so this also fixes the order of the checks: a bad
    // scale is refused as an argument before the context's status is reported.
    EXPECT_THROW(PaintBox(cr, l, "x", 0, TButtonState::Normal), std::invalid_argument);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

}  // namespace
