#include "Forms.h"

#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <set>

#include "Exceptions.h"
#include "Layout.h"
#include "Scaling.h"
#include "Text.h"

namespace forms {
namespace {

// A parsed layout applied to a form whose class it must describe. Every property must exist,
// every component must have a published field of its class and every published field a
// component, every event must name a published method that can handle it. Throws ELayoutError.
class TApplier {
public:
    TApplier(TForm& form, std::string_view source) : form_(form), source_(source) {}

    void Apply(const TLayoutObject& root) {
        const TFormClass& formClass = form_.FormClass();
        if (root.ClassName != formClass.ClassName)
            Fail(root.Line, "the layout describes class " + root.ClassName + ", not " + formClass.ClassName);
        form_.SetName(root.Name);
        for (const TLayoutProperty& property : root.Properties) ApplyFormProperty(property);
        for (const TLayoutObject& child : root.Children) ApplyChild(child);
        for (const TPublishedField& field : formClass.Fields)
            if (!bound_.contains(field.Name))
                Fail(root.Line, std::string("field ") + field.Name + " of " + formClass.ClassName +
                                    " has no object in the layout");
    }

private:
    [[noreturn]] void Fail(int line, const std::string& what) const {
        throw ELayoutError("Layout " + std::string(source_) + ", line " + std::to_string(line) + ": " + what);
    }

    std::int32_t Integer(const TLayoutProperty& p) const {
        if (p.Value.Kind != TLayoutValue::TKind::Integer) Fail(p.Line, "property " + p.Name + " needs a number");
        return p.Value.Integer;
    }
    std::int32_t Size(const TLayoutProperty& p) const {
        const std::int32_t value = Integer(p);
        if (value < 0 || value > kMaxSize) Fail(p.Line, "property " + p.Name + " is out of range");
        return value;
    }
    const std::string& String(const TLayoutProperty& p) const {
        if (p.Value.Kind != TLayoutValue::TKind::String) Fail(p.Line, "property " + p.Name + " needs a string");
        return p.Value.Text;
    }
    const std::string& Ident(const TLayoutProperty& p) const {
        if (p.Value.Kind != TLayoutValue::TKind::Identifier)
            Fail(p.Line, "property " + p.Name + " needs an identifier");
        return p.Value.Text;
    }
    TColor Colour(const TLayoutProperty& p) const {
        if (p.Value.Kind == TLayoutValue::TKind::Integer) return static_cast<TColor>(p.Value.Integer);
        const std::string& name = Ident(p);
        if (name == "clBtnFace") return clBtnFace;
        if (name == "clBlack") return clBlack;
        Fail(p.Line, "unknown colour " + name);
    }

    void ApplyFormProperty(const TLayoutProperty& p) {
        if (p.Name == "Caption")
            form_.Caption = String(p);
        else if (p.Name == "ClientWidth")
            form_.ClientWidth = Size(p);
        else if (p.Name == "ClientHeight")
            form_.ClientHeight = Size(p);
        else if (p.Name == "Color")
            form_.Color = Colour(p);
        else if (p.Name == "Font.Name")
            form_.Font.Name = String(p);
        else if (p.Name == "Font.Height")
            form_.Font.Height = Integer(p);
        else if (p.Name == "TextHeight")
            form_.TextHeight = Size(p);
        else
            Fail(p.Line, "unknown property " + p.Name + " of " + form_.FormClass().ClassName);
    }

    void ApplyChild(const TLayoutObject& child) {
        const TFormClass& formClass = form_.FormClass();
        if (child.ClassName != "TPaintBox") Fail(child.Line, "unknown class " + child.ClassName);
        if (!child.Children.empty()) Fail(child.Children.front().Line, child.ClassName + " cannot hold other objects");
        const TPublishedField* field = formClass.FindField(child.Name);
        if (field == nullptr)
            Fail(child.Line, "object " + child.Name + " has no published field in " + formClass.ClassName);
        if (child.ClassName != field->ClassName)
            Fail(child.Line, "field " + child.Name + " of " + formClass.ClassName + " is a " + field->ClassName +
                                 ", not a " + child.ClassName);
        if (!bound_.insert(child.Name).second) Fail(child.Line, "a second object named " + child.Name);

        auto box = std::make_unique<TPaintBox>(form_);
        box->SetName(child.Name);
        for (const TLayoutProperty& p : child.Properties) {
            if (p.Name == "Left")
                box->Left = Integer(p);
            else if (p.Name == "Top")
                box->Top = Integer(p);
            else if (p.Name == "Width")
                box->Width = Size(p);
            else if (p.Name == "Height")
                box->Height = Size(p);
            else if (p.Name == "Align")
                box->Align = Alignment(p);
            else if (p.Name == "OnClick")
                box->OnClick = Event(child, p);
            else
                Fail(p.Line, "unknown property " + p.Name + " of " + child.ClassName);
        }
        field->Bind(form_, &form_.InsertControl(std::move(box)));
    }

