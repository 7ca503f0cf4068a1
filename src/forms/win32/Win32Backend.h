// The toolkit on Windows USER and GDI.
//
// Implements: the hidden application window that owns the taskbar button and carries the
// application title and icon; form windows (sizeable, erased to their class brush, never
// painted by us); mouse messages and capture; the per-message pixel surface on a window DC;
// the modal stop box; start-up facts from the process (show request, module path, resources,
// screen DPI, font metrics).
// Does not implement: painting of any kind, keyboard input, child windows.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <exception>
#include <string>
#include <vector>

#include "../Backend.h"

namespace forms::win32 {

class TWin32Backend final : public TBackend {
public:
    TWin32Backend();
    ~TWin32Backend() override;
    TWin32Backend(const TWin32Backend&) = delete;
    TWin32Backend& operator=(const TWin32Backend&) = delete;

    std::string ProgramPath() const override;
    TShowMode StartupShowMode() const override;
    std::optional<std::string> FindLayoutResource(std::string_view name) const override;
    std::int32_t ScreenDpi() const override;
    std::int32_t TextHeight(const TFont& font, std::string_view text) const override;
    void SetApplicationTitle(const std::string& title) override;
    std::string LowerCase(std::string_view text) const override;

    TWindowHandle CreateFormWindow(const TWindowParams& params, IWindowEvents& events) override;
    void DestroyFormWindow(TWindowHandle window) override;
    void ShowFormWindow(TWindowHandle window, TShowMode mode) override;
    void SetMouseCapture(TWindowHandle window) override;
    void ReleaseMouseCapture() override;

    void BeginPixelSurface(TWindowHandle window, const TRect& clip) override;
    void SetPixel(std::int32_t x, std::int32_t y, TColor color) override;
    void EndPixelSurface() override;

    void ShowMessageBox(TWindowHandle owner, const std::string& title, const std::string& text,
                        TMessageIcon icon) override;

    void RunMessageLoop() override;
    void Quit() override;

private:
    struct TFormWindow;

    static LRESULT CALLBACK ApplicationProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleApplicationMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleFormMessage(TFormWindow& form, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    // Minimising a form minimises the whole application to its taskbar button; restoring the
    // application shows the forms it hid.
    void MinimizeApplication(bool activate);
    void RestoreApplication();
    void ShowApplicationWindow();
    std::vector<TFormWindow*> Forms() const;

    HINSTANCE instance_;
    HICON icon_ = nullptr;
    HWND application_ = nullptr;
    HWND mainForm_ = nullptr;  // the first form created
    bool applicationShown_ = false;
    bool releasingCapture_ = false;
    HWND surfaceWindow_ = nullptr;
    HDC surfaceDc_ = nullptr;
    // An error that escaped a handler inside the window procedure, passed on by the message loop:
    // it cannot travel through the system's frames.
    std::exception_ptr pendingError_;
};

}  // namespace forms::win32
