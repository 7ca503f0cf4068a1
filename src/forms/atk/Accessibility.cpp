// The tree of ATK objects, atk-bridge started on it, and the toolkit's side of ATK (AtkUtil):
// the root, and the global event listeners through which the bridge hears what the objects say.
//
// Each object of the tree is a C++ node with a GObject view. The view is what the bridge and the
// screen readers hold, possibly longer than the node lives: a node that goes clears its view's
// pointer, and the view answers as a defunct object from then on.
#include "Accessibility.h"

#include <atk-bridge.h>
#include <atk/atk.h>
#include <dbus/dbus.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "../Posix.h"

namespace forms::atk {

enum class TKind { Application, Window, Widget, Button, Label, Image };

class TNode {
public:
    TNode(TKind kind, AtkRole role, const std::string& name);
    ~TNode();
    TNode(const TNode&) = delete;
    TNode& operator=(const TNode&) = delete;

    AtkObject* Object() const { return object_; }
    TKind Kind() const { return kind_; }
    TNode* Parent() const { return parent_; }
    const std::vector<TNode*>& Children() const { return children_; }
    // Adds `child` last, or takes it out again; the views are told.
    void Adopt(TNode& child);
    void Release(TNode& child);
    int IndexOf(const TNode& child) const;
    // The window the node is in (itself for a window); null for the application.
    const TNode* Window() const;
    // Tells the views' listeners that `state` changed, when it did.
    void SetState(AtkStateType state, bool& field, bool value);
    // A signal of the view's: "create", "activate", "deactivate", "destroy" for a window.
    void Emit(const char* signal) const;

    // What the views answer.
    std::string Text;             // a label's
    TRect Bounds;                 // in its window's client coordinates
    bool FillsWindow = false;     // ... or the whole client area, whatever its size
    TGeometrySource Geometry;     // a window's
    std::function<void()> Press;  // a button's action
    bool Shown = false;           // a window's: mapped
    bool SystemActive = false;    // a window's: what the window system says
    bool Blocked = false;         // a frame's: an alert over it
    bool Active = false;          // a window's: what the views say (active and not blocked)
    bool Focused = false;         // a button's
    bool Modal = false;           // a window's

private:
    const TKind kind_;
    AtkObject* object_ = nullptr;
    TNode* parent_ = nullptr;
    std::vector<TNode*> children_;  // owned by whoever made them
};

// The tree of the process: one at a time, found by ATK through the toolkit's AtkUtil.
class TTree {
public:
    TTree();
    ~TTree();
    TNode& Root() { return root_; }
    // Recomputes a window's active state from what the system says and what blocks it.
    static void UpdateActive(TNode& window);
    // Takes a window out with everything in it, its parts first.
    void Remove(TNode& window);

    std::vector<std::unique_ptr<TNode>> Nodes;  // everything below the root

private:
    TNode root_;
};

}  // namespace forms::atk

// The GObject views. One base type for what every object answers, one type per set of
// interfaces, so that a screen reader finds on each object only what it has.
extern "C" {
typedef struct {
    AtkObject Parent;
    forms::atk::TNode* Node;
} BoxesAccessible;
typedef struct {
    AtkObjectClass Parent;
} BoxesAccessibleClass;

typedef struct {
    BoxesAccessible Parent;
} BoxesWidget;
typedef struct {
    BoxesAccessibleClass Parent;
} BoxesWidgetClass;

typedef struct {
    BoxesWidget Parent;
} BoxesWindow;
typedef struct {
    BoxesWidgetClass Parent;
} BoxesWindowClass;
typedef BoxesWindow BoxesButton;
typedef BoxesWindowClass BoxesButtonClass;
typedef BoxesWindow BoxesLabel;
typedef BoxesWindowClass BoxesLabelClass;
typedef BoxesWindow BoxesImage;
typedef BoxesWindowClass BoxesImageClass;
}

