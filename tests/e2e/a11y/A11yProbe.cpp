// What a screen reader reads of a program on the AT-SPI bus, for the tests: a process of its own
// for each question, since libatspi keeps one connection and one cache per process.
//
//   e2e-a11y-probe tree PID        the application of process PID, as one line of JSON: its
//                                  name and its windows, each {role, name, text, focused, children}
//   e2e-a11y-probe press PID NAME  the first action of the first object named NAME, as a screen
//                                  reader user invokes it
//   e2e-a11y-probe watch           the window and focus events of every application, one JSON
//                                  line each ({pid, event, name}), after {"ready": true} once
//                                  the listeners are registered; until it is ended
//
// Exit status 0 when done, 2 for a bad command line, 3 when the application is not on the bus,
// 4 when the press found nothing to press or failed.
#include <atspi/atspi.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

using nlohmann::json;

std::string Owned(gchar* text) {
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
}

void Forget(GError*& error) {
    if (error != nullptr) g_error_free(error);
    error = nullptr;
}

AtspiAccessible* FindApplication(int pid) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop, &error);
    Forget(error);
    AtspiAccessible* found = nullptr;
    for (gint i = 0; i < count && found == nullptr; ++i) {
        AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, &error);
        Forget(error);
        if (application == nullptr) continue;
        const guint owner = atspi_accessible_get_process_id(application, &error);
        Forget(error);
        if (static_cast<int>(owner) == pid)
            found = application;
        else
            g_object_unref(application);
    }
    g_object_unref(desktop);
    return found;
}

json Describe(AtspiAccessible* object, int depth) {
    GError* error = nullptr;
    json node;
    node["role"] = Owned(atspi_accessible_get_role_name(object, &error));
    Forget(error);
    node["name"] = Owned(atspi_accessible_get_name(object, &error));
    Forget(error);
    node["text"] = "";
    if (AtspiText* text = atspi_accessible_get_text_iface(object)) {
        node["text"] = Owned(atspi_text_get_text(text, 0, -1, &error));
        Forget(error);
        g_object_unref(text);
    }
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    node["focused"] = states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
    if (states != nullptr) g_object_unref(states);
    node["children"] = json::array();
    const gint count = depth < 8 ? atspi_accessible_get_child_count(object, &error) : 0;
    Forget(error);
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, &error);
        Forget(error);
        if (child == nullptr) continue;
        node["children"].push_back(Describe(child, depth + 1));
        g_object_unref(child);
    }
    return node;
}

AtspiAccessible* FindNamed(AtspiAccessible* object, const std::string& name, int depth) {
    GError* error = nullptr;
    if (Owned(atspi_accessible_get_name(object, &error)) == name) {
        Forget(error);
        return ATSPI_ACCESSIBLE(g_object_ref(object));
    }
    Forget(error);
    const gint count = depth < 8 ? atspi_accessible_get_child_count(object, &error) : 0;
    Forget(error);
    AtspiAccessible* found = nullptr;
    for (gint i = 0; i < count && found == nullptr; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, &error);
        Forget(error);
        if (child == nullptr) continue;
        found = FindNamed(child, name, depth + 1);
        g_object_unref(child);
    }
    return found;
}

int Tree(int pid) {
    AtspiAccessible* application = FindApplication(pid);
    if (application == nullptr) {
        std::cerr << "no application of process " << pid << " on the accessibility bus\n";
        return 3;
    }
    json tree = Describe(application, 0);
    g_object_unref(application);
    std::cout << tree.dump() << "\n";
    return 0;
}

int Press(int pid, const std::string& name) {
    AtspiAccessible* application = FindApplication(pid);
    if (application == nullptr) {
        std::cerr << "no application of process " << pid << " on the accessibility bus\n";
        return 3;
    }
    AtspiAccessible* target = FindNamed(application, name, 0);
    g_object_unref(application);
    if (target == nullptr) {
        std::cerr << "nothing named \"" << name << "\"\n";
        return 4;
    }
    AtspiAction* action = atspi_accessible_get_action_iface(target);
    g_object_unref(target);
    if (action == nullptr) {
        std::cerr << "\"" << name << "\" has no action\n";
        return 4;
    }
    GError* error = nullptr;
    const gboolean done = atspi_action_do_action(action, 0, &error);
    g_object_unref(action);
    if (!done || error != nullptr) {
        std::cerr << "the action failed: " << (error != nullptr ? error->message : "refused") << "\n";
        Forget(error);
        return 4;
    }
    return 0;
}

void OnEvent(AtspiEvent* event, void*) {
    GError* error = nullptr;
    json line;
    line["pid"] = event->source != nullptr ? atspi_accessible_get_process_id(event->source, &error) : 0;
    Forget(error);
    std::string type = event->type != nullptr ? event->type : "";
    // A focus gained is what a screen reader speaks; one lost it does not.
    if (type.starts_with("object:state-changed:focused")) {
        if (event->detail1 == 0) return;
        type = "focus";
    }
    line["event"] = type;
    line["name"] = event->source != nullptr ? Owned(atspi_accessible_get_name(event->source, &error)) : "";
    Forget(error);
    std::cout << line.dump() << std::endl;
}

int Watch() {
    AtspiEventListener* listener = atspi_event_listener_new(OnEvent, nullptr, nullptr);
    for (const char* type :
         {"window:create", "window:destroy", "window:activate", "window:deactivate", "object:state-changed:focused"}) {
        GError* error = nullptr;
        if (!atspi_event_listener_register(listener, type, &error)) {
            std::cerr << "cannot listen for " << type << ": " << (error != nullptr ? error->message : "") << "\n";
            Forget(error);
            return 3;
        }
    }
    std::cout << json{{"ready", true}}.dump() << std::endl;
    atspi_event_main();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (atspi_init() < 0) {
        std::cerr << "cannot reach the accessibility bus\n";
        return 3;
    }
    if (command == "tree" && argc == 3) return Tree(std::atoi(argv[2]));
    if (command == "press" && argc == 4) return Press(std::atoi(argv[2]), argv[3]);
    if (command == "watch" && argc == 2) return Watch();
    std::cerr << "usage: e2e-a11y-probe tree PID | press PID NAME | watch\n";
    return 2;
}