    TAlign Alignment(const TLayoutProperty& p) const {
        const std::string& name = Ident(p);
        if (name == "alNone") return TAlign::alNone;
        if (name == "alClient") return TAlign::alClient;
        Fail(p.Line, "unknown alignment " + name);
    }

    TNotifyEvent Event(const TLayoutObject& child, const TLayoutProperty& p) const {
        const std::string& name = Ident(p);
        const TPublishedMethod* method = form_.FormClass().FindMethod(name);
        if (method == nullptr)
            Fail(p.Line, "method " + name + " named by " + child.Name + "." + p.Name + " is not published by " +
                             form_.FormClass().ClassName);
        if (method->NotifyThunk == nullptr)
            Fail(p.Line, "method " + name + " cannot handle " + child.Name + "." + p.Name);
        return TNotifyEvent(form_, method->NotifyThunk);
    }

    static constexpr std::int32_t kMaxSize = 32767;
    TForm& form_;
    std::string_view source_;
    std::set<std::string, std::less<>> bound_;
};

}  // namespace

TApplication* Application = nullptr;

const TPublishedField* TFormClass::FindField(std::string_view name) const {
    for (const TPublishedField& field : Fields)
        if (name == field.Name) return &field;
    return nullptr;
}

const TPublishedMethod* TFormClass::FindMethod(std::string_view name) const {
    for (const TPublishedMethod& method : Methods)
        if (name == method.Name) return &method;
    return nullptr;
}

// The click rule: a left press arms the click and captures the mouse; the release disarms it and
// clicks when it lands inside the control. The second press of a double click does not arm.
void TControl::MouseDown(TMouseButton button, std::int32_t, std::int32_t, bool doubleClick) {
    if (button != TMouseButton::mbLeft) return;
    parent_.SetCaptureControl(this);
    clicked_ = !doubleClick;
}

void TControl::MouseUp(TMouseButton button, std::int32_t x, std::int32_t y) {
    if (button != TMouseButton::mbLeft) return;
    const bool armed = clicked_;
    clicked_ = false;
    parent_.ReleaseCaptureControl(this);
    if (armed && ClientRect().Contains(x, y)) Click();
}

void TControl::CaptureLost() {
    clicked_ = false;
}

void TPaintBox::Click() {
    if (OnClick) OnClick(this);
}

TForm::~TForm() {
    if (backend_ != nullptr && handle_ != 0) {
        // Writes still pending are for a window about to go.
        pendingCount_ = 0;
        EndPixelSurface();
        if (capture_ != nullptr) backend_->ReleaseMouseCapture();
        backend_->DestroyFormWindow(handle_);
    }
}

void TForm::Construct(TApplication& application) {
    application_ = &application;
    backend_ = &application.Backend();
    TBackend& backend = *backend_;
    const std::string resource = class_.LayoutResource;
    const std::optional<std::string> text = backend.FindLayoutResource(resource);
    if (!text)
        throw ELayoutError(std::string("Layout resource ") + resource + " of " + class_.ClassName + " not found");
    TApplier(*this, resource).Apply(ParseLayout(*text, resource));

    const TTextMeasure measure = [&backend](const TFont& font) { return backend.TextHeight(font, "0"); };
    // The stored size and font, before scaling, for a window system that asks again.
    const auto sizeAt = [=, storedFont = Font, storedHeight = TextHeight, width = ClientWidth,
                         height = ClientHeight](std::int32_t dpi) {
        const TScaledForm at = ScaleFormForDpi(width, height, storedFont, storedHeight, dpi, measure);
        return TClientSize{at.ClientWidth, at.ClientHeight};
    };
    const TScaledForm scaled =
        ScaleFormForDpi(ClientWidth, ClientHeight, Font, TextHeight, backend.ScreenDpi(), measure);
    Font.Height = scaled.FontHeight;
    if (scaled.Scaled) {
        for (const auto& control : controls_) {
            control->Left = MulDiv(control->Left, scaled.ClientWidth, ClientWidth);
            control->Top = MulDiv(control->Top, scaled.ClientHeight, ClientHeight);
            control->Width = MulDiv(control->Width, scaled.ClientWidth, ClientWidth);
            control->Height = MulDiv(control->Height, scaled.ClientHeight, ClientHeight);
        }
        ClientWidth = scaled.ClientWidth;
        ClientHeight = scaled.ClientHeight;
    }
    Realign();
    std::vector<TControlPlace> places;
    for (const auto& control : controls_) places.push_back({control->BoundsRect(), control->Align == TAlign::alClient});
    handle_ = backend.CreateFormWindow({Caption, ClientWidth, ClientHeight, Color, sizeAt, std::move(places)}, *this);
}

void TForm::Show(TShowMode mode) {
    if (handle_ == 0) throw EPlatformError("Cannot show " + Name() + ": it has no window");
    backend_->ShowFormWindow(handle_, mode);
}

TControl& TForm::InsertControl(std::unique_ptr<TControl> control) {
    controls_.push_back(std::move(control));
    return *controls_.back();
}

void TForm::SetCaptureControl(TControl* control) {
    capture_ = control;
    if (handle_ != 0) backend_->SetMouseCapture(handle_);
}

void TForm::ReleaseCaptureControl(TControl* control) {
    if (capture_ != control) return;
    capture_ = nullptr;
    if (handle_ != 0) backend_->ReleaseMouseCapture();
}

void TForm::BeginPixelSurface(const TControl& control) {
    if (handle_ == 0) throw EPlatformError("Cannot draw on " + control.Name() + ": its form has no window");
    EndPixelSurface();
    backend_->BeginPixelSurface(handle_, control.BoundsRect());
    surfaceControl_ = &control;
}

void TForm::SendPixels() {
    const std::size_t count = pendingCount_;
    if (count == 0) return;
    pendingCount_ = 0;
    backend_->SetPixels(std::span<const TPixelWrite>(pending_.data(), count));
}

void TForm::EndPixelSurface() {
    if (surfaceControl_ == nullptr) return;
    // The surface is given back even when its last writes fail; their error is passed on.
    struct TGiveBack {
        TForm& form;
        ~TGiveBack() {
            form.surfaceControl_ = nullptr;
            form.backend_->EndPixelSurface();
        }
    } giveBack{*this};
    SendPixels();
}

template <class Handler>
void TForm::Dispatch(Handler&& handler) {
    try {
        // The surface a handler drew through is given back when its message is done, before an
        // error it raised is shown, so that what it drew is on screen first. Its last writes can
        // fail as well: then that error is the one shown.
        try {
            handler();
        } catch (...) {
            EndPixelSurface();
            throw;
        }
        EndPixelSurface();
    } catch (...) {
        application_->HandleException(std::current_exception(), this);
    }
}

TControl* TForm::ControlAt(std::int32_t x, std::int32_t y) const {
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it)
        if ((*it)->BoundsRect().Contains(x, y)) return it->get();
    return nullptr;
}

