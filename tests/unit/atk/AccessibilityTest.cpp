// What screen readers are told of the forms and the error box, read back through ATK in this
// process as the bridge reads it; and when the bridge starts at all.
#include <atk/atk.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "forms/atk/Accessibility.h"

namespace forms::atk {
namespace {

// ATK gives null for an object without a name. That becomes "", because a std::string may not be
// built from a null pointer. The caller gets a copy, so the name outlives the object.
std::string NameOf(AtkObject* object) {
    const gchar* name = atk_object_get_name(object);
    return name != nullptr ? name : "";
}

// The state set comes with a reference of its own, so it is asked first and given back after. No
// set at all counts as not having the state.
bool HasState(AtkObject* object, AtkStateType state) {
    AtkStateSet* states = atk_object_ref_state_set(object);
    const bool has = states != nullptr && atk_state_set_contains_state(states, state);
    if (states != nullptr) g_object_unref(states);
    return has;
}

// The n-th child, its reference given back at once: the tree keeps it.
AtkObject* Child(AtkObject* parent, int n) {
    // Null when there is no n-th child. The pointer is borrowed: a caller that needs the object
    // after its box or frame goes must take a reference first, as the test of OK's action does.
    AtkObject* child = atk_object_ref_accessible_child(parent, n);
    if (child != nullptr) g_object_unref(child);
    return child;
}

// The events the bridge would hear, "<signal> <source's name>" each, through the same global
// listeners it asks for.
std::vector<std::string>* gEvents = nullptr;

// An emission hook of GObject: values[0] is the object that sent the signal, and the signal's own
// arguments follow it. Returning TRUE keeps the hook installed; FALSE would remove it after the
// first event.
gboolean Listen(GSignalInvocationHint* hint, guint count, const GValue* values, gpointer) {
    if (gEvents == nullptr || count == 0) return TRUE;
    auto* source = ATK_OBJECT(g_value_get_object(&values[0]));
    std::string event = g_signal_name(hint->signal_id);
    // A state change carries the state's name and its new value, so OK gaining the focus is
    // recorded as "state-change:focused+ OK", and losing it would end in "focused-".
    if (event == "state-change" && count >= 3) {
        event += std::string(":") + g_value_get_string(&values[1]) + (g_value_get_boolean(&values[2]) ? "+" : "-");
    }
    gEvents->push_back(event + " " + NameOf(source));
    return TRUE;
}

// Each test gets its own tree and its own event list. Frames and boxes are locals of the test
// bodies, so they are gone before TearDown runs and before the members their callbacks read are
// destroyed.
class AccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        accessibility_ = TAccessibility::Detached();
        accessibility_->SetApplicationName("Boxes");
        for (const char* type : {"Atk:AtkWindow:create", "Atk:AtkWindow:destroy", "Atk:AtkWindow:activate",
                                 "Atk:AtkWindow:deactivate", "Atk:AtkObject:state-change"}) {
            const guint id = atk_add_global_event_listener(Listen, type);
            // Id 0 means that the listener was not installed. TearDown runs even after this
            // failure and removes the ones already in the list.
            ASSERT_NE(id, 0u) << type;
            listeners_.push_back(id);
        }
        // Set last, so recording starts once the listeners are in place.
        gEvents = &events_;
    }
    void TearDown() override {
        // The pointer goes first: an event sent from here on is dropped by Listen instead of being
        // written into a vector about to be destroyed.
        gEvents = nullptr;
        // The listeners belong to the process, not to the fixture. One left behind would record
        // each event of the next test a second time.
        for (const guint id : listeners_) atk_remove_global_event_listener(id);
    }

