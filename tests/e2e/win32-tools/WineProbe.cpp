// WineProbe: a console helper for the end-to-end tests, run under Wine in the prefix of the
// program under test. One command per run; results on stdout as `key=value` lines.
//
//   launch SHOW EXE [ARGS...]  start EXE with STARTF_USESHOWWINDOW and wShowWindow = SHOW
//                              (`start /min` cannot ask for SW_SHOWMINNOACTIVE); prints pid=
//   invalidate CAPTION [L T R B]  InvalidateRect with erase on the top-level window CAPTION
//   state CAPTION              the window's and its owner's visibility, iconic/zoomed state and
//                              client size, and the button-face colour
//   capture CAPTION            whether CAPTION's thread has the mouse captured to CAPTION (a
//                              press has been handled)
//   restore CAPTION            restores the owner of CAPTION as a click on its taskbar button does
//   msgbox TITLE               the visible message box TITLE: its text, the screen rectangles of
//                              its icon and its OK button, and whether its owner is disabled
//   dismiss TITLE              presses OK on the message box TITLE
//   ping CAPTION               sends WM_NULL to the top-level window CAPTION twice, waiting for
//                              each answer: the first comes once its thread has read the input
//                              waiting for it into its queue, the second once it has come back
//                              for its messages, by when it has handled that input (unless the
//                              second message overtook it: sent messages go before input; as
//                              near as another process can tell)
//   accessible CAPTION         what a screen reader reads through MSAA of the visible top-level
//                              windows of the process that shows CAPTION: for each window's
//                              client and, depth first, what it holds, one line
//                              node=DEPTH<TAB>NAME<TAB>VALUE<TAB>FOCUSED (tabs, line breaks and
//                              backslashes in a text escaped as \t, \n, \\)
//   press CAPTION NAME         the default action (accDoDefaultAction) of the object named NAME
//                              in what `accessible CAPTION` lists; prints pressed=1, or the
//                              system's error=HRESULT
//
// Exit status: 0 done, 1 window not found, 2 bad command line, 3 the system refused.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <oleacc.h>  // after windows.h

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// In UTF-8, so that no letter is lost to the ANSI code page.
std::string WindowText(HWND hwnd) {
    wchar_t wide[512] = L"";
    GetWindowTextW(hwnd, wide, 512);
    char text[2048] = "";
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof text, nullptr, nullptr);
    return text;
}

std::string ClassOf(HWND hwnd) {
    char name[256] = "";
    GetClassNameA(hwnd, name, sizeof name);
    return name;
}

struct TSearch {
    std::string Caption;
    std::string Class;  // empty: any
    bool VisibleOnly;
    HWND Found = nullptr;
};

BOOL CALLBACK MatchWindow(HWND hwnd, LPARAM context) {
    auto& search = *reinterpret_cast<TSearch*>(context);
    if (search.VisibleOnly && !IsWindowVisible(hwnd)) return TRUE;
    if (WindowText(hwnd) != search.Caption) return TRUE;
    if (!search.Class.empty() && ClassOf(hwnd) != search.Class) return TRUE;
    search.Found = hwnd;
    return FALSE;
}

HWND FindTopLevel(const std::string& caption, const std::string& windowClass, bool visibleOnly) {
    TSearch search{caption, windowClass, visibleOnly};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

// The message box dialog class.
constexpr char kDialogClass[] = "#32770";

struct TIconSearch {
    HWND Found = nullptr;
};

BOOL CALLBACK MatchIconStatic(HWND hwnd, LPARAM context) {
    const LONG style = GetWindowLongA(hwnd, GWL_STYLE);
    if (ClassOf(hwnd) == "Static" && (style & SS_TYPEMASK) == SS_ICON) {
        reinterpret_cast<TIconSearch*>(context)->Found = hwnd;
        return FALSE;
    }
    return TRUE;
}

void PrintRect(const char* key, const RECT& r) {
    std::printf("%s=%ld %ld %ld %ld\n", key, r.left, r.top, r.right - r.left, r.bottom - r.top);
}

int Launch(int argc, char** argv) {
    if (argc < 4) return 2;
    char* end = nullptr;
    const long show = std::strtol(argv[2], &end, 10);
    if (*end != '\0' || show < 0 || show > 11) return 2;
    std::string commandLine;
    for (int i = 3; i < argc; ++i) {
        if (i > 3) commandLine += ' ';
        commandLine += '"';
        commandLine += argv[i];
        commandLine += '"';
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(show);
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(argv[3], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::printf("error=%lu\n", GetLastError());
        return 3;
    }
    std::printf("pid=%lu\n", process.dwProcessId);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}

int Invalidate(int argc, char** argv) {
    if (argc != 3 && argc != 7) return 2;
    HWND hwnd = FindTopLevel(argv[2], "", true);
    if (hwnd == nullptr) return 1;
    RECT part{};
    const RECT* area = nullptr;
    if (argc == 7) {
        part = {std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6])};
        area = &part;
    }
    if (!InvalidateRect(hwnd, area, TRUE)) return 3;
    std::printf("invalidated=1\n");
    return 0;
}

