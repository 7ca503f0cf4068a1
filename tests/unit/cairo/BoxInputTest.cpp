// The error box's button and keys, as every backend that draws the box feeds them: sequences of
// translated events, and what the box does after each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/cairo/BoxInput.h"

namespace {

using forms::TMouseButton;
using forms::boxpaint::TBoxInput;
using forms::boxpaint::TButtonState;

// The OK button of the box: x 50..124, y 60..82.
constexpr forms::TRect kButton{50, 60, 125, 83};

// One step of a sequence: what happened, and what is expected right after it.
struct TStep {
    // Selects the TBoxInput call that the step makes. Cancel and Close ignore the coordinates and
    // the button, and Key reads only X.
    enum { Press, Motion, Release, Cancel, Key, Close } Kind;
    std::int32_t X = 0, Y = 0;  // or the keysym
    TMouseButton Button = TMouseButton::mbLeft;
    // The expected return value of Press, Motion, Release or CancelPress. Key and Close give no
    // value to compare, so their steps must leave this false.
    bool Repaint = false;
    // The defaults describe a box at rest, so a short step such as {Key, 'a'} expects that nothing
    // changed.
    TButtonState State = TButtonState::Focused;
    bool Done = false;
};

// The events fed to one box, in order. What is also turned into the test's name, so it must stay
// unique once spaces and punctuation are gone.
struct TSequence {
    const char* What;
    std::vector<TStep> Steps;
};

// GoogleTest finds this by argument-dependent lookup and prints the title instead of the raw bytes
// of the struct.
void PrintTo(const TSequence& sequence, std::ostream* out) {
    *out << sequence.What;
}

class BoxInput : public ::testing::TestWithParam<TSequence> {};

// One TBoxInput lives through the whole sequence, so each step is judged on the state that the
// earlier ones left. The checks are EXPECT and not ASSERT: a wrong step is reported by its number,
// counted from 0, and the rest still run.
TEST_P(BoxInput, PressDragReleaseAndKeysDoWhatAPushButtonDoes) {
    TBoxInput input(kButton);
    int step = 0;
    for (const TStep& s : GetParam().Steps) {
        bool repaint = false;
        switch (s.Kind) {
            case TStep::Press:
                repaint = input.Press(s.Button, s.X, s.Y);
                break;
            case TStep::Motion:
                repaint = input.Motion(s.X, s.Y);
                break;
            case TStep::Release:
                repaint = input.Release(s.Button, s.X, s.Y);
                break;
            case TStep::Cancel:
                repaint = input.CancelPress();
                break;
            case TStep::Key:
                // X is signed because it usually holds a coordinate; the keysym is converted back
                // to unsigned here.
                input.Key(static_cast<std::uint32_t>(s.X));
                break;
            case TStep::Close:
                input.Close();
                break;
        }
        EXPECT_EQ(repaint, s.Repaint) << "step " << step;
        EXPECT_EQ(input.ButtonState(), s.State) << "step " << step;
        EXPECT_EQ(input.Done(), s.Done) << "step " << step;
        ++step;
    }
}

constexpr auto kPressed = TButtonState::Pressed;
constexpr auto kFocused = TButtonState::Focused;

// Steps list Kind, X, Y, Button, Repaint, State, Done, and what is left out takes its default. The
// right and bottom edges of kButton are exclusive: 124, 82 is the last pixel that still counts as
// on the button, while x 125 or y 83 is off it. A motion asks for a repaint only when it crosses
// that edge during a left press. The release that dismisses expects no repaint, but a release off
// the button does, even though the state was Focused already.
INSTANTIATE_TEST_SUITE_P(
    Sequences, BoxInput,
    ::testing::Values(TSequence{"a click on OK dismisses",
                                {{TStep::Press, 50, 60, TMouseButton::mbLeft, true, kPressed},
                                 {TStep::Release, 124, 82, TMouseButton::mbLeft, false, kFocused, true}}},
                      TSequence{"dragged off and back on, the button follows and the release counts",
                                {{TStep::Press, 60, 70, TMouseButton::mbLeft, true, kPressed},
                                 {TStep::Motion, 61, 70, TMouseButton::mbLeft, false, kPressed},
                                 {TStep::Motion, 125, 70, TMouseButton::mbLeft, true, kFocused},
                                 {TStep::Motion, 200, 10, TMouseButton::mbLeft, false, kFocused},
                                 {TStep::Motion, 124, 82, TMouseButton::mbLeft, true, kPressed},
                                 {TStep::Release, 124, 82, TMouseButton::mbLeft, false, kFocused, true}}},
                      TSequence{"released off the button, nothing is dismissed and it comes up",
                                {{TStep::Press, 60, 70, TMouseButton::mbLeft, true, kPressed},
                                 {TStep::Motion, 60, 83, TMouseButton::mbLeft, true, kFocused},
                                 {TStep::Release, 60, 83, TMouseButton::mbLeft, true, kFocused},
                                 {TStep::Motion, 60, 70, TMouseButton::mbLeft, false, kFocused}}},
                      TSequence{"a press beside the button or with another button arms nothing",
                                {{TStep::Press, 49, 70, TMouseButton::mbLeft, false, kFocused},
                                 {TStep::Release, 60, 70, TMouseButton::mbLeft, false, kFocused},
                                 {TStep::Press, 60, 70, TMouseButton::mbRight, false, kFocused},
                                 {TStep::Release, 60, 70, TMouseButton::mbRight, false, kFocused},
                                 {TStep::Motion, 60, 70, TMouseButton::mbLeft, false, kFocused}}},
                      TSequence{"another button's release does not end the left press",
                                {{TStep::Press, 60, 70, TMouseButton::mbLeft, true, kPressed},
                                 {TStep::Release, 60, 70, TMouseButton::mbMiddle, false, kPressed},
                                 {TStep::Release, 60, 70, TMouseButton::mbLeft, false, kFocused, true}}},
                      TSequence{"a press taken away dismisses nothing",
                                {{TStep::Press, 60, 70, TMouseButton::mbLeft, true, kPressed},
                                 {TStep::Cancel, 0, 0, TMouseButton::mbLeft, true, kFocused},
                                 {TStep::Cancel, 0, 0, TMouseButton::mbLeft, false, kFocused},
                                 {TStep::Release, 60, 70, TMouseButton::mbLeft, false, kFocused}}},
                      TSequence{"other keys do nothing, Return dismisses",
                                {{TStep::Key, 'a'}, {TStep::Key, 0xff0d, 0, {}, false, kFocused, true}}},
                      TSequence{"keypad Enter dismisses", {{TStep::Key, 0xff8d, 0, {}, false, kFocused, true}}},
                      TSequence{"Escape dismisses", {{TStep::Key, 0xff1b, 0, {}, false, kFocused, true}}},
                      TSequence{"Space dismisses, even mid-press",
                                {{TStep::Press, 60, 70, TMouseButton::mbLeft, true, kPressed},
                                 {TStep::Key, ' ', 0, {}, false, kPressed, true}}},
                      TSequence{"the close button dismisses",
                                {{TStep::Key, 0xff09}, {TStep::Close, 0, 0, {}, false, kFocused, true}}}),
    [](const ::testing::TestParamInfo<TSequence>& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so the
        // title is joined into capitalised words: "a click on OK dismisses" becomes
        // AClickOnOKDismisses.
        std::string name;
        bool upper = true;
        for (const char c : std::string(info.param.What)) {
            if (c == ' ' || c == ',') {
                upper = true;
                continue;
            }
            // Other punctuation is dropped without starting a new word, so "button's" gives
            // Buttons and "mid-press" gives Midpress. The cast is needed because isalnum and
            // toupper are undefined for negative char values.
            if (!std::isalnum(static_cast<unsigned char>(c))) continue;
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        }
        return name;
    });

}  // namespace
