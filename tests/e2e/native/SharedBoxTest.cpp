// One box on every Linux backend: the X11 build's error box shows the shared painter's pixels,
// as the Wayland one does (the behaviour suite's sway row), and is classed after its program.
#include <gtest/gtest.h>

#include "Harness.h"

#include <algorithm>
#include <cstdlib>

#include "PaintedBox.h"
#include "Program.h"

namespace {

using namespace e2e;

// How far `actual` is from `expected`: -1 for sizes that differ, else the largest difference of
// one colour channel within `rect` (x, y, width, height), or, with `outside`, everywhere else.
int MaxChannelDifference(const TImage& actual, const TImage& expected, const int (&rect)[4], bool outside) {
    if (actual.Width != expected.Width || actual.Height != expected.Height || actual.Empty()) return -1;
    int most = 0;
    for (int y = 0; y < actual.Height; ++y)
        for (int x = 0; x < actual.Width; ++x) {
            const bool in = x >= rect[0] && x < rect[0] + rect[2] && y >= rect[1] && y < rect[1] + rect[3];
            if (in == outside) continue;
            for (int shift : {0, 8, 16})
                most = std::max(most, std::abs(static_cast<int>((actual.At(x, y) >> shift) & 0xff) -
                                               static_cast<int>((expected.At(x, y) >> shift) & 0xff)));
        }
    return most;
}

TEST(SharedBox, TheX11BoxShowsThePaintersPixels) {
    TXSession session;
    const std::string err = session.TempDir() + "/program.err";
    TStartedProgram program =
        session.StartProgram({BOXES_FIXTURE_EXE}, {.Env = {{"BOXES_BACKEND", "x11"}}, .StderrPath = err});
    const std::optional<Window> main = program.Main;
    session.ClickInWindow(*main, 300, 300);
    const TWaited<std::vector<Window>> raised = WaitFor(
        [&] { return session.TransientsFor(*main); }, [](const std::vector<Window>& b) { return b.size() == 1; }, 10s);
    ASSERT_TRUE(raised);
    const std::vector<Window>& boxes = raised.Last;

    EXPECT_EQ(StringProperty(session.X(), boxes[0], "WM_CLASS"), std::string("Boxesfixture\0Boxesfixture\0", 26));

    const TImage expected = PaintedBox(kFixtureMessage, 1, forms::boxpaint::TButtonState::Focused);
    TImage last;
    // The X server composites the stop sign's antialiased rim with rounding of its own, a few
    // levels apart from the image surface's; the text and everything else come out the same.
    const int icon[4] = {12, 12, 32, 32};
    const auto alike = [&](const TImage& image) {
        const int inIcon = MaxChannelDifference(image, expected, icon, false);
        return inIcon >= 0 && inIcon <= 8 && MaxChannelDifference(image, expected, icon, true) == 0;
    };
    const bool shown = session.WaitForImage(boxes[0], alike, 10s, &last);
    EXPECT_TRUE(shown) << "icon off by " << MaxChannelDifference(last, expected, icon, false) << ", the rest by "
                       << MaxChannelDifference(last, expected, icon, true) << "; " << CompareImages(last, expected)
                       << " (" << SaveForReport(last, ::testing::TempDir() + "x11-error-box.png") << ")";
}

}  // namespace
