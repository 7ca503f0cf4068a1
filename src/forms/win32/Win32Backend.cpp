#include "Win32Backend.h"

#include <windowsx.h>

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "../Exceptions.h"
#include "../Text.h"
#include "Win32.h"

namespace forms::win32 {

namespace {

// A Unicode class: the window's text is the application title, which an ANSI window would keep
// in the code page, losing every letter beyond it.
constexpr wchar_t kApplicationClass[] = L"TFormsApplication";
constexpr char kFormClass[] = "TFormsWindow";

// The system keeps one error code per thread, and this reports whatever it holds at the moment of
// the call. With "Cannot set the application title" and code 5 the text ends in "(Windows error
// 5)".
std::string LastErrorText(const char* what) {
    return std::string(what) + " (Windows error " + std::to_string(GetLastError()) + ")";
}

// The toolkit's texts are UTF-8; the system's are UTF-16.
std::wstring Utf8ToWide(std::string_view text) {
    // The conversion call treats a length of 0 as an error, so an empty text is answered before
    // it.
    if (text.empty()) return std::wstring();
    const int size = static_cast<int>(text.size());
    // The first call only measures, the second fills. As the size is passed explicitly, no
    // terminator is counted: the two bytes of "é" give a length of 1.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (length <= 0) throw EPlatformError(LastErrorText("Cannot convert a text to UTF-16"));
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string WideToUtf8(std::wstring_view text) {
    if (text.empty()) return std::string();
    const int size = static_cast<int>(text.size());
    // Measures before filling, as in Utf8ToWide. The lengths differ the other way here: the single
    // UTF-16 unit of the euro sign needs three bytes.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) throw EPlatformError(LastErrorText("Cannot convert a text to UTF-8"));
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

HWND ToHwnd(TWindowHandle window) {
    return reinterpret_cast<HWND>(window);
}

// The screen's device context for the duration of a query.
class TScreenDc {
public:
    TScreenDc() : dc_(GetDC(nullptr)) {
        // Throwing here means the destructor does not run, so ReleaseDC is not called for a null
        // context.
        if (dc_ == nullptr) throw EPlatformError("Cannot get the screen's device context");
    }
    ~TScreenDc() { ReleaseDC(nullptr, dc_); }
    // A copy would release the same context a second time.
    TScreenDc(const TScreenDc&) = delete;
    TScreenDc& operator=(const TScreenDc&) = delete;
    HDC Get() const { return dc_; }

private:
    HDC dc_;
};

BOOL CALLBACK CollectWindow(HWND hwnd, LPARAM windows) {
    reinterpret_cast<std::vector<HWND>*>(windows)->push_back(hwnd);
    // TRUE keeps the enumeration going; FALSE would end it after this window.
    return TRUE;
}

// The top-level windows of this thread, the program's only one.
std::vector<HWND> ThreadWindows() {
    // The handles are gathered first and acted on later, so callers can hide or disable windows
    // without doing so in the middle of the enumeration.
    std::vector<HWND> windows;
    EnumThreadWindows(GetCurrentThreadId(), CollectWindow, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

}  // namespace

// Attached to each form window (GWLP_USERDATA) from WM_NCCREATE to WM_NCDESTROY.
struct TWin32Backend::TFormWindow {
    TWin32Backend& Backend;
    // Held by reference: the receiver must outlive the window, which can deliver messages until it
    // is destroyed.
    IWindowEvents& Events;
    // Filled in by FormProc at WM_NCCREATE, before CreateWindowExA has returned the handle to
    // CreateFormWindow.
    HWND Hwnd = nullptr;
    // Brush for a form colour other than the class's button face; owned when created here.
    HBRUSH Background = nullptr;
    // Tells a brush made by CreateSolidBrush, which must be deleted with the form, from a system
    // colour brush, which belongs to the system and must not be.
    bool OwnsBackground = false;
    // Hidden because the application was minimised; shown again when it is restored.
    bool HiddenByMinimize = false;
};

TWin32Backend::TWin32Backend() : instance_(GetModuleHandleA(nullptr)) {
    icon_ = LoadIconA(instance_, "MAINICON");
    if (icon_ == nullptr) {
        // The resource is there, and the system failed to make an icon of it (at a screen of
        // absurdly many dots per inch, for one), or it is not.
        if (FindResourceA(instance_, "MAINICON", reinterpret_cast<LPCSTR>(RT_GROUP_ICON)) != nullptr)
            throw EPlatformError(LastErrorText(
                ("Cannot load the program's icon MAINICON at " + std::to_string(GetSystemMetrics(SM_CXICON)) +
                 " pixels, for a screen of " + std::to_string(ScreenDpi()) + " dots per inch")
                    .c_str()));
        throw EPlatformError(LastErrorText("The program has no icon resource MAINICON"));
    }

    WNDCLASSEXW application{};
    application.cbSize = sizeof application;
    application.lpfnWndProc = ApplicationProc;
    application.hInstance = instance_;
    application.hIcon = icon_;
    application.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    application.lpszClassName = kApplicationClass;
    if (RegisterClassExW(&application) == 0)
        throw EPlatformError(LastErrorText("Cannot register the application window class"));

    // Any change of the client size erases all of it; double clicks arrive as such.
    WNDCLASSEXA form{};
    form.cbSize = sizeof form;
    form.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    form.lpfnWndProc = FormProc;
    form.hInstance = instance_;
    form.hIcon = icon_;
    form.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    form.lpszClassName = kFormClass;
    if (RegisterClassExA(&form) == 0) {
        UnregisterClassW(kApplicationClass, instance_);
        throw EPlatformError(LastErrorText("Cannot register the form window class"));
    }

    // The application window is never seen itself: it has no size, and exists for its taskbar
    // button, which carries the application title and the icon.
    const int x = GetSystemMetrics(SM_CXSCREEN) / 2;
    const int y = GetSystemMetrics(SM_CYSCREEN) / 2;
    application_ = CreateWindowExW(0, kApplicationClass, L"",
                                   WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX, x, y, 0, 0,
                                   nullptr, nullptr, instance_, this);
    if (application_ == nullptr) {
        UnregisterClassA(kFormClass, instance_);
        UnregisterClassW(kApplicationClass, instance_);
        throw EPlatformError(LastErrorText("Cannot create the application window"));
    }
}

TWin32Backend::~TWin32Backend() {
    EndPixelSurface();
    // Destroys the forms it still owns as well.
    DestroyWindow(application_);
    UnregisterClassA(kFormClass, instance_);
    UnregisterClassW(kApplicationClass, instance_);
}

namespace {

std::string ModulePath() {
    // The file name as the system has it, in UTF-16, so that no letter is lost to the ANSI code page.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) throw EPlatformError(LastErrorText("Cannot read the program's path"));
        if (length < path.size()) {
            path.resize(length);
            return WideToUtf8(path);
        }
        path.resize(path.size() * 2);
    }
}

std::string LowerWithSystem(std::string_view text) {
    std::wstring wide = Utf8ToWide(text);
    if (!wide.empty()) CharLowerBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    return WideToUtf8(wide);
}

}  // namespace

std::string TWin32Backend::ProgramPath() const {
    return ModulePath();
}

std::string TWin32Backend::LowerCase(std::string_view text) const {
    return LowerWithSystem(text);
}

TShowMode TWin32Backend::StartupShowMode() const {
    STARTUPINFOA info{};
    info.cb = sizeof info;
    GetStartupInfoA(&info);
    // wShowWindow has a meaning only when whoever started the program set this flag.
    if ((info.dwFlags & STARTF_USESHOWWINDOW) == 0) return TShowMode::Normal;
    switch (info.wShowWindow) {
        case SW_SHOWMAXIMIZED:
            return TShowMode::Maximized;
        case SW_SHOWMINNOACTIVE:
            return TShowMode::Minimized;
        default:
            return TShowMode::Normal;
    }
}

std::optional<std::string> TWin32Backend::FindLayoutResource(std::string_view name) const {
    const std::string resourceName(name);
    HRSRC resource = FindResourceA(nullptr, resourceName.c_str(), reinterpret_cast<LPCSTR>(RT_RCDATA));
    // A resource that does not exist is an ordinary answer, returned as nullopt; one that exists
    // but cannot be loaded throws.
    if (resource == nullptr) return std::nullopt;
    HGLOBAL loaded = LoadResource(nullptr, resource);
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr) throw EPlatformError(LastErrorText(("Cannot load the resource " + resourceName).c_str()));
    // The size comes from the resource itself because the data has no terminator and may contain
    // zero bytes. The string is a copy; the locked data belongs to the module and needs no
    // release.
    return std::string(static_cast<const char*>(data), SizeofResource(nullptr, resource));
}

std::int32_t TWin32Backend::ScreenDpi() const {
    const TScreenDc screen;
    return GetDeviceCaps(screen.Get(), LOGPIXELSY);
}

std::int32_t TWin32Backend::TextHeight(const TFont& font, std::string_view text) const {
    const TScreenDc screen;
    HFONT handle =
        CreateFontA(font.Height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, font.Name.c_str());
    if (handle == nullptr) throw EPlatformError("Cannot create the font " + font.Name);
    // The font must be selected to be measured, and the previous one put back before DeleteObject,
    // because a font still selected into a context must not be deleted. The result of the
    // measurement is tested only after both, so that a failure does not leak the font.
    HGDIOBJ previous = SelectObject(screen.Get(), handle);
    SIZE extent{};
    const BOOL measured = GetTextExtentPoint32A(screen.Get(), text.data(), static_cast<int>(text.size()), &extent);
    SelectObject(screen.Get(), previous);
    DeleteObject(handle);
    if (!measured) throw EPlatformError("Cannot measure text in the font " + font.Name);
    return extent.cy;
}

void TWin32Backend::SetApplicationTitle(const std::string& title) {
    if (!SetWindowTextW(application_, Utf8ToWide(title).c_str()))
        throw EPlatformError(LastErrorText("Cannot set the application title"));
}

TWindowHandle TWin32Backend::CreateFormWindow(const TWindowParams& params, IWindowEvents& events) {
    auto data = std::make_unique<TFormWindow>(TFormWindow{*this, events});
    // The top byte tells the two kinds of colour apart: when it marks a system colour, the low
    // byte is the index of that colour; otherwise the value is passed to GDI as a plain colour.
    constexpr TColor kSystemColorMask = 0xFF000000;
    if ((params.Color & kSystemColorMask) == clSystemColor) {
        const int index = static_cast<int>(params.Color & 0xFF);
        // For the button face Background stays null, and WM_ERASEBKGND then falls to the default
        // handling, which uses the class brush.
        if (index != COLOR_BTNFACE) data->Background = GetSysColorBrush(index);
    } else {
        data->Background = CreateSolidBrush(static_cast<COLORREF>(params.Color));
        if (data->Background == nullptr) throw EPlatformError("Cannot create the brush of the form's colour");
        data->OwnsBackground = true;
    }

    constexpr DWORD style = WS_OVERLAPPEDWINDOW;
    RECT frame{0, 0, params.ClientWidth, params.ClientHeight};
    // Grows the wanted client area to the outer frame, so left and top go below zero and the size
    // must be taken as a difference. If a 300 by 200 client became (-8, -31, 308, 208), the window
    // would be created 316 by 239.
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    // Owned by the application window, so that the form has no taskbar button of its own.
    HWND hwnd = CreateWindowExA(0, kFormClass, params.Caption.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                                frame.right - frame.left, frame.bottom - frame.top, application_, nullptr, instance_,
                                data.get());
    if (hwnd == nullptr) {
        if (data->OwnsBackground) DeleteObject(data->Background);
        throw EPlatformError(LastErrorText(("Cannot create the window " + params.Caption).c_str()));
    }
    data.release();  // the window owns it now, until WM_NCDESTROY
    // After DestroyFormWindow has cleared this, the next form created takes the place.
    if (mainForm_ == nullptr) mainForm_ = hwnd;
    return reinterpret_cast<TWindowHandle>(hwnd);
}

// Both stored handles are dropped before the window goes, so neither ReleaseDC nor a posted
// WM_CLOSE is given a dead one. DestroyWindow sends WM_NCDESTROY before it returns, and FormProc
// frees the form's record there.
void TWin32Backend::DestroyFormWindow(TWindowHandle window) {
    HWND hwnd = ToHwnd(window);
    if (surfaceWindow_ == hwnd) EndPixelSurface();
    if (mainForm_ == hwnd) mainForm_ = nullptr;
    DestroyWindow(hwnd);
}

void TWin32Backend::ShowFormWindow(TWindowHandle window, TShowMode mode) {
    HWND hwnd = ToHwnd(window);
    auto* form = reinterpret_cast<TFormWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (form == nullptr) throw EPlatformError("Cannot show a window that is not a form");
    if (mode == TShowMode::Minimized) {
        // MinimizeApplication marks only visible forms, so a form that was never shown is marked
        // here; otherwise restoring the application would leave it hidden.
        form->HiddenByMinimize = true;
        MinimizeApplication(false);
        return;
    }
    ShowApplicationWindow();
    ShowWindow(hwnd, mode == TShowMode::Maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
}

void TWin32Backend::SetMouseCapture(TWindowHandle window) {
    SetCapture(ToHwnd(window));
}

void TWin32Backend::ReleaseMouseCapture() {
    // The capture change this causes is ours, not a loss to report.
    releasingCapture_ = true;
    // WM_CAPTURECHANGED is sent before this call returns, so the flag needs to be up only around
    // it.
    ReleaseCapture();
    releasingCapture_ = false;
}

void TWin32Backend::BeginPixelSurface(TWindowHandle window, const TRect& clip) {
    // Only one surface is open at a time; beginning another closes the one before, which would
    // otherwise keep its device context.
    EndPixelSurface();
    HWND hwnd = ToHwnd(window);
    HDC dc = GetDC(hwnd);
    if (dc == nullptr) throw EPlatformError("Cannot get a device context of the window");
    // (0, 0) is the top-left pixel of the control drawn on, and nothing outside it is touched.
    SetWindowOrgEx(dc, -clip.Left, -clip.Top, nullptr);
    // The rectangle is in logical coordinates, so the origin must be moved first. With clip.Left
    // at 20 the origin is -20, and logical x 0 lands on client pixel 20, x 3 on 23.
    IntersectClipRect(dc, 0, 0, clip.Width(), clip.Height());
    surfaceWindow_ = hwnd;
    surfaceDc_ = dc;
}

void TWin32Backend::SetPixel(std::int32_t x, std::int32_t y, TColor color) {
    if (surfaceDc_ == nullptr) throw EPlatformError("A pixel was written outside a pixel surface");
    ::SetPixel(surfaceDc_, x, y, static_cast<COLORREF>(color));
}

void TWin32Backend::EndPixelSurface() {
    // Makes a second call harmless, which BeginPixelSurface, DestroyFormWindow and the destructor
    // rely on when no surface is open.
    if (surfaceDc_ == nullptr) return;
    ReleaseDC(surfaceWindow_, surfaceDc_);
    surfaceDc_ = nullptr;
    surfaceWindow_ = nullptr;
}

void TWin32Backend::ShowMessageBox(TWindowHandle ownerWindow, const std::string& title, const std::string& text,
                                   TMessageIcon icon) {
    // Both texts are converted before a window is disabled, because a conversion that throws later
    // would leave the windows disabled.
    const std::wstring wideText = Utf8ToWide(text);
    const std::wstring wideTitle = Utf8ToWide(title);
    // A hidden form cannot hold the box: it goes to the application window, which owns the
    // taskbar button, as it does when no form owns it.
    auto* owner = reinterpret_cast<HWND>(ownerWindow);
    if (owner == nullptr || !IsWindow(owner) || !IsWindowVisible(owner)) owner = application_;

    // The box disables its owner; every other window of the program is disabled here, so that
    // none takes input until the box is dismissed.
    std::vector<HWND> disabled;
    for (HWND hwnd : ThreadWindows()) {
        // Only windows that are enabled now are recorded, so one that was already disabled stays
        // so after the box.
        if (hwnd != owner && IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) {
            EnableWindow(hwnd, FALSE);
            disabled.push_back(hwnd);
        }
    }

    UINT type = MB_OK;
    switch (icon) {
        case TMessageIcon::Stop:
            type |= MB_ICONSTOP;
            break;
    }
    const int result = MessageBoxW(owner, wideText.c_str(), wideTitle.c_str(), type);
    for (HWND hwnd : disabled) EnableWindow(hwnd, TRUE);
    if (result == 0) throw EPlatformError(LastErrorText("Cannot show the message box"));
}

void TWin32Backend::RunMessageLoop() {
    MSG message;
    for (;;) {
        const BOOL got = GetMessageA(&message, nullptr, 0, 0);
        // 0 means WM_QUIT was taken from the queue and -1 means failure. Both must be tested, as a
        // plain test for nonzero would take -1 for a message.
        if (got == 0) return;
        if (got == -1) throw EPlatformError(LastErrorText("The message loop failed"));
        TranslateMessage(&message);
        DispatchMessageA(&message);
        // Looked at once the dispatch has returned, outside the system's frames. The exchange
        // empties the member before throwing, so the same error is not thrown again if the loop is
        // entered anew.
        if (pendingError_) std::rethrow_exception(std::exchange(pendingError_, nullptr));
    }
}

void TWin32Backend::Quit() {
    // The loop does not stop here: the current handler finishes first, and GetMessageA returns 0
    // when it comes to WM_QUIT.
    PostQuitMessage(0);
}

void TWin32Backend::ShowApplicationWindow() {
    if (!applicationShown_) {
        // The first showing does not activate, leaving activation to the form shown next. Later
        // calls act only when the application is minimised.
        ShowWindow(application_, SW_SHOWNOACTIVATE);
        applicationShown_ = true;
    } else if (IsIconic(application_)) {
        ShowWindow(application_, SW_RESTORE);
    }
}

std::vector<TWin32Backend::TFormWindow*> TWin32Backend::Forms() const {
    std::vector<TFormWindow*> forms;
    for (HWND hwnd : ThreadWindows()) {
        // The owner test must come before the user data is read: the application window has no
        // owner and is skipped here, and its user data points to the backend, not to a
        // TFormWindow.
        if (GetWindow(hwnd, GW_OWNER) != application_) continue;
        if (auto* form = reinterpret_cast<TFormWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA))) forms.push_back(form);
    }
    return forms;
}

void TWin32Backend::MinimizeApplication(bool activate) {
    for (TFormWindow* form : Forms()) {
        // A form already hidden for another reason is not marked here, so restoring does not bring
        // it up on this account.
        if (!IsWindowVisible(form->Hwnd)) continue;
        form->HiddenByMinimize = true;
        ShowWindow(form->Hwnd, SW_HIDE);
    }
    // ShowWindow changes the state directly, without a WM_SYSCOMMAND that would lead back here.
    // The flag after it makes the next ShowApplicationWindow restore the window instead of showing
    // it for the first time.
    ShowWindow(application_, activate ? SW_MINIMIZE : SW_SHOWMINNOACTIVE);
    applicationShown_ = true;
}

void TWin32Backend::RestoreApplication() {
    ShowWindow(application_, SW_RESTORE);
    for (TFormWindow* form : Forms()) {
        if (!form->HiddenByMinimize) continue;
        // Cleared once used, so a form the program hides later does not reappear at the next
        // restore.
        form->HiddenByMinimize = false;
        // Shown in the state it was hidden in (maximised stays maximised), and erased anew.
        ShowWindow(form->Hwnd, SW_SHOW);
    }
}

LRESULT CALLBACK TWin32Backend::ApplicationProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<TWin32Backend*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    try {
        return self->HandleApplicationMessage(hwnd, message, wParam, lParam);
    } catch (...) {
        self->pendingError_ = std::current_exception();
        return 0;
    }
}

LRESULT TWin32Backend::HandleApplicationMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SYSCOMMAND:
            switch (wParam & 0xFFF0) {
                case SC_MINIMIZE:
                    MinimizeApplication(true);
                    return 0;
                case SC_RESTORE:
                    RestoreApplication();
                    return 0;
            }
            break;
        case WM_CLOSE:
            // Closing from the taskbar button closes the first form, the main one.
            if (mainForm_ != nullptr) PostMessageA(mainForm_, WM_CLOSE, 0, 0);
            return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK TWin32Backend::FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        auto* created = static_cast<TFormWindow*>(create->lpCreateParams);
        created->Hwnd = hwnd;
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    }
    auto* form = reinterpret_cast<TFormWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (form == nullptr) return DefWindowProcA(hwnd, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        // This is the last message the window gets. The pointer is cleared before the record is
        // deleted, and what follows uses only the handle, never form.
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        if (form->OwnsBackground) DeleteObject(form->Background);
        delete form;
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    try {
        return form->Backend.HandleFormMessage(*form, hwnd, message, wParam, lParam);
    } catch (...) {
        form->Backend.pendingError_ = std::current_exception();
        return 0;
    }
}