// While an error box shows, the forms take no input: a press then neither arms a click nor counts
// toward a double click, its release clicks nothing, and a close request is refused.
void TForm::MouseDown(TMouseButton button, std::int32_t x, std::int32_t y, bool doubleClick) {
    if (application_->MessageBoxShowing()) return;
    Dispatch([&] {
        if (TControl* control = capture_ != nullptr ? capture_ : ControlAt(x, y))
            control->MouseDown(button, x - control->Left, y - control->Top, doubleClick);
    });
}

void TForm::MouseDownAt(TMouseButton button, std::int32_t x, std::int32_t y, std::uint32_t timeMs) {
    if (application_->MessageBoxShowing()) return;
    MouseDown(button, x, y, doubleClicks_.Press(button, x, y, timeMs));
}

void TForm::MouseUp(TMouseButton button, std::int32_t x, std::int32_t y) {
    if (application_->MessageBoxShowing()) return;
    Dispatch([&] {
        if (TControl* control = capture_ != nullptr ? capture_ : ControlAt(x, y))
            control->MouseUp(button, x - control->Left, y - control->Top);
    });
}

void TForm::CaptureLost() {
    if (TControl* control = capture_) {
        capture_ = nullptr;
        control->CaptureLost();
    }
}

void TForm::Resized(std::int32_t clientWidth, std::int32_t clientHeight) {
    ClientWidth = clientWidth;
    ClientHeight = clientHeight;
    Realign();
}

void TForm::CloseRequested() {
    if (application_->MessageBoxShowing()) return;
    if (application_->MainForm() == this) application_->Terminate();
}

