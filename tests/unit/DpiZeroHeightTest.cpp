// At 1 to 4 dots per inch the rescaled font height rounds to 0, and the font mapper's default
// size decides the client size, as on Windows.
#include "AppFixture.h"
#include "forms/Rules.h"

namespace {

TEST(ZeroFontHeight, MeasuresTheDefaultSixteenPixelCell) {
    EXPECT_EQ(forms::TahomaTextHeight(0), 16);
    const forms::TFont font{"Tahoma", -11};
    const struct {
        std::int32_t Dpi, FontHeight, Width, Height;
    } cases[] = {
        {1, 0, 640, 439}, {4, 0, 640, 439}, {5, -1, 40, 27},  // -1 → 1 + 0 = 1 pixel
    };
    for (const auto& c : cases) {
        const auto scaled = forms::ScaleFormForDpi(
            520, 357, font, 13, c.Dpi, [](const forms::TFont& f) { return forms::TahomaTextHeight(f.Height); });
        EXPECT_EQ(scaled.FontHeight, c.FontHeight) << c.Dpi;
        EXPECT_EQ(scaled.ClientWidth, c.Width) << c.Dpi;
        EXPECT_EQ(scaled.ClientHeight, c.Height) << c.Dpi;
    }
}

TEST(ZeroFontHeight, TheFormIsCreatedAtTheDefaultFontsSize) {
    forms::TNullBackend backend;
    backend.Dpi = 1;
    forms::TApplication application(backend);
    application.CreateForm(Form1);
    const auto& params = backend.Windows().at(Form1->Handle()).Params;
    EXPECT_EQ(params.ClientWidth, 640);
    EXPECT_EQ(params.ClientHeight, 439);
    EXPECT_EQ(Form1->Font.Height, 0);
    EXPECT_EQ(Form1->pb1->Width, 640);
    EXPECT_EQ(Form1->pb1->Height, 439);
}

}  // namespace