namespace {

using forms::TRect;
using forms::atk::TKind;
using forms::atk::TNode;

forms::atk::TTree* gTree = nullptr;

TNode* NodeOf(gpointer object);

// AtkObject: children, index, states.
gint GetNChildren(AtkObject* object) {
    const TNode* node = NodeOf(object);
    return node == nullptr ? 0 : static_cast<gint>(node->Children().size());
}

AtkObject* RefChild(AtkObject* object, gint index) {
    const TNode* node = NodeOf(object);
    if (node == nullptr || index < 0 || static_cast<std::size_t>(index) >= node->Children().size()) return nullptr;
    return ATK_OBJECT(g_object_ref(node->Children()[static_cast<std::size_t>(index)]->Object()));
}

gint GetIndexInParent(AtkObject* object) {
    const TNode* node = NodeOf(object);
    if (node == nullptr || node->Parent() == nullptr) return -1;
    return node->Parent()->IndexOf(*node);
}

// The view's own states, on top of what ATK starts from.
AtkStateSet* RefStateSet(AtkObject* object);

// AtkComponent: where things are.
void GetExtents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height, AtkCoordType coords) {
    gint ignored = 0;
    for (gint* out : {x, y, width, height}) (out != nullptr ? *out : ignored) = -1;
    const TNode* node = NodeOf(component);
    if (node == nullptr || node->Kind() == TKind::Application) return;
    const TNode* window = node->Window();
    if (window == nullptr || !window->Geometry) return;
    const std::optional<forms::atk::TWindowGeometry> geometry = window->Geometry();
    if (!geometry) return;
    const TRect whole{0, 0, geometry->Width, geometry->Height};
    const TRect rect = node == window || node->FillsWindow ? whole : node->Bounds;
    if (width != nullptr) *width = rect.Width();
    if (height != nullptr) *height = rect.Height();
    // A window's parent is the application, whose place is the screen's.
    if (coords == ATK_XY_WINDOW || (coords == ATK_XY_PARENT && node != window)) {
        if (x != nullptr) *x = rect.Left;
        if (y != nullptr) *y = rect.Top;
    } else if (geometry->ScreenX && geometry->ScreenY) {
        if (x != nullptr) *x = *geometry->ScreenX + rect.Left;
        if (y != nullptr) *y = *geometry->ScreenY + rect.Top;
    }
}

AtkLayer GetLayer(AtkComponent* component) {
    const TNode* node = NodeOf(component);
    return node != nullptr && node->Kind() == TKind::Window ? ATK_LAYER_WINDOW : ATK_LAYER_WIDGET;
}

void InitComponent(AtkComponentIface* iface) {
    iface->get_extents = GetExtents;
    iface->get_layer = GetLayer;
}

void InitWindow(AtkWindowIface*) {}

// AtkAction: a button's one action.
gint GetNActions(AtkAction* action) {
    const TNode* node = NodeOf(action);
    return node != nullptr && node->Press ? 1 : 0;
}

gboolean DoAction(AtkAction* action, gint index) {
    const TNode* node = NodeOf(action);
    if (node == nullptr || index != 0 || !node->Press) return FALSE;
    // What a click on the button does; the loop that shows the box sees it when this returns.
    node->Press();
    return TRUE;
}

const gchar* GetActionName(AtkAction* action, gint index) {
    return index == 0 && GetNActions(action) == 1 ? "click" : nullptr;
}

const gchar* GetActionLocalizedName(AtkAction* action, gint index) {
    return index == 0 && GetNActions(action) == 1 ? "Click" : nullptr;
}

const gchar* GetActionKeybinding(AtkAction* action, gint index) {
    // The key that does the same while the box has the keyboard.
    return index == 0 && GetNActions(action) == 1 ? "Return" : nullptr;
}

void InitAction(AtkActionIface* iface) {
    iface->get_n_actions = GetNActions;
    iface->do_action = DoAction;
    iface->get_name = GetActionName;
    iface->get_localized_name = GetActionLocalizedName;
    iface->get_keybinding = GetActionKeybinding;
}

// AtkText: a label's text, counted in characters.
const std::string& TextOf(AtkText* text) {
    static const std::string kNone;
    const TNode* node = NodeOf(text);
    return node == nullptr ? kNone : node->Text;
}

glong CharacterCount(const std::string& text) {
    return g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size()));
}

gchar* Slice(const std::string& text, glong start, glong end) {
    const glong count = CharacterCount(text);
    end = end < 0 || end > count ? count : end;
    start = std::clamp<glong>(start, 0, end);
    const gchar* from = g_utf8_offset_to_pointer(text.c_str(), start);
    const gchar* to = g_utf8_offset_to_pointer(text.c_str(), end);
    return g_strndup(from, static_cast<gsize>(to - from));
}

gchar* GetText(AtkText* text, gint start, gint end) {
    return Slice(TextOf(text), start, end);
}

gint GetCharacterCount(AtkText* text) {
    return static_cast<gint>(CharacterCount(TextOf(text)));
}