    std::unique_ptr<TAccessibleFrame> AddForm() {
        // The callback reads geometry_ at the time it is called, so a test can move the window or
        // take it away after the frame was added.
        return accessibility_->AddFrame("Form1", {{{0, 0, 250, 200}, true}}, [this] { return geometry_; });
    }
    // The box's children come out as icon, label and OK. Rectangles are left, top, right, bottom;
    // the last one, {120, 60, 195, 83}, is read back as OK's extents.
    std::unique_ptr<TAccessibleAlert> ShowAlert(TAccessibleFrame* owner) {
        return accessibility_->ShowAlert(
            owner, "Boxes", "Floating point division by zero.",
            {{10, 10, 42, 42}, {52, 18, 260, 34}, {120, 60, 195, 83}},
            [] {
                // A size without a position: the two empty values stand where geometry_ has its
                // left and top.
                return std::optional<TWindowGeometry>(TWindowGeometry{300, 100, std::nullopt, std::nullopt});
            },
            [this] { ++presses_; });
    }
    bool Heard(const std::string& event) const {
        return std::find(events_.begin(), events_.end(), event) != events_.end();
    }
    // The index of the first match. An event that was not heard gives events_.size(), which
    // compares as later than the recorded ones, so Where alone cannot tell a missing event from a
    // late one.
    std::size_t Where(const std::string& event) const {
        return static_cast<std::size_t>(std::find(events_.begin(), events_.end(), event) - events_.begin());
    }

    std::unique_ptr<TAccessibility> accessibility_;
    // Width and height come first, then left and top: ATK reports this as 40, 60, 250, 200. An
    // empty value stands for a window the system does not know.
    std::optional<TWindowGeometry> geometry_ = TWindowGeometry{250, 200, 40, 60};
    std::vector<guint> listeners_;
    std::vector<std::string> events_;
    int presses_ = 0;
};

TEST_F(AccessibilityTest, TheApplicationHoldsAFrameWithItsPaintBox) {
    AtkObject* root = atk_get_root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(NameOf(root), "Boxes");
    EXPECT_EQ(atk_object_get_role(root), ATK_ROLE_APPLICATION);
    EXPECT_EQ(atk_object_get_n_accessible_children(root), 0);

    const std::unique_ptr<TAccessibleFrame> form = AddForm();
    ASSERT_EQ(atk_object_get_n_accessible_children(root), 1);
    AtkObject* frame = Child(root, 0);
    EXPECT_EQ(NameOf(frame), "Form1");
    EXPECT_EQ(atk_object_get_role(frame), ATK_ROLE_FRAME);
    EXPECT_EQ(atk_object_get_parent(frame), root);
    EXPECT_EQ(atk_object_get_index_in_parent(frame), 0);
    ASSERT_EQ(atk_object_get_n_accessible_children(frame), 1);
    AtkObject* area = Child(frame, 0);
    EXPECT_EQ(atk_object_get_role(area), ATK_ROLE_DRAWING_AREA);
    // Indexes past the end and below zero give null, so there is no reference to give back here.
    EXPECT_EQ(atk_object_ref_accessible_child(frame, 1), nullptr);
    EXPECT_EQ(atk_object_ref_accessible_child(frame, -1), nullptr);

    // Where the window system says the window is; the paint box fills its client area.
    gint x = 0, y = 0, width = 0, height = 0;
    atk_component_get_extents(ATK_COMPONENT(frame), &x, &y, &width, &height, ATK_XY_SCREEN);
    EXPECT_EQ((std::vector<gint>{x, y, width, height}), (std::vector<gint>{40, 60, 250, 200}));
    // Relative to the window, the paint box starts at 0, 0; the window's own place at 40, 60 does
    // not enter into it.
    atk_component_get_extents(ATK_COMPONENT(area), &x, &y, &width, &height, ATK_XY_WINDOW);
    EXPECT_EQ((std::vector<gint>{x, y, width, height}), (std::vector<gint>{0, 0, 250, 200}));

    // Shown and active as the window system tells it.
    EXPECT_FALSE(HasState(frame, ATK_STATE_SHOWING));
    form->SetShown(true);
    form->SetActive(true);
    EXPECT_TRUE(HasState(frame, ATK_STATE_SHOWING));
    EXPECT_TRUE(HasState(frame, ATK_STATE_ACTIVE));
    EXPECT_TRUE(Heard("activate Form1"));
    form->SetActive(false);
    EXPECT_FALSE(HasState(frame, ATK_STATE_ACTIVE));
    EXPECT_TRUE(Heard("deactivate Form1"));
}