void PrintWindowState(const char* prefix, HWND hwnd) {
    RECT client{};
    GetClientRect(hwnd, &client);
    std::printf("%s.caption=%s\n%s.visible=%d\n%s.iconic=%d\n%s.zoomed=%d\n%s.enabled=%d\n%s.client=%ld %ld\n", prefix,
                WindowText(hwnd).c_str(), prefix, IsWindowVisible(hwnd) ? 1 : 0, prefix, IsIconic(hwnd) ? 1 : 0, prefix,
                IsZoomed(hwnd) ? 1 : 0, prefix, IsWindowEnabled(hwnd) ? 1 : 0, prefix, client.right, client.bottom);
}

int State(int argc, char** argv) {
    if (argc != 3) return 2;
    HWND hwnd = FindTopLevel(argv[2], "", false);
    if (hwnd == nullptr) return 1;
    PrintWindowState("window", hwnd);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    std::printf("btnface=%02x%02x%02x\n", GetRValue(face), GetGValue(face), GetBValue(face));
    if (HWND owner = GetWindow(hwnd, GW_OWNER)) {
        PrintWindowState("owner", owner);
        const LONG_PTR exStyle = GetWindowLongPtrA(owner, GWL_EXSTYLE);
        std::printf("owner.toolwindow=%d\n", (exStyle & WS_EX_TOOLWINDOW) != 0 ? 1 : 0);
    }
    return 0;
}

int Capture(int argc, char** argv) {
    if (argc != 3) return 2;
    HWND hwnd = FindTopLevel(argv[2], "", false);
    if (hwnd == nullptr) return 1;
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(hwnd, nullptr), &info)) return 3;
    std::printf("capture=%d\n", info.hwndCapture == hwnd ? 1 : 0);
    return 0;
}

int Restore(int argc, char** argv) {
    if (argc != 3) return 2;
    HWND hwnd = FindTopLevel(argv[2], "", false);
    if (hwnd == nullptr) return 1;
    HWND owner = GetWindow(hwnd, GW_OWNER);
    if (owner == nullptr) owner = hwnd;
    if (!PostMessageA(owner, WM_SYSCOMMAND, SC_RESTORE, 0)) return 3;
    std::printf("restored=1\n");
    return 0;
}

int MessageBoxInfo(int argc, char** argv) {
    if (argc != 3) return 2;
    HWND box = FindTopLevel(argv[2], kDialogClass, true);
    if (box == nullptr) return 1;
    char text[1024] = "";
    // The message text is the static with id 0xFFFF.
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    std::printf("title=%s\ntext=%s\n", WindowText(box).c_str(), text);
    TIconSearch icon;
    EnumChildWindows(box, MatchIconStatic, reinterpret_cast<LPARAM>(&icon));
    if (icon.Found != nullptr) {
        RECT r{};
        GetWindowRect(icon.Found, &r);
        PrintRect("icon", r);
    }
    RECT boxRect{};
    GetWindowRect(box, &boxRect);
    PrintRect("box", boxRect);
    if (HWND ok = GetDlgItem(box, IDOK)) {
        RECT okRect{};
        GetWindowRect(ok, &okRect);
        PrintRect("ok", okRect);
    }
    std::vector<std::string> buttons;
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
        if (ClassOf(child) == "Button" && IsWindowVisible(child)) buttons.push_back(WindowText(child));
    std::printf("buttons=%zu\n", buttons.size());
    for (const std::string& b : buttons) std::printf("button=%s\n", b.c_str());
    if (HWND owner = GetWindow(box, GW_OWNER)) {
        std::printf("owner=%s\nowner.enabled=%d\n", WindowText(owner).c_str(), IsWindowEnabled(owner) ? 1 : 0);
        if (HWND application = GetWindow(owner, GW_OWNER))
            std::printf("application.enabled=%d\n", IsWindowEnabled(application) ? 1 : 0);
    }
    return 0;
}