gunichar GetCharacterAtOffset(AtkText* text, gint offset) {
    const std::string& value = TextOf(text);
    if (offset < 0 || offset >= CharacterCount(value)) return 0;
    return g_utf8_get_char(g_utf8_offset_to_pointer(value.c_str(), offset));
}

// The character, word or line at `offset` (a word: the run of non-blanks around it; a label's
// sentences and paragraphs are its lines).
gchar* GetStringAtOffset(AtkText* text, gint offset, AtkTextGranularity granularity, gint* startOffset,
                         gint* endOffset) {
    const std::string& value = TextOf(text);
    const glong count = CharacterCount(value);
    gint ignored = 0;
    gint& start = startOffset != nullptr ? *startOffset : ignored;
    gint& end = endOffset != nullptr ? *endOffset : ignored;
    if (offset < 0 || offset > count) {
        start = end = -1;
        return nullptr;
    }
    std::vector<gunichar> characters;
    for (const gchar* p = value.c_str(); *p != '\0'; p = g_utf8_next_char(p)) characters.push_back(g_utf8_get_char(p));
    const auto separates = [&](glong at) {
        const gunichar c = characters[static_cast<std::size_t>(at)];
        return granularity == ATK_TEXT_GRANULARITY_WORD ? g_unichar_isspace(c) != 0 : c == '\n';
    };
    glong from = offset;
    glong to = offset;
    if (granularity == ATK_TEXT_GRANULARITY_CHAR) {
        to = std::min(count, from + 1);
    } else {
        while (from > 0 && !separates(from - 1)) --from;
        while (to < count && !separates(to)) ++to;
    }
    start = static_cast<gint>(from);
    end = static_cast<gint>(to);
    return Slice(value, from, to);
}

gchar* GetTextAtOffset(AtkText* text, gint offset, AtkTextBoundary boundary, gint* startOffset, gint* endOffset) {
    AtkTextGranularity granularity = ATK_TEXT_GRANULARITY_LINE;
    if (boundary == ATK_TEXT_BOUNDARY_CHAR)
        granularity = ATK_TEXT_GRANULARITY_CHAR;
    else if (boundary == ATK_TEXT_BOUNDARY_WORD_START || boundary == ATK_TEXT_BOUNDARY_WORD_END)
        granularity = ATK_TEXT_GRANULARITY_WORD;
    return GetStringAtOffset(text, offset, granularity, startOffset, endOffset);
}

gint GetCaretOffset(AtkText*) {
    return -1;  // a label has no caret
}

void InitText(AtkTextIface* iface) {
    iface->get_text = GetText;
    iface->get_character_count = GetCharacterCount;
    iface->get_character_at_offset = GetCharacterAtOffset;
    iface->get_string_at_offset = GetStringAtOffset;
    iface->get_text_at_offset = GetTextAtOffset;
    iface->get_caret_offset = GetCaretOffset;
}

// AtkImage: the stop icon, described by its name.
const gchar* GetImageDescription(AtkImage* image) {
    const TNode* node = NodeOf(image);
    return node == nullptr ? nullptr : atk_object_get_name(node->Object());
}

void GetImageSize(AtkImage* image, gint* width, gint* height) {
    GetExtents(ATK_COMPONENT(image), nullptr, nullptr, width, height, ATK_XY_WINDOW);
}

void GetImagePosition(AtkImage* image, gint* x, gint* y, AtkCoordType coords) {
    GetExtents(ATK_COMPONENT(image), x, y, nullptr, nullptr, coords);
}

void InitImage(AtkImageIface* iface) {
    iface->get_image_description = GetImageDescription;
    iface->get_image_size = GetImageSize;
    iface->get_image_position = GetImagePosition;
}

}  // namespace

extern "C" {
G_DEFINE_TYPE(BoxesAccessible, boxes_accessible, ATK_TYPE_OBJECT)
G_DEFINE_TYPE_WITH_CODE(BoxesWidget, boxes_widget, boxes_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, InitComponent))
G_DEFINE_TYPE_WITH_CODE(BoxesWindow, boxes_window, boxes_widget_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_WINDOW, InitWindow))
G_DEFINE_TYPE_WITH_CODE(BoxesButton, boxes_button, boxes_widget_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, InitAction))
G_DEFINE_TYPE_WITH_CODE(BoxesLabel, boxes_label, boxes_widget_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, InitText))
G_DEFINE_TYPE_WITH_CODE(BoxesImage, boxes_image, boxes_widget_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_IMAGE, InitImage))

