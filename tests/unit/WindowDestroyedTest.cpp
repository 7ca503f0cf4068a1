// A form whose window another client destroyed: the form lets go of it, and without its main
// form the program ends as after a close.
#include "AppFixture.h"

namespace {

TEST(WindowDestroyed, TheMainFormsWindowGoneEndsTheProgramWithZero) {
    forms::null::TNullBackend backend;
    bool loopEnded = false;
    static bool* ended = nullptr;
    ended = &loopEnded;
    backend.Post([&backend] { backend.InjectDestroyed(); });
    backend.Post([] { ADD_FAILURE() << "an event after the main form's window was destroyed"; });
    const int status = forms::RunOnBackend(backend, [] {
        forms::Application->Initialize();
        forms::Application->CreateForm(Form1);
        forms::Application->Run();
        EXPECT_EQ(Form1->Handle(), 0u) << "the form still holds the destroyed window";
        *ended = true;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(loopEnded);
    EXPECT_TRUE(backend.MessageBoxes.empty());
}

TEST_F(AppTest, ADestroyedWindowCancelsTheCaptureAndTheClick) {
    int clicks = 0;
    static int* counter = nullptr;
    counter = &clicks;
    Form1->pb1->OnClick = forms::TNotifyEvent(*Form1, [](forms::TForm&, forms::TObject*) { ++*counter; });
    backend.InjectMouseDown(forms::TMouseButton::mbLeft, 10, 10);
    ASSERT_NE(Form1->CaptureControl(), nullptr);
    backend.InjectDestroyed();
    EXPECT_EQ(Form1->CaptureControl(), nullptr);
    EXPECT_EQ(Form1->Handle(), 0u);
    EXPECT_EQ(clicks, 0);
    // Nothing can be drawn any more: a write says so instead of reaching a window that is gone.
    EXPECT_THROW(Form1->pb1->Canvas->SetPixel(0, 0, 0), forms::EPlatformError);
    EXPECT_TRUE(backend.Pixels.empty());
}

}  // namespace