int Dismiss(int argc, char** argv) {
    if (argc != 3) return 2;
    HWND box = FindTopLevel(argv[2], kDialogClass, true);
    if (box == nullptr) return 1;
    if (!PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK))))
        return 3;
    std::printf("dismissed=1\n");
    return 0;
}

int Ping(int argc, char** argv) {
    if (argc != 3) return 2;
    HWND hwnd = FindTopLevel(argv[2], "", true);
    if (hwnd == nullptr) return 1;
    for (int round = 0; round < 2; ++round) {
        DWORD_PTR answer = 0;
        if (SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &answer) == 0) return 3;
    }
    std::printf("answered=1\n");
    return 0;
}

// --- MSAA -------------------------------------------------------------------------------------
// Roles are not read: Wine's proxies call every object "client". Names, values and the focus are
// what they tell as Windows does.

std::string Utf8(BSTR text) {
    if (text == nullptr) return "";
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(SysStringLen(text)), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(SysStringLen(text)), out.data(), size, nullptr, nullptr);
    return out;
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c != '\r')
            out += c;
    }
    return out;
}

// One object: an IAccessible and the child id within it (CHILDID_SELF for the object itself).
struct TObject {
    IAccessible* Object = nullptr;
    LONG Child = CHILDID_SELF;
};

std::string NameOf(const TObject& o) {
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = o.Child;
    BSTR name = nullptr;
    if (FAILED(o.Object->get_accName(self, &name))) return "";
    const std::string text = Utf8(name);
    SysFreeString(name);
    return text;
}

std::string ValueOf(const TObject& o) {
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = o.Child;
    BSTR value = nullptr;
    if (FAILED(o.Object->get_accValue(self, &value))) return "";
    const std::string text = Utf8(value);
    SysFreeString(value);
    return text;
}

bool FocusedOf(const TObject& o) {
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = o.Child;
    VARIANT state;
    VariantInit(&state);
    if (FAILED(o.Object->get_accState(self, &state)) || state.vt != VT_I4) return false;
    return (state.lVal & STATE_SYSTEM_FOCUSED) != 0;
}

HWND ParentWindow(const TObject& o) {
    HWND hwnd = nullptr;
    return SUCCEEDED(WindowFromAccessibleObject(o.Object, &hwnd)) ? hwnd : nullptr;
}

// The children of an object, each to be released by the caller (Object->Release()). A child
// that is an element of its parent shares the parent's object, AddRef'ed.
std::vector<TObject> ChildrenOf(const TObject& o) {
    std::vector<TObject> children;
    if (o.Child != CHILDID_SELF) return children;
    LONG count = 0;
    if (FAILED(o.Object->get_accChildCount(&count)) || count <= 0) return children;
    count = count > 256 ? 256 : count;
    std::vector<VARIANT> items(static_cast<std::size_t>(count));
    LONG got = 0;
    if (FAILED(AccessibleChildren(o.Object, 0, count, items.data(), &got))) return children;
    for (LONG i = 0; i < got; ++i) {
        VARIANT& item = items[static_cast<std::size_t>(i)];
        if (item.vt == VT_DISPATCH && item.pdispVal != nullptr) {
            IAccessible* child = nullptr;
            if (SUCCEEDED(item.pdispVal->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&child)))) {
                // A child window comes as its window object; what it shows is its client, as for
                // the top-level windows.
                HWND hwnd = nullptr;
                IAccessible* client = nullptr;
                if (SUCCEEDED(WindowFromAccessibleObject(child, &hwnd)) && hwnd != nullptr &&
                    SUCCEEDED(AccessibleObjectFromWindow(hwnd, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                                         reinterpret_cast<void**>(&client))) &&
                    client != nullptr && hwnd != ParentWindow(o)) {
                    child->Release();
                    child = client;
                } else if (client != nullptr) {
                    client->Release();
                }
                children.push_back({child, CHILDID_SELF});
            }
        } else if (item.vt == VT_I4) {
            o.Object->AddRef();
            children.push_back({o.Object, item.lVal});
        }
        VariantClear(&item);
    }
    return children;
}