static void boxes_accessible_init(BoxesAccessible* self) {
    self->Node = nullptr;
}
static void boxes_accessible_class_init(BoxesAccessibleClass* klass) {
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_n_children = GetNChildren;
    atk->ref_child = RefChild;
    atk->get_index_in_parent = GetIndexInParent;
    atk->ref_state_set = RefStateSet;
}
static void boxes_widget_init(BoxesWidget*) {}
static void boxes_widget_class_init(BoxesWidgetClass*) {}
static void boxes_window_init(BoxesWindow*) {}
static void boxes_window_class_init(BoxesWindowClass*) {}
static void boxes_button_init(BoxesButton*) {}
static void boxes_button_class_init(BoxesButtonClass*) {}
static void boxes_label_init(BoxesLabel*) {}
static void boxes_label_class_init(BoxesLabelClass*) {}
static void boxes_image_init(BoxesImage*) {}
static void boxes_image_class_init(BoxesImageClass*) {}
}

namespace {

TNode* NodeOf(gpointer object) {
    if (object == nullptr || !G_TYPE_CHECK_INSTANCE_TYPE(object, boxes_accessible_get_type())) return nullptr;
    return static_cast<BoxesAccessible*>(object)->Node;
}

AtkStateSet* RefStateSet(AtkObject* object) {
    AtkStateSet* states = ATK_OBJECT_CLASS(boxes_accessible_parent_class)->ref_state_set(object);
    const TNode* node = NodeOf(object);
    if (node == nullptr) {
        atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
        return states;
    }
    if (node->Kind() == TKind::Application) return states;
    atk_state_set_add_state(states, ATK_STATE_ENABLED);
    atk_state_set_add_state(states, ATK_STATE_SENSITIVE);
    const TNode* window = node->Window();
    if (window != nullptr && window->Shown) {
        atk_state_set_add_state(states, ATK_STATE_VISIBLE);
        atk_state_set_add_state(states, ATK_STATE_SHOWING);
    }
    switch (node->Kind()) {
        case TKind::Window:
            if (node->Active) atk_state_set_add_state(states, ATK_STATE_ACTIVE);
            atk_state_set_add_state(states, node->Modal ? ATK_STATE_MODAL : ATK_STATE_RESIZABLE);
            break;
        case TKind::Button:
            atk_state_set_add_state(states, ATK_STATE_FOCUSABLE);
            atk_state_set_add_state(states, ATK_STATE_DEFAULT);
            if (node->Focused) atk_state_set_add_state(states, ATK_STATE_FOCUSED);
            break;
        case TKind::Label:
            atk_state_set_add_state(
                states, node->Text.find('\n') == std::string::npos ? ATK_STATE_SINGLE_LINE : ATK_STATE_MULTI_LINE);
            break;
        default:
            break;
    }
    return states;
}

GType TypeOf(TKind kind) {
    switch (kind) {
        case TKind::Application:
            return boxes_accessible_get_type();
        case TKind::Window:
            return boxes_window_get_type();
        case TKind::Button:
            return boxes_button_get_type();
        case TKind::Label:
            return boxes_label_get_type();
        case TKind::Image:
            return boxes_image_get_type();
        case TKind::Widget:
            break;
    }
    return boxes_widget_get_type();
}

// AtkUtil, the toolkit's part of ATK. The bridge hears of the objects' signals through global
// event listeners, "Toolkit:Type:signal" each, which are emission hooks on the type's signal.
struct TListener {
    guint Signal = 0;
    gulong Hook = 0;
};
std::map<guint, TListener> gListeners;
guint gLastListener = 0;

guint AddGlobalEventListener(GSignalEmissionHook listener, const gchar* eventType) {
    if (listener == nullptr || eventType == nullptr) return 0;
    // Only the typed form: for "window:create" and the like, the bridge then asks for AtkWindow's
    // own signals, which the windows emit.
    gchar** parts = g_strsplit(eventType, ":", 3);
    guint id = 0;
    if (g_strv_length(parts) == 3) {
        const GType type = g_type_from_name(parts[1]);
        if (type != 0) {
            // The signals exist once the type's class (or an interface's default vtable) does; it
            // stays referenced for the listener's lifetime and beyond, as types are never unloaded.
            if (G_TYPE_IS_INTERFACE(type))
                g_type_default_interface_ref(type);
            else if (G_TYPE_IS_CLASSED(type))
                g_type_class_ref(type);
            guint signal = 0;
            GQuark detail = 0;
            if (g_signal_parse_name(parts[2], type, &signal, &detail, FALSE)) {
                const gulong hook = g_signal_add_emission_hook(signal, detail, listener, nullptr, nullptr);
                if (hook != 0) {
                    id = ++gLastListener;
                    gListeners[id] = {signal, hook};
                }
            }
        }
    }
    g_strfreev(parts);
    return id;
}

void RemoveGlobalEventListener(guint id) {
    const auto it = gListeners.find(id);
    if (it == gListeners.end()) return;
    g_signal_remove_emission_hook(it->second.Signal, it->second.Hook);
    gListeners.erase(it);
}

// Keys reach the box through its window system; none are offered to screen readers first.
guint AddKeyEventListener(AtkKeySnoopFunc, gpointer) {
    return 0;
}
void RemoveKeyEventListener(guint) {}

AtkObject* GetRoot() {
    return gTree == nullptr ? nullptr : gTree->Root().Object();
}

const gchar* GetToolkitName() {
    return "Boxes forms";
}

const gchar* GetToolkitVersion() {
    return BOXES_TOOLKIT_VERSION;
}

void InstallUtil() {
    static const bool installed = [] {
        auto* util = static_cast<AtkUtilClass*>(g_type_class_ref(ATK_TYPE_UTIL));
        util->add_global_event_listener = AddGlobalEventListener;
        util->remove_global_event_listener = RemoveGlobalEventListener;
        util->add_key_event_listener = AddKeyEventListener;
        util->remove_key_event_listener = RemoveKeyEventListener;
        util->get_root = GetRoot;
        util->get_toolkit_name = GetToolkitName;
        util->get_toolkit_version = GetToolkitVersion;
        // The window signals exist before anyone looks them up by name.
        g_type_default_interface_ref(ATK_TYPE_WINDOW);
        return true;
    }();
    (void)installed;
}

// A shared library loaded the first time a bus is there to talk to, and kept: a desktop without
// one loads neither libdbus (and what it brings, libsystemd among them) nor the bridge, and the
// program starts as fast as it did without them. The bridge registers types with GLib, which
// cannot be unloaded, so nothing is ever closed.
void* Library(const char* file, std::string& why) {
    void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* error = dlerror();
        why = std::string("cannot load ") + file + ": " + (error != nullptr ? error : "unknown error");
    }
    return library;
}