TEST_F(AccessibilityTest, AWindowTheSystemNoLongerKnowsHasNoExtents) {
    const std::unique_ptr<TAccessibleFrame> form = AddForm();
    AtkObject* frame = Child(atk_get_root(), 0);
    // Emptied after the frame was added, so the extents below show that the geometry is asked for
    // anew and not kept from before.
    geometry_.reset();
    // Sevens, so that outputs left untouched could not pass for the -1 that is expected.
    gint x = 7, y = 7, width = 7, height = 7;
    atk_component_get_extents(ATK_COMPONENT(frame), &x, &y, &width, &height, ATK_XY_SCREEN);
    EXPECT_EQ((std::vector<gint>{x, y, width, height}), (std::vector<gint>{-1, -1, -1, -1}));
}

TEST_F(AccessibilityTest, TheErrorBoxIsAModalAlertReadWholeWithOkFocused) {
    const std::unique_ptr<TAccessibleFrame> form = AddForm();
    form->SetShown(true);
    form->SetActive(true);
    // Drops the events of showing the frame, which leaves those that the box causes.
    events_.clear();
    const std::unique_ptr<TAccessibleAlert> box = ShowAlert(form.get());

    AtkObject* root = atk_get_root();
    // The box is a second child of the application, next to the frame that owns it and not beneath
    // it.
    ASSERT_EQ(atk_object_get_n_accessible_children(root), 2);
    AtkObject* alert = Child(root, 1);
    EXPECT_EQ(NameOf(alert), "Boxes");
    EXPECT_EQ(atk_object_get_role(alert), ATK_ROLE_ALERT);
    EXPECT_TRUE(HasState(alert, ATK_STATE_MODAL));
    EXPECT_TRUE(HasState(alert, ATK_STATE_ACTIVE));
    // Nobody called SetActive(false) on the frame: showing the box over it is enough to take the
    // state away.
    EXPECT_FALSE(HasState(Child(root, 0), ATK_STATE_ACTIVE)) << "the blocked frame stays active";

    ASSERT_EQ(atk_object_get_n_accessible_children(alert), 3);
    AtkObject* icon = Child(alert, 0);
    AtkObject* label = Child(alert, 1);
    AtkObject* ok = Child(alert, 2);
    EXPECT_EQ(atk_object_get_role(icon), ATK_ROLE_ICON);
    EXPECT_EQ(NameOf(icon), "Error");
    EXPECT_EQ(atk_object_get_role(label), ATK_ROLE_LABEL);
    ASSERT_TRUE(ATK_IS_TEXT(label));
    // An end offset of -1 reads to the end of the text. The string is a new allocation that the
    // caller has to free.
    gchar* text = atk_text_get_text(ATK_TEXT(label), 0, -1);
    EXPECT_STREQ(text, "Floating point division by zero.");
    g_free(text);
    EXPECT_EQ(atk_text_get_character_count(ATK_TEXT(label)), 32);
    EXPECT_EQ(atk_object_get_role(ok), ATK_ROLE_PUSH_BUTTON);
    EXPECT_EQ(NameOf(ok), "OK");
    EXPECT_TRUE(HasState(ok, ATK_STATE_FOCUSED));
    gint x = 0, y = 0, width = 0, height = 0;
    atk_component_get_extents(ATK_COMPONENT(ok), &x, &y, &width, &height, ATK_XY_WINDOW);
    // Width and height follow from the rectangle given to ShowAlert: 195 - 120 = 75 and 83 - 60 =
    // 23.
    EXPECT_EQ((std::vector<gint>{x, y, width, height}), (std::vector<gint>{120, 60, 75, 23}));

    // As a desktop's dialogs tell it, in this order.
    const std::vector<std::string> order = {"create Boxes", "deactivate Form1", "activate Boxes",
                                            "state-change:focused+ OK"};
    for (std::size_t i = 0; i < order.size(); ++i) {
        // Each event has to be present before its index means anything. Other events may lie
        // between two of these; just the relative order counts.
        ASSERT_TRUE(Heard(order[i])) << order[i] << " in " << testing::PrintToString(events_);
        if (i > 0) {
            EXPECT_LT(Where(order[i - 1]), Where(order[i])) << order[i];
        }
    }
}

