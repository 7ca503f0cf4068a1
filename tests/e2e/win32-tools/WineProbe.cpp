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
//
// Exit status: 0 done, 1 window not found, 2 bad command line, 3 the system refused.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string WindowText(HWND hwnd) {
    char text[512] = "";
    GetWindowTextA(hwnd, text, sizeof text);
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
    if (status == 2)
        std::fprintf(stderr, "usage: WineProbe launch|invalidate|state|capture|restore|msgbox|dismiss ...\n");
    std::fflush(stdout);
    return status;
}