struct TWindowList {
    DWORD Process = 0;
    std::vector<HWND> Windows;
};

BOOL CALLBACK CollectProcessWindow(HWND hwnd, LPARAM context) {
    auto& list = *reinterpret_cast<TWindowList*>(context);
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd, &process);
    // What shows: the application's window that owns the taskbar button has no area.
    RECT r{};
    GetWindowRect(hwnd, &r);
    if (process == list.Process && IsWindowVisible(hwnd) && r.right > r.left && r.bottom > r.top)
        list.Windows.push_back(hwnd);
    return TRUE;
}

// The visible top-level windows of the process that shows CAPTION; empty when none does.
std::vector<HWND> ProcessWindows(const std::string& caption) {
    HWND hwnd = FindTopLevel(caption, "", true);
    if (hwnd == nullptr) return {};
    TWindowList list;
    GetWindowThreadProcessId(hwnd, &list.Process);
    EnumWindows(CollectProcessWindow, reinterpret_cast<LPARAM>(&list));
    return list.Windows;
}

// Calls `visit(object, depth)` for a window's client and what it holds, depth first; `visit`
// returns false to stop. Deep enough for a dialog's controls and what they hold.
template <class Visit>
bool Walk(const TObject& o, int depth, Visit& visit) {
    if (!visit(o, depth)) return false;
    if (depth >= 4) return true;
    bool go = true;
    for (const TObject& child : ChildrenOf(o)) {
        if (go) go = Walk(child, depth + 1, visit);
        child.Object->Release();
    }
    return go;
}

template <class Visit>
int WalkWindows(const std::string& caption, Visit& visit) {
    const std::vector<HWND> windows = ProcessWindows(caption);
    if (windows.empty()) return 1;
    if (FAILED(CoInitialize(nullptr))) return 3;
    int status = 0;
    for (HWND hwnd : windows) {
        IAccessible* client = nullptr;
        if (FAILED(AccessibleObjectFromWindow(hwnd, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                              reinterpret_cast<void**>(&client))) ||
            client == nullptr) {
            status = 3;
            break;
        }
        const bool go = Walk(TObject{client, CHILDID_SELF}, 0, visit);
        client->Release();
        if (!go) break;
    }
    CoUninitialize();
    return status;
}

int Accessible(int argc, char** argv) {
    if (argc != 3) return 2;
    auto print = [](const TObject& o, int depth) {
        std::printf("node=%d\t%s\t%s\t%d\n", depth, Escaped(NameOf(o)).c_str(), Escaped(ValueOf(o)).c_str(),
                    FocusedOf(o) ? 1 : 0);
        return true;
    };
    return WalkWindows(argv[2], print);
}

int Press(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string name = argv[3];
    HRESULT result = S_FALSE;
    auto press = [&](const TObject& o, int) {
        if (NameOf(o) != name) return true;
        VARIANT self;
        VariantInit(&self);
        self.vt = VT_I4;
        self.lVal = o.Child;
        result = o.Object->accDoDefaultAction(self);
        return false;
    };
    const int status = WalkWindows(argv[2], press);
    if (status != 0) return status;
    if (result == S_FALSE) return 1;  // nothing of that name
    if (FAILED(result)) {
        std::printf("error=%08lx\n", static_cast<unsigned long>(result));
        return 3;
    }
    std::printf("pressed=1\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string command = argv[1];
    int status = 2;
    if (command == "launch")
        status = Launch(argc, argv);
    else if (command == "invalidate")
        status = Invalidate(argc, argv);
    else if (command == "state")
        status = State(argc, argv);
    else if (command == "capture")
        status = Capture(argc, argv);
    else if (command == "restore")
        status = Restore(argc, argv);
    else if (command == "msgbox")
        status = MessageBoxInfo(argc, argv);
    else if (command == "dismiss")
        status = Dismiss(argc, argv);
    else if (command == "ping")
        status = Ping(argc, argv);
    else if (command == "accessible")
        status = Accessible(argc, argv);
    else if (command == "press")
        status = Press(argc, argv);
    if (status == 2)
        std::fprintf(
            stderr,
            "usage: WineProbe launch|invalidate|state|capture|restore|msgbox|dismiss|ping|accessible|press ...\n");
    std::fflush(stdout);
    return status;
}