TEST_F(AccessibilityTest, OksOneActionPressesItAndTheFrameIsActiveAgainOnceTheBoxGoes) {
    const std::unique_ptr<TAccessibleFrame> form = AddForm();
    form->SetShown(true);
    form->SetActive(true);
    std::unique_ptr<TAccessibleAlert> box = ShowAlert(form.get());
    AtkObject* ok = Child(Child(atk_get_root(), 1), 2);
    ASSERT_TRUE(ATK_IS_ACTION(ok));
    ASSERT_EQ(atk_action_get_n_actions(ATK_ACTION(ok)), 1);
    EXPECT_STREQ(atk_action_get_name(ATK_ACTION(ok), 0), "click");
    // One past the single action: it has no name, doing it reports failure, and the press callback
    // is not run.
    EXPECT_EQ(atk_action_get_name(ATK_ACTION(ok), 1), nullptr);
    EXPECT_FALSE(atk_action_do_action(ATK_ACTION(ok), 1));
    EXPECT_EQ(presses_, 0);
    EXPECT_TRUE(atk_action_do_action(ATK_ACTION(ok), 0));
    EXPECT_EQ(presses_, 1);

    // A screen reader may hold on to the box's objects after it went: they are defunct then,
    // and pressing OK does nothing more.
    g_object_ref(ok);
    events_.clear();
    // Takes the box out of the tree. The reference taken above keeps the button's memory valid, so
    // the calls below reach a defunct object and not a freed one.
    box.reset();
    EXPECT_TRUE(HasState(ok, ATK_STATE_DEFUNCT));
    EXPECT_FALSE(atk_action_do_action(ATK_ACTION(ok), 0));
    EXPECT_EQ(presses_, 1);
    EXPECT_EQ(atk_object_get_parent(ok), nullptr);
    g_object_unref(ok);

    EXPECT_EQ(atk_object_get_n_accessible_children(atk_get_root()), 1);
    // The system had not made the frame inactive in the meantime, so it gets back the state that
    // the box took from it.
    EXPECT_TRUE(HasState(Child(atk_get_root(), 0), ATK_STATE_ACTIVE));
    EXPECT_TRUE(Heard("destroy Boxes"));
    EXPECT_LT(Where("destroy Boxes"), Where("activate Form1")) << testing::PrintToString(events_);
}

// The frame already reads as inactive while the box is up, so SetActive(false) shows no difference
// then. It decides what the frame returns to when the box goes: the last state the system told,
// not the one from when the box was shown.
TEST_F(AccessibilityTest, ABoxOverAFrameTheSystemMadeInactiveLeavesItInactive) {
    const std::unique_ptr<TAccessibleFrame> form = AddForm();
    form->SetShown(true);
    form->SetActive(true);
    std::unique_ptr<TAccessibleAlert> box = ShowAlert(form.get());
    form->SetActive(false);  // the compositor gave the activation to the box
    box.reset();
    EXPECT_FALSE(HasState(Child(atk_get_root(), 0), ATK_STATE_ACTIVE));
    form->SetActive(true);
    EXPECT_TRUE(HasState(Child(atk_get_root(), 0), ATK_STATE_ACTIVE));
}

TEST_F(AccessibilityTest, NamesAreValidUtf8WhateverTheCaption) {
    // The bytes ff and fe occur nowhere in valid UTF-8. The literal is split because a hex escape
    // takes all hex digits that follow, and "\xfe1" would swallow the 1.
    const std::unique_ptr<TAccessibleFrame> form = accessibility_->AddFrame(
        "Form\xff\xfe"
        "1",
        {}, [] { return std::optional<TWindowGeometry>(); });
    AtkObject* frame = Child(atk_get_root(), 0);
    const std::string name = NameOf(frame);
    EXPECT_TRUE(g_utf8_validate(name.c_str(), -1, nullptr)) << name;
    // Just the valid ends of the caption are compared; what takes the place of the two bad bytes
    // is left open.
    EXPECT_EQ(name.substr(0, 4), "Form");
    EXPECT_EQ(name.back(), '1');
    EXPECT_EQ(atk_object_get_n_accessible_children(frame), 0);
}