template <class Function>
bool Resolve(void* library, const char* name, Function& function, std::string& why) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (function == nullptr && why.empty()) why = std::string("no ") + name + " in the library";
    return function != nullptr;
}

// What of libdbus the look for the accessibility bus needs.
struct TDbus {
    decltype(&dbus_error_init) ErrorInit = nullptr;
    decltype(&dbus_error_free) ErrorFree = nullptr;
    decltype(&dbus_connection_open_private) OpenPrivate = nullptr;
    decltype(&dbus_connection_set_exit_on_disconnect) SetExitOnDisconnect = nullptr;
    decltype(&dbus_connection_close) Close = nullptr;
    decltype(&dbus_connection_unref) Unref = nullptr;
    decltype(&dbus_message_new_method_call) NewMethodCall = nullptr;
    decltype(&dbus_message_set_auto_start) SetAutoStart = nullptr;
    decltype(&dbus_message_unref) MessageUnref = nullptr;
    decltype(&dbus_connection_send_with_reply_and_block) SendWithReplyAndBlock = nullptr;
};

// libdbus, or nullptr with `why` saying what is missing.
const TDbus* Dbus(std::string& why) {
    static std::string failure;
    static const std::optional<TDbus> dbus = []() -> std::optional<TDbus> {
        void* library = Library("libdbus-1.so.3", failure);
        if (library == nullptr) return std::nullopt;
        TDbus d;
        const bool all =
            Resolve(library, "dbus_error_init", d.ErrorInit, failure) &&
            Resolve(library, "dbus_error_free", d.ErrorFree, failure) &&
            Resolve(library, "dbus_connection_open_private", d.OpenPrivate, failure) &&
            Resolve(library, "dbus_connection_set_exit_on_disconnect", d.SetExitOnDisconnect, failure) &&
            Resolve(library, "dbus_connection_close", d.Close, failure) &&
            Resolve(library, "dbus_connection_unref", d.Unref, failure) &&
            Resolve(library, "dbus_message_new_method_call", d.NewMethodCall, failure) &&
            Resolve(library, "dbus_message_set_auto_start", d.SetAutoStart, failure) &&
            Resolve(library, "dbus_message_unref", d.MessageUnref, failure) &&
            Resolve(library, "dbus_connection_send_with_reply_and_block", d.SendWithReplyAndBlock, failure);
        if (!all) return std::nullopt;
        return d;
    }();
    if (!dbus) why = failure;
    return dbus ? &*dbus : nullptr;
}

