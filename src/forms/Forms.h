// The forms toolkit: application object, forms, the paint box and its canvas.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Backend.h"
#include "DoubleClick.h"
#include "Exceptions.h"
#include "Graphics.h"

namespace forms {

class TApplication;
class TComponent;
class TControl;
class TForm;
class TPaintBox;

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

// A method bound to an object: what a layout's OnClick names.
class TNotifyEvent {
public:
    using Thunk = void (*)(TForm& target, TObject* sender);
    TNotifyEvent() = default;
    TNotifyEvent(TForm& target, Thunk thunk) : target_(&target), thunk_(thunk) {}
    explicit operator bool() const { return thunk_ != nullptr; }
    void operator()(TObject* sender) const { thunk_(*target_, sender); }

private:
    TForm* target_ = nullptr;
    Thunk thunk_ = nullptr;
};

// What a form class makes visible by name to the layout that builds it.
struct TPublishedField {
    const char* Name;
    const char* ClassName;
    void (*Bind)(TForm& form, TComponent* component);
};
struct TPublishedMethod {
    const char* Name;
    TNotifyEvent::Thunk NotifyThunk;  // null for methods that cannot handle an event
};
struct TFormClass {
    const char* ClassName;
    const char* LayoutResource;
    std::span<const TPublishedField> Fields;
    std::span<const TPublishedMethod> Methods;  // in the order of the class's method table

    const TPublishedField* FindField(std::string_view name) const;
    const TPublishedMethod* FindMethod(std::string_view name) const;
};

class TComponent : public TObject {
public:
    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

private:
    std::string name_;
};

enum class TAlign { alNone, alClient };

class TControl : public TComponent {
public:
    explicit TControl(TForm& parent) : parent_(parent) {}

    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    TAlign Align = TAlign::alNone;

    TForm& Parent() const { return parent_; }
    TRect BoundsRect() const { return {Left, Top, Left + Width, Top + Height}; }
    TRect ClientRect() const { return {0, 0, Width, Height}; }

    // Mouse messages, in the control's own coordinates.
    virtual void MouseDown(TMouseButton button, std::int32_t x, std::int32_t y, bool doubleClick);
    virtual void MouseUp(TMouseButton button, std::int32_t x, std::int32_t y);
    virtual void CaptureLost();

protected:
    virtual void Click() {}

private:
    TForm& parent_;
    bool clicked_ = false;
};

// Writes pixels straight onto the window, at once, through the backend's surface.
class TCanvas {
public:
    explicit TCanvas(TControl& owner);
    void SetPixel(std::int32_t x, std::int32_t y, TColor color);

private:
    TControl& owner_;
    // The owner's form, whose surface takes the writes: kept here, so that a write reaches it in
    // one step instead of through the owner.
    TForm& form_;
};

class TPaintBox : public TControl {
public:
    explicit TPaintBox(TForm& parent) : TControl(parent), Canvas(std::make_unique<TCanvas>(*this)) {}
    const std::unique_ptr<TCanvas> Canvas;
    TNotifyEvent OnClick;

protected:
    void Click() override;
};

class TForm : public TComponent, private IWindowEvents {
public:
    explicit TForm(const TFormClass& formClass) : class_(formClass) {}
    ~TForm() override;

    const TFormClass& FormClass() const { return class_; }

    // Stored properties.
    std::string Caption;
    std::int32_t ClientWidth = 0;
    std::int32_t ClientHeight = 0;
    TColor Color = clBtnFace;
    TFont Font;
    std::int32_t TextHeight = 0;

    // Applies the stored layout (binding its names) and creates the window.
    void Construct(TApplication& application);
    void Show(TShowMode mode);
    TWindowHandle Handle() const { return handle_; }
    std::span<const std::unique_ptr<TControl>> Controls() const { return controls_; }

    // Adds a control the form owns; used by the layout reader.
    TControl& InsertControl(std::unique_ptr<TControl> control);

    // Mouse capture for a control of this form.
    void SetCaptureControl(TControl* control);
    void ReleaseCaptureControl(TControl* control);
    TControl* CaptureControl() const { return capture_; }