LRESULT TWin32Backend::HandleFormMessage(TFormWindow& form, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Coordinates are signed 16-bit halves: with the mouse captured they can lie left of or above
    // the client area. A low half of 0xFFFB is -5 here, where LOWORD would give 65531.
    const auto x = [lParam] { return static_cast<std::int32_t>(GET_X_LPARAM(lParam)); };
    const auto y = [lParam] { return static_cast<std::int32_t>(GET_Y_LPARAM(lParam)); };
    switch (message) {
        case WM_LBUTTONDOWN:
            form.Events.MouseDown(TMouseButton::mbLeft, x(), y(), false);
            return 0;
        case WM_LBUTTONDBLCLK:
            // With CS_DBLCLKS the second press arrives as this message instead of WM_LBUTTONDOWN,
            // so it must be reported as a press too, or its release would have no partner.
            form.Events.MouseDown(TMouseButton::mbLeft, x(), y(), true);
            return 0;
        case WM_LBUTTONUP:
            form.Events.MouseUp(TMouseButton::mbLeft, x(), y());
            return 0;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK:
            form.Events.MouseDown(TMouseButton::mbRight, x(), y(), message == WM_RBUTTONDBLCLK);
            return 0;
        case WM_RBUTTONUP:
            form.Events.MouseUp(TMouseButton::mbRight, x(), y());
            break;  // the system's context-menu request follows from the default handling
        case WM_MBUTTONDOWN:
        case WM_MBUTTONDBLCLK:
            form.Events.MouseDown(TMouseButton::mbMiddle, x(), y(), message == WM_MBUTTONDBLCLK);
            return 0;
        case WM_MBUTTONUP:
            form.Events.MouseUp(TMouseButton::mbMiddle, x(), y());
            return 0;
        case WM_CAPTURECHANGED:
            // lParam is the window gaining the capture. It is no loss when that is this same
            // window, or when ReleaseMouseCapture caused the change.
            if (!releasingCapture_ && reinterpret_cast<HWND>(lParam) != hwnd) form.Events.CaptureLost();
            return 0;
        case WM_CANCELMODE:
            if (GetCapture() == hwnd) ReleaseCapture();  // reported as a loss through WM_CAPTURECHANGED
            break;
        case WM_SIZE:
            // The new client size is packed with the width in the low half and the height in the
            // high half: 0x00C8012C is 300 by 200. A minimised window is left out, so the form
            // keeps its last real size.
            if (wParam != SIZE_MINIMIZED) form.Events.Resized(LOWORD(lParam), HIWORD(lParam));
            return 0;
        case WM_ERASEBKGND:
            if (form.Background != nullptr) {
                RECT client;
                GetClientRect(hwnd, &client);
                FillRect(reinterpret_cast<HDC>(wParam), &client, form.Background);
                // A nonzero result tells the system that the background is done; otherwise the
                // default handling erases with the class brush.
                return 1;
            }
            break;
        case WM_SYSCOMMAND:
            // Taken over before the default handling, which would minimise this form alone instead
            // of the whole application.
            if ((wParam & 0xFFF0) == SC_MINIMIZE) {
                MinimizeApplication(true);
                return 0;
            }
            break;
        case WM_CLOSE:
            // Only reports the wish. The default handling would destroy the window at once, so
            // whether it closes is left to the receiver.
            form.Events.CloseRequested();
            return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

void ShowStartupError(const std::string& message) noexcept {
    // A GUI program's standard error goes nowhere a user sees: the box is what they get.
    try {
        const std::string title = ApplicationTitleFromPath(ModulePath(), LowerWithSystem);
        MessageBoxW(nullptr, Utf8ToWide(ErrorBoxText(message)).c_str(), Utf8ToWide(title).c_str(),
                    MB_OK | MB_ICONSTOP | MB_TASKMODAL);
    } catch (...) {
        MessageBoxA(nullptr, "The program cannot start.", nullptr, MB_OK | MB_ICONSTOP | MB_TASKMODAL);
    }
}

// The arguments are not needed here: ProgramPath and StartupShowMode ask the system instead.
std::unique_ptr<TBackend> Create(int, char**) {
    return std::make_unique<TWin32Backend>();
}

}  // namespace forms::win32