// The bridge's two entry points.
struct TBridge {
    decltype(&atk_bridge_adaptor_init) Init = nullptr;
    decltype(&atk_bridge_adaptor_cleanup) Cleanup = nullptr;
};

const TBridge* Bridge() {
    static const std::optional<TBridge> bridge = []() -> std::optional<TBridge> {
        std::string why;
        void* library = Library("libatk-bridge-2.0.so.0", why);
        TBridge b;
        if (library == nullptr || !Resolve(library, "atk_bridge_adaptor_init", b.Init, why) ||
            !Resolve(library, "atk_bridge_adaptor_cleanup", b.Cleanup, why))
            return std::nullopt;
        return b;
    }();
    return bridge ? &*bridge : nullptr;
}

// How long the session bus may take to answer: a bus that hangs must not hold the window back
// for long.
constexpr int kBusAnswerMs = 2000;

// One call on `bus` that starts no service for its answer; "" when it succeeded, else why not.
std::string Call(const TDbus& dbus, DBusConnection* bus, DBusMessage* message) {
    if (message == nullptr) return "out of memory";
    dbus.SetAutoStart(message, FALSE);
    DBusError error;
    dbus.ErrorInit(&error);
    DBusMessage* reply = dbus.SendWithReplyAndBlock(bus, message, kBusAnswerMs, &error);
    dbus.MessageUnref(message);
    if (reply != nullptr) {
        dbus.MessageUnref(reply);
        return "";
    }
    std::string why = error.message != nullptr ? error.message : "no answer";
    dbus.ErrorFree(&error);
    return why;
}

}  // namespace