    // The pixel surface of the message being handled, opened on the first write. The writes
    // reach the backend in order, a batch at a time, all of them by the time the surface ends.
    void SurfacePixel(const TControl& control, std::int32_t x, std::int32_t y, TColor color) {
        if (surfaceControl_ != &control) BeginPixelSurface(control);
        pending_[pendingCount_++] = {x, y, color};
        if (pendingCount_ == pending_.size()) SendPixels();
    }
    // Hands over the writes still pending and gives the surface back.
    void EndPixelSurface();

private:
    void MouseDown(TMouseButton button, std::int32_t x, std::int32_t y, bool doubleClick) override;
    void MouseDownAt(TMouseButton button, std::int32_t x, std::int32_t y, std::uint32_t timeMs) override;
    void MouseUp(TMouseButton button, std::int32_t x, std::int32_t y) override;
    void CaptureLost() override;
    void Resized(std::int32_t clientWidth, std::int32_t clientHeight) override;
    void CloseRequested() override;
    void Destroyed() override;
    void Failed(const std::exception_ptr& error) override;

    void BeginPixelSurface(const TControl& control);
    void SendPixels();
    void Realign();
    TControl* ControlAt(std::int32_t x, std::int32_t y) const;
    template <class Handler>
    void Dispatch(Handler&& handler);

    const TFormClass& class_;
    // The backend is reached through backend_ alone (the application's, taken when the form is
    // constructed: a load less per pixel written than through the application), the application
    // only for what it decides (errors, the main form, the end of the run).
    TApplication* application_ = nullptr;
    TBackend* backend_ = nullptr;
    TWindowHandle handle_ = 0;
    std::vector<std::unique_ptr<TControl>> controls_;
    TControl* capture_ = nullptr;
    // The presses the form took, for window systems that leave the double click to the client.
    TDoubleClickDetector doubleClicks_;
    const TControl* surfaceControl_ = nullptr;
    // The surface's writes not yet handed to the backend, in order.
    std::array<TPixelWrite, 512> pending_{};
    std::size_t pendingCount_ = 0;
};

class TApplication : public TComponent, private IApplicationEvents {
public:
    explicit TApplication(TBackend& backend);
    ~TApplication() override;

    TBackend& Backend() const { return backend_; }
    std::string Title;
    TForm* MainForm() const { return mainForm_; }

    void Initialize();

    // Allocates the form and stores it in `reference` at once, then constructs it; on failure
    // `reference` is emptied again and the error passed on. The first form becomes the main form.
    template <class T>
    void CreateForm(T*& reference) {
        auto form = std::make_unique<T>();
        reference = form.get();
        try {
            form->Construct(*this);
        } catch (...) {
            reference = nullptr;
            throw;
        }
        Adopt(std::move(form));
    }

    // Shows the main form and runs the message loop until it is closed.
    void Run();
    void Terminate();

    // Default handling of an error that escaped an event handler of `owner`: cancel the mouse
    // capture and show the message in a modal error box over that form. Never throws: should the
    // box fail as well, the message goes to standard error and the program goes on.
    void HandleException(const std::exception_ptr& error, const TForm* owner) noexcept;
    // The error box for `error` over `owner` (null: no form owns it).
    void ShowException(const std::exception_ptr& error, const TForm* owner);
    // Whether an error box shows: the forms take no input meanwhile. A backend that waits for
    // the user shows it for as long as ShowMessageBox lasts, one that cannot until it reports the
    // dismissal.
    bool MessageBoxShowing() const { return boxesShowing_ > 0; }

private:
    void Adopt(std::unique_ptr<TForm> form);
    void MessageBoxDismissed() override;

    TBackend& backend_;
    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* mainForm_ = nullptr;
    int boxesShowing_ = 0;
};

inline TCanvas::TCanvas(TControl& owner) : owner_(owner), form_(owner.Parent()) {}

inline void TCanvas::SetPixel(std::int32_t x, std::int32_t y, TColor color) {
    form_.SurfacePixel(owner_, x, y, color);
}

// The application object of the running program.
extern TApplication* Application;

// The message an error carries, for the error box.
std::string ErrorMessage(const std::exception_ptr& error);

// One line on standard error for an error that could not be shown in the error box
// (`boxError`: why not; may be null): "title: text (the error box could not be shown: ...)".
void ReportToStandardError(const std::string& title, const std::exception_ptr& error,
                           const std::exception_ptr& boxError) noexcept;

// The run-time start-up and shutdown around a program's start-up block on `backend`: creates the
// application object, runs `block`, and destroys it again. A failure in the block shows the error
// box (or, should that fail too, writes the message to standard error); returns the process exit
// status. Nothing that goes wrong here ends the program otherwise. The start on the window system
// the program finds is RunProgram(argc, argv, block) in platform/Platform.h.
int RunOnBackend(TBackend& backend, void (*block)());

}  // namespace forms
