// When the error box itself fails: the message reaches standard error and the program goes on
// (or, at start-up, ends with status 1), never through std::terminate.
#include "AppFixture.h"

#include <ostream>
#include <stdexcept>

namespace {

// Carries no text of its own: the words "Floating point division by zero" expected below come from
// the exception class.
void FailInHandler(forms::TForm&, forms::TObject*) {
    throw forms::EZeroDivide();
}

// One way for the message box to fail. Throw is a plain function pointer, so the lambdas that fill
// it must not capture anything.
struct TBoxFailure {
    const char* Name;
    void (*Throw)();
    const char* Why;  // how the line on standard error says why the box failed
};

// Three kinds of exception take three paths to a reason: a forms exception supplies its own
// message, bad_alloc is reported as lack of memory, and a thrown int has no text to offer.
const TBoxFailure kBoxFailures[] = {
    {"PlatformError", [] { throw forms::EPlatformError("No font for the message box"); },
     "No font for the message box"},
    {"OutOfMemory", [] { throw std::bad_alloc(); }, "Out of memory"},
    {"NotAnException", [] { throw 42; }, "Unknown error"},
};

// AppTest supplies a running application with Form1, and the parameter interface supplies the
// failure to provoke.
class ErrorBoxFails : public AppTest, public ::testing::WithParamInterface<TBoxFailure> {};

TEST_P(ErrorBoxFails, AHandlerErrorGoesToStandardErrorAndTheProgramGoesOn) {
    // GetParam is a static member, so the lambda can call it without capturing the test object.
    backend.OnMessageBox = [](const forms::null::TNullBackend::TMessageBox&) { GetParam().Throw(); };
    // Replaces the handler that the layout bound to pb1, so the click raises the error instead of
    // drawing.
    Form1->pb1->OnClick = forms::TNotifyEvent(*Form1, FailInHandler);
    ::testing::internal::CaptureStderr();
    backend.InjectClick(10, 10);
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    // Two errors share one line: first the handler's, which the box was meant to show, then in
    // brackets the one that kept the box from appearing.
    EXPECT_EQ(stderrText, std::string("Boxes: Floating point division by zero. (the error box could not be shown: ") +
                              GetParam().Why + ")\n");
    EXPECT_EQ(backend.Captured, 0u) << "the capture is cancelled all the same";

    // The next click is handled as usual.
    backend.OnMessageBox = nullptr;
    Form1->pb1->OnClick = forms::TNotifyEvent(*Form1, CountClick);
    backend.InjectClick(10, 10);
    // SetUp zeroed the counter and FailInHandler does not touch it, so 1 means that this click was
    // delivered exactly once.
    EXPECT_EQ(clicks, 1);
}

TEST_P(ErrorBoxFails, AStartUpErrorGoesToStandardErrorWithStatusOne) {
    forms::null::TNullBackend startBackend;
    startBackend.Layouts["TFORM1"] = "object Form1: TForm1\n  Colour = clBtnFace\nend\n";
    startBackend.OnMessageBox = [](const forms::null::TNullBackend::TMessageBox&) { GetParam().Throw(); };
    ::testing::internal::CaptureStderr();
    // The function takes no arguments and captures nothing; it finds its application through the
    // global pointer, which has to be set before it is called and is null again afterwards.
    const int status = forms::RunOnBackend(startBackend, [] {
        forms::Application->Initialize();
        forms::Application->CreateForm(Form1);
        forms::Application->Run();
    });
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(stderrText, std::string("Boxes: Layout TFORM1, line 2: unknown property Colour of TForm1. (the error "
                                      "box could not be shown: ") +
                              GetParam().Why + ")\n");
    EXPECT_EQ(forms::Application, nullptr);
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TBoxFailure. Without it a failing case would print the raw bytes of the struct.
void PrintTo(const TBoxFailure& failure, std::ostream* out) {
    *out << failure.Name;
}

// The name becomes part of the test's name, where GoogleTest accepts only letters and digits and
// wants no duplicates.
INSTANTIATE_TEST_SUITE_P(Failures, ErrorBoxFails, ::testing::ValuesIn(kBoxFailures),
                         [](const auto& info) { return std::string(info.param.Name); });

// A backend whose program path cannot be read: the application object cannot even be made.
class TNoPathBackend : public forms::null::TNullBackend {
public:
    std::string ProgramPath() const override { throw forms::EPlatformError("Cannot read the program's path"); }
};

TEST(StartUpFailure, AnApplicationThatCannotBeMadeIsReportedOnStandardError) {
    TNoPathBackend noPath;
    bool ran = false;
    // A static can be used in a lambda without a capture, which a local such as ran cannot.
    static bool* ranFlag = nullptr;
    ranFlag = &ran;
    ::testing::internal::CaptureStderr();
    const int status = forms::RunOnBackend(noPath, [] { *ranFlag = true; });
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(ran);
    // Without an application there is no "Boxes: " in front and no remark about the box, since
    // none was attempted.
    EXPECT_EQ(stderrText, "Cannot read the program's path.\n");
    EXPECT_TRUE(noPath.MessageBoxes.empty());
}

}  // namespace