namespace forms::atk {

TNode::TNode(TKind kind, AtkRole role, const std::string& name) : kind_(kind) {
    object_ = ATK_OBJECT(g_object_new(TypeOf(kind), nullptr));
    reinterpret_cast<BoxesAccessible*>(object_)->Node = this;
    atk_object_set_role(object_, role);
    // A name from a file name may be any bytes; D-Bus takes only UTF-8.
    gchar* valid = g_utf8_make_valid(name.data(), static_cast<gssize>(name.size()));
    atk_object_set_name(object_, valid);
    g_free(valid);
}

TNode::~TNode() {
    for (TNode* child : children_) {
        child->parent_ = nullptr;
        atk_object_set_parent(child->object_, nullptr);
    }
    if (parent_ != nullptr) parent_->Release(*this);
    reinterpret_cast<BoxesAccessible*>(object_)->Node = nullptr;
    atk_object_notify_state_change(object_, ATK_STATE_DEFUNCT, TRUE);
    g_object_unref(object_);
}

void TNode::Adopt(TNode& child) {
    child.parent_ = this;
    children_.push_back(&child);
    atk_object_set_parent(child.object_, object_);
    g_signal_emit_by_name(object_, "children-changed::add", static_cast<guint>(children_.size() - 1), child.object_);
}

void TNode::Release(TNode& child) {
    const int index = IndexOf(child);
    if (index < 0) return;
    children_.erase(children_.begin() + index);
    child.parent_ = nullptr;
    g_signal_emit_by_name(object_, "children-changed::remove", static_cast<guint>(index), child.object_);
    // Gone from the tree: a screen reader that holds on to it finds no way back in.
    atk_object_set_parent(child.object_, nullptr);
}

int TNode::IndexOf(const TNode& child) const {
    const auto it = std::find(children_.begin(), children_.end(), &child);
    return it == children_.end() ? -1 : static_cast<int>(it - children_.begin());
}

const TNode* TNode::Window() const {
    const TNode* node = this;
    while (node != nullptr && node->kind_ != TKind::Window) node = node->parent_;
    return node;
}

void TNode::SetState(AtkStateType state, bool& field, bool value) {
    if (field == value) return;
    field = value;
    atk_object_notify_state_change(object_, state, value ? TRUE : FALSE);
}

void TNode::Emit(const char* signal) const {
    g_signal_emit_by_name(object_, signal);
}

TTree::TTree() : root_(TKind::Application, ATK_ROLE_APPLICATION, "") {
    if (gTree != nullptr) throw std::logic_error("one accessibility tree at a time");
    gTree = this;
}

TTree::~TTree() {
    // Children first, while the root still takes their leave.
    while (!Nodes.empty()) Nodes.pop_back();
    gTree = nullptr;
}

void TTree::Remove(TNode& window) {
    std::vector<const TNode*> doomed(window.Children().begin(), window.Children().end());
    doomed.push_back(&window);
    for (const TNode* node : doomed)
        std::erase_if(Nodes, [node](const std::unique_ptr<TNode>& held) { return held.get() == node; });
}

void TTree::UpdateActive(TNode& window) {
    const bool active = window.SystemActive && !window.Blocked && window.Shown;
    if (active == window.Active) return;
    window.SetState(ATK_STATE_ACTIVE, window.Active, active);
    window.Emit(active ? "activate" : "deactivate");
}

TAccessibleFrame::~TAccessibleFrame() {
    node_.Emit("destroy");
    tree_.Remove(node_);
}

void TAccessibleFrame::SetShown(bool shown) {
    if (shown == node_.Shown) return;
    node_.Shown = shown;
    atk_object_notify_state_change(node_.Object(), ATK_STATE_VISIBLE, shown ? TRUE : FALSE);
    atk_object_notify_state_change(node_.Object(), ATK_STATE_SHOWING, shown ? TRUE : FALSE);
    TTree::UpdateActive(node_);
}

void TAccessibleFrame::SetActive(bool active) {
    node_.SystemActive = active;
    TTree::UpdateActive(node_);
}

TAccessibleAlert::~TAccessibleAlert() {
    TNode* button = nullptr;
    for (TNode* child : node_.Children())
        if (child->Kind() == TKind::Button) button = child;
    if (button != nullptr) button->SetState(ATK_STATE_FOCUSED, button->Focused, false);
    node_.SetState(ATK_STATE_ACTIVE, node_.Active, false);
    node_.Emit("deactivate");
    node_.Emit("destroy");
    tree_.Remove(node_);
    // The frame it blocked may be active again, if the window system has it so.
    if (owner_ != nullptr) {
        owner_->Blocked = false;
        TTree::UpdateActive(*owner_);
    }
}

std::string WhyNoBridge() {
    if (const char* off = std::getenv("NO_AT_BRIDGE"); off != nullptr && std::atoi(off) == 1)
        return "NO_AT_BRIDGE is 1";
    if (const char* bus = std::getenv("AT_SPI_BUS_ADDRESS"); bus != nullptr && *bus != '\0') return "";
    const std::optional<std::string> address = posix::SessionBusAddress();
    if (!address) return "there is no session bus";
    // The launcher of the accessibility bus must be running on the session bus: asked on a bus
    // that has it only as a service it could start, the bridge would start it, and it would
    // outlive the program.
    std::string why;
    const TDbus* dbus = Dbus(why);
    if (dbus == nullptr) return why;
    DBusError error;
    dbus->ErrorInit(&error);
    DBusConnection* bus = dbus->OpenPrivate(address->c_str(), &error);
    if (bus == nullptr) {
        why = "the session bus does not answer: " + std::string(error.message != nullptr ? error.message : "");
        dbus->ErrorFree(&error);
        return why;
    }
    dbus->SetExitOnDisconnect(bus, FALSE);
    why = Call(*dbus, bus, dbus->NewMethodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"));
    if (!why.empty()) {
        why = "the session bus does not answer: " + why;
    } else {
        why = Call(*dbus, bus, dbus->NewMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
        if (!why.empty()) why = "the session bus has no accessibility bus: " + why;
    }
    dbus->Close(bus);
    dbus->Unref(bus);
    return why;
}

TAccessibility::TAccessibility(bool bridged) : tree_(std::make_unique<TTree>()), bridged_(bridged) {}

std::unique_ptr<TAccessibility> TAccessibility::Detached() {
    InstallUtil();
    return std::unique_ptr<TAccessibility>(new TAccessibility(false));
}

std::unique_ptr<TAccessibility> TAccessibility::Connect() {
    if (!WhyNoBridge().empty()) return nullptr;
    const TBridge* bridge = Bridge();
    if (bridge == nullptr) return nullptr;
    InstallUtil();
    std::unique_ptr<TAccessibility> accessibility(new TAccessibility(true));
    // The bridge reads its own options from the command line it is given: none of the program's.
    char name[] = "boxes";
    char* arguments[] = {name, nullptr};
    char** argv = arguments;
    int argc = 1;
    if (bridge->Init(&argc, &argv) != 0) return nullptr;
    // This thread is the one that runs the bridge's sources, in Wait.
    g_main_context_acquire(g_main_context_default());
    return accessibility;
}

TAccessibility::~TAccessibility() {
    tree_->Nodes.clear();
    if (bridged_) {
        Bridge()->Cleanup();
        g_main_context_release(g_main_context_default());
    }
}

void TAccessibility::SetApplicationName(const std::string& name) {
    gchar* valid = g_utf8_make_valid(name.data(), static_cast<gssize>(name.size()));
    atk_object_set_name(tree_->Root().Object(), valid);
    g_free(valid);
}

std::unique_ptr<TAccessibleFrame> TAccessibility::AddFrame(const std::string& caption,
                                                           const std::vector<TControlPlace>& controls,
                                                           TGeometrySource geometry) {
    TNode& frame = *tree_->Nodes.emplace_back(std::make_unique<TNode>(TKind::Window, ATK_ROLE_FRAME, caption));
    frame.Geometry = std::move(geometry);
    for (const TControlPlace& control : controls) {
        TNode& area = *tree_->Nodes.emplace_back(std::make_unique<TNode>(TKind::Widget, ATK_ROLE_DRAWING_AREA, ""));
        area.Bounds = control.Bounds;
        area.FillsWindow = control.FillsClient;
        frame.Adopt(area);
    }
    tree_->Root().Adopt(frame);
    frame.Emit("create");
    return std::unique_ptr<TAccessibleFrame>(new TAccessibleFrame(*tree_, frame));
}

std::unique_ptr<TAccessibleAlert> TAccessibility::ShowAlert(TAccessibleFrame* owner, const std::string& title,
                                                            const std::string& text, const TAlertLayout& layout,
                                                            TGeometrySource geometry, std::function<void()> pressOk) {
    TNode& alert = *tree_->Nodes.emplace_back(std::make_unique<TNode>(TKind::Window, ATK_ROLE_ALERT, title));
    alert.Geometry = std::move(geometry);
    alert.Modal = true;
    alert.Shown = true;
    const auto add = [&](TKind kind, AtkRole role, const std::string& name, const TRect& bounds) -> TNode& {
        TNode& node = *tree_->Nodes.emplace_back(std::make_unique<TNode>(kind, role, name));
        node.Bounds = bounds;
        alert.Adopt(node);
        return node;
    };
    add(TKind::Image, ATK_ROLE_ICON, "Error", layout.Icon);
    add(TKind::Label, ATK_ROLE_LABEL, text, layout.Text).Text = text;
    TNode& ok = add(TKind::Button, ATK_ROLE_PUSH_BUTTON, "OK", layout.Button);
    ok.Press = std::move(pressOk);
    tree_->Root().Adopt(alert);
    alert.Emit("create");
    // As a desktop tells it: the window behind gives up being the active one, the box takes
    // it, and its button the focus.
    TNode* blocked = owner != nullptr ? &owner->node_ : nullptr;
    if (blocked != nullptr) {
        blocked->Blocked = true;
        TTree::UpdateActive(*blocked);
    }
    alert.SetState(ATK_STATE_ACTIVE, alert.Active, true);
    alert.Emit("activate");
    ok.SetState(ATK_STATE_FOCUSED, ok.Focused, true);
    return std::unique_ptr<TAccessibleAlert>(new TAccessibleAlert(*tree_, alert, blocked));
}

bool TAccessibility::Wait(int fd, short events) {
    GMainContext* context = g_main_context_default();
    gint priority = 0;
    g_main_context_prepare(context, &priority);
    std::vector<GPollFD> sources(8);
    gint timeout = -1;
    gint count = 0;
    while ((count = g_main_context_query(context, priority, &timeout, sources.data(),
                                         static_cast<gint>(sources.size()))) > static_cast<gint>(sources.size()))
        sources.resize(static_cast<std::size_t>(count));
    sources.resize(static_cast<std::size_t>(count));
    pollFds_.clear();
    for (const GPollFD& source : sources) pollFds_.push_back({source.fd, static_cast<short>(source.events), 0});
    pollFds_.push_back({fd, events, 0});
    int ready = 0;
    do ready = poll(pollFds_.data(), pollFds_.size(), timeout);
    while (ready < 0 && errno == EINTR);
    for (std::size_t i = 0; i < sources.size(); ++i)
        sources[i].revents = static_cast<gushort>(ready > 0 ? pollFds_[i].revents : 0);
    if (g_main_context_check(context, priority, sources.data(), count)) g_main_context_dispatch(context);
    return ready > 0 && pollFds_.back().revents != 0;
}

}  // namespace forms::atk