void TForm::Destroyed() {
    // Nothing is left to draw on or capture for (writes still pending included). Without its
    // main form the program is over, as when that form is closed.
    pendingCount_ = 0;
    EndPixelSurface();
    if (TControl* control = capture_) {
        capture_ = nullptr;
        control->CaptureLost();
    }
    handle_ = 0;
    if (application_->MainForm() == this) application_->Terminate();
}

void TForm::Failed(const std::exception_ptr& error) {
    application_->HandleException(error, this);
}

void TForm::Realign() {
    for (const auto& control : controls_) {
        if (control->Align != TAlign::alClient) continue;
        control->Left = 0;
        control->Top = 0;
        control->Width = ClientWidth;
        control->Height = ClientHeight;
    }
}

TApplication::TApplication(TBackend& backend)
    : Title(ApplicationTitleFromPath(backend.ProgramPath(),
                                     [&backend](std::string_view text) { return backend.LowerCase(text); })),
      backend_(backend) {
    Application = this;
    backend_.SetApplicationEvents(this);
}

TApplication::~TApplication() {
    backend_.SetApplicationEvents(nullptr);
    // Forms go first: their windows belong to the backend the application was given.
    forms_.clear();
    if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
    backend_.SetApplicationTitle(Title);
}

void TApplication::Adopt(std::unique_ptr<TForm> form) {
    if (mainForm_ == nullptr) mainForm_ = form.get();
    forms_.push_back(std::move(form));
}

void TApplication::Run() {
    if (mainForm_ == nullptr) return;
    mainForm_->Show(backend_.StartupShowMode());
    backend_.RunMessageLoop();
}

void TApplication::Terminate() {
    backend_.Quit();
}

void TApplication::HandleException(const std::exception_ptr& error, const TForm* owner) noexcept {
    try {
        backend_.ReleaseMouseCapture();
        for (const auto& form : forms_) {
            form->EndPixelSurface();
            if (TControl* control = form->CaptureControl()) {
                form->ReleaseCaptureControl(control);
                control->CaptureLost();
            }
        }
        ShowException(error, owner);
    } catch (...) {
        ReportToStandardError(Title, error, std::current_exception());
    }
}

void TApplication::ShowException(const std::exception_ptr& error, const TForm* owner) {
    const std::string text = ErrorBoxText(ErrorMessage(error));
    // The box counts from before it shows: the events of a backend's own loop inside
    // ShowMessageBox come while it shows, and the dismissal of a box that outlasts the call may
    // be reported from inside it already.
    const bool outlastsCall = !backend_.CanWaitForUser();
    ++boxesShowing_;
    try {
        backend_.ShowMessageBox(owner != nullptr ? owner->Handle() : 0, Title, text, TMessageIcon::Stop);
    } catch (...) {
        if (boxesShowing_ > 0) --boxesShowing_;
        throw;
    }
    if (!outlastsCall && boxesShowing_ > 0) --boxesShowing_;
}

void TApplication::MessageBoxDismissed() {
    if (boxesShowing_ > 0) --boxesShowing_;
}

std::string ErrorMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::bad_alloc&) {
        return "Out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

void ReportToStandardError(const std::string& title, const std::exception_ptr& error,
                           const std::exception_ptr& boxError) noexcept {
    // The last resort when the error box itself failed: nothing here may throw again, so a
    // message that cannot even be built is replaced by a fixed text.
    try {
        std::string line = title.empty() ? std::string() : title + ": ";
        line += ErrorBoxText(ErrorMessage(error));
        if (boxError) line += " (the error box could not be shown: " + ErrorMessage(boxError) + ")";
        std::fprintf(stderr, "%s\n", line.c_str());
    } catch (...) {
        std::fputs("An error occurred, and the error box could not be shown.\n", stderr);
    }
    std::fflush(stderr);
}

int RunOnBackend(TBackend& backend, void (*block)()) {
    std::unique_ptr<TApplication> application;
    try {
        application = std::make_unique<TApplication>(backend);
        block();
        // Where the message loop could not wait, the program's events are still to come: the
        // application lives on as long as the window system runs the program.
        if (!backend.CanWaitForUser()) static_cast<void>(application.release());
        return 0;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!application) {
            ReportToStandardError("", error, nullptr);
            return 1;
        }
        try {
            // The block's own failure belongs to the main form, if it got that far.
            application->ShowException(error, application->MainForm());
        } catch (...) {
            ReportToStandardError(application->Title, error, std::current_exception());
        }
        return 1;
    }
}

}  // namespace forms