// The environment of one case, put back after it.
class TScopedEnv {
public:
    // A null value removes the variable, while "" sets it to nothing. The old value is copied
    // before the change, since the pointer from getenv may not survive it.
    TScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~TScopedEnv() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    // A copy would put the old value back a second time, at the end of its own scope.
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    std::string name_;
    // Empty if the variable was not set, so that the destructor removes it rather than leaving it
    // set to "".
    std::optional<std::string> old_;
};

// One environment and the answer expected from it. A null field leaves its variable unset, which
// is a different case from "". What also becomes part of the test's name, so it must be unique and
// made of letters and digits.
struct TBusCase {
    const char* What;
    const char* NoAtBridge;
    const char* SessionBus;
    const char* AtSpiBus;
    const char* Why;  // how the reason begins; "" for a bridge that starts
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const TBusCase& c, std::ostream* out) {
    *out << c.What;
}

class BridgeGateTest : public ::testing::TestWithParam<TBusCase> {};

TEST_P(BridgeGateTest, StartsOnlyWhereABusIsThereAndNothingIsStartedForIt) {
    const TBusCase& c = GetParam();
    // A runtime folder without the user's bus in it.
    const std::filesystem::path runtime =
        std::filesystem::temp_directory_path() / ("boxes-atk-" + std::to_string(getpid()));
    // The process id in the name keeps test processes running side by side out of each other's
    // folder.
    std::filesystem::create_directories(runtime);
    {
        // These four replace whatever the desktop running the tests has set, so the result does
        // not depend on it. They are put back at the end of the inner block, before the folder is
        // removed.
        const TScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.c_str());
        const TScopedEnv noBridge("NO_AT_BRIDGE", c.NoAtBridge);
        const TScopedEnv session("DBUS_SESSION_BUS_ADDRESS", c.SessionBus);
        const TScopedEnv atSpi("AT_SPI_BUS_ADDRESS", c.AtSpiBus);
        const std::string why = WhyNoBridge();
        if (*c.Why == '\0') {
            EXPECT_EQ(why, "");
        } else {
            // rfind with position 0 can match at the start alone, so this asks whether the reason
            // begins with Why; the rest of its wording is free.
            EXPECT_EQ(why.rfind(c.Why, 0), 0u) << why;
            EXPECT_EQ(TAccessibility::Connect(), nullptr);
        }
    }
    std::filesystem::remove_all(runtime);
}

// TurnedOff has both addresses set, yet NO_AT_BRIDGE decides. In SilentBus the autolaunch entry
// after the dead socket does not help. NamedAccessibilityBus shows that "0" does not turn the
// bridge off, and that a named accessibility bus is enough without a session bus, even though
// nothing exists at its path.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeGateTest,
    ::testing::Values(TBusCase{"TurnedOff", "1", "unix:path=/nonexistent/bus", "unix:path=/nonexistent/a11y",
                               "NO_AT_BRIDGE is 1"},
                      TBusCase{"NoSessionBus", nullptr, nullptr, nullptr, "there is no session bus"},
                      TBusCase{"EmptyAddress", nullptr, "", nullptr, "there is no session bus"},
                      TBusCase{"OnlyAutolaunch", nullptr, "autolaunch:", nullptr, "there is no session bus"},
                      TBusCase{"NotAnAddress", nullptr, "no colon here", nullptr, "there is no session bus"},
                      TBusCase{"SilentBus", nullptr, "unix:path=/nonexistent/bus;autolaunch:", nullptr,
                               "the session bus does not answer"},
                      TBusCase{"NamedAccessibilityBus", "0", nullptr, "unix:path=/nonexistent/a11y", ""}),
    [](const ::testing::TestParamInfo<TBusCase>& info) { return std::string(info.param.What); });

}  // namespace
}  // namespace forms::atk
