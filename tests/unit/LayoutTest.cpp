// The stored layout: the shipped one binds every name; broken ones are clear errors that leave
// no form behind.
#include "AppFixture.h"
#include "forms/Layout.h"
#include "forms/Resources.h"

namespace {

// Checks the loaded form from three sides: the values in the objects, the parameters its window
// was created with, and the handler that a click reaches.
TEST_F(AppTest, ShippedLayoutBuildsForm1AndBindsEveryName) {
    EXPECT_EQ(Form1->Name(), "Form1");
    EXPECT_EQ(Form1->Caption, "Form1");
    EXPECT_EQ(Form1->ClientWidth, 520);
    EXPECT_EQ(Form1->ClientHeight, 357);
    EXPECT_EQ(Form1->Color, forms::clBtnFace);
    EXPECT_EQ(Form1->Font.Name, "Tahoma");
    EXPECT_EQ(Form1->Font.Height, -11);
    EXPECT_EQ(Form1->TextHeight, 13);
    ASSERT_NE(Form1->pb1, nullptr);
    EXPECT_EQ(Form1->pb1->Name(), "pb1");
    // The same 520 by 357 as the client area, as alClient asks.
    EXPECT_EQ(Form1->pb1->BoundsRect(), (forms::TRect{0, 0, 520, 357}));
    EXPECT_EQ(Form1->pb1->Align, forms::TAlign::alClient);
    EXPECT_TRUE(Form1->pb1->OnClick);
    ASSERT_EQ(Form1->Controls().size(), 1u);

    // Looks at what the backend was given, because a form could hold the right values and still
    // open its window with others.
    const auto& window = backend.Windows().at(Form1->Handle());
    EXPECT_EQ(window.Params.Caption, "Form1");
    EXPECT_EQ(window.Params.ClientWidth, 520);
    EXPECT_EQ(window.Params.ClientHeight, 357);

    // The method table, in its order.
    const auto methods = TForm1Class.Methods;
    // Fatal on purpose: the lines below index the table up to 2.
    ASSERT_EQ(methods.size(), 3u);
    EXPECT_STREQ(methods[0].Name, "Cube");
    EXPECT_STREQ(methods[1].Name, "DrawVerge");
    EXPECT_STREQ(methods[2].Name, "pb1Click");

    // OnClick runs pb1Click: a click draws the scene. 65096 is the number of writes of the whole
    // scene (1178 black, 28683 green, 35235 yellow), as many as tools/scene-dump prints; SceneTest
    // checks them write by write against a point-by-point walk. Here the count only tells that
    // the bound handler is the scene's and no other.
    backend.InjectClick(1, 1);
    EXPECT_EQ(backend.Pixels.size(), 65096u);
}

constexpr const char* kHeader = "object Form1: TForm1\n  Caption = 'Form1'\n";
constexpr const char* kBox = "  object pb1: TPaintBox\n    OnClick = pb1Click\n  end\n";

TEST(Layout, ErrorsNameWhatFailedAndNoFormIsCreated) {
    const std::string header = kHeader, box = kBox;
    // A null error marks the text that must load. It shows that header and box are valid, so that
    // each failure below comes from what its case changed. The other entries leave out the prefix
    // with the resource name, which the comparison adds.
    const std::pair<std::string, const char*> cases[] = {
        {header + box + "end\n", nullptr},
        {"object Form1: TForm2\n" + box + "end\n", "line 1: the layout describes class TForm2, not TForm1"},
        {header + "  Colour = clBtnFace\n" + box + "end\n", "line 3: unknown property Colour of TForm1"},
        {header + "  Color = clPurple\n" + box + "end\n", "line 3: unknown colour clPurple"},
        {header + "  ClientWidth = 'wide'\n" + box + "end\n", "line 3: property ClientWidth needs a number"},
        {header + "  ClientWidth = -5\n" + box + "end\n", "line 3: property ClientWidth is out of range"},
        {header + "  Caption = Form1\n" + box + "end\n", "line 3: property Caption needs a string"},
        {header + "  object pb1: TPaintBx\n  end\nend\n", "line 3: unknown class TPaintBx"},
        {header + "  object pb2: TPaintBox\n  end\nend\n", "line 3: object pb2 has no published field in TForm1"},
        {header + "end\n", "line 1: field pb1 of TForm1 has no object in the layout"},
        {header + box + box + "end\n", "line 6: a second object named pb1"},
        {header + "  object pb1: TPaintBox\n    OnClick = pb1Klick\n  end\nend\n",
         "line 4: method pb1Klick named by pb1.OnClick is not published by TForm1"},
        {header + "  object pb1: TPaintBox\n    OnClick = Cube\n  end\nend\n",
         "line 4: method Cube cannot handle pb1.OnClick"},
        {header + "  object pb1: TPaintBox\n    Align = alTop\n  end\nend\n", "line 4: unknown alignment alTop"},
        {header + "  object pb1: TPaintBox\n    OnDblClick = pb1Click\n  end\nend\n",
         "line 4: unknown property OnDblClick of TPaintBox"},
        {header + box, "line 6: missing 'end' of object Form1"},
        {header + "  Caption 'x'\n" + box + "end\n", "line 3: expected '=' after property Caption"},
        {header + "  Caption = 'x\n" + box + "end\n", "line 3: unterminated string"},
        {header + "  ClientWidth = 99999999999\n" + box + "end\n", "line 3: number out of range"},
        {header + "  ClientWidth = 5 6\n" + box + "end\n", "line 3: unexpected text after a value"},
        {header + box + "end\nend\n", "line 7: unexpected text after the final 'end'"},
        {"", "line 1: expected 'object'"},
        {"object : TForm1\nend\n", "line 1: expected an object name after 'object'"},
    };
    for (const auto& [text, error] : cases) {
        // A new backend and application for each text, so no window or layout is carried over from
        // the case before.
        forms::null::TNullBackend backend;
        // The key is the resource name under which the form's class looks for its layout, and the
        // name that the errors quote.
        backend.Layouts["TFORM1"] = text;
        forms::TApplication application(backend);
        if (error == nullptr) {
            application.CreateForm(Form1);
            EXPECT_NE(Form1, nullptr);
            continue;
        }
        try {
            application.CreateForm(Form1);
            // Records the failure without leaving the loop, so the state checks below and the
            // remaining texts still run.
            ADD_FAILURE() << "no error for: " << error;
        } catch (const forms::ELayoutError& e) {
            EXPECT_EQ(e.Message(), std::string("Layout TFORM1, ") + error);
        }
        // Form1 is a global that the tests share, and a failed creation must leave it null rather
        // than pointing to a half-built form.
        EXPECT_EQ(Form1, nullptr);
        // Checked while the application still exists, so its destruction cannot be what removed a
        // window.
        EXPECT_TRUE(backend.Windows().empty());
    }
}

TEST(Layout, StringsDoubleTheirQuotesAndMissingResourcesAreNamed) {
    // The parser is given just a text and a name for its messages, so made-up classes and
    // properties pass here; they are judged when a form is built. The final "end" also needs no
    // line break after it.
    const auto root = forms::ParseLayout("object A: B\n  S = 'it''s'\n  N = -2147483648\nend", "T");
    ASSERT_EQ(root.Properties.size(), 2u);
    // Between the outer quotes a doubled quote stands for one, so the four letters of it''s come
    // out with a single quote among them.
    EXPECT_EQ(root.Properties[0].Value.Text, "it's");
    // The lowest 32-bit value, which the parser must accept although its positive counterpart does
    // not fit. It is written as a subtraction because 2147483648 is too large for an int literal.
    EXPECT_EQ(root.Properties[1].Value.Integer, -2147483647 - 1);

    forms::null::TNullBackend backend;
    // Borrows the fields and methods of the real class and changes the resource name, so the
    // absent layout is the one thing that can go wrong.
    const forms::TFormClass missing{"TForm1", "NOSUCHLAYOUT", TForm1Class.Fields, TForm1Class.Methods};
    forms::TApplication application(backend);
    // Making the form object does not look for the layout; Construct does, so the error is
    // expected from there. The form is built directly because it needs this altered class.
    forms::TForm form(missing);
    try {
        form.Construct(application);
        ADD_FAILURE();
    } catch (const forms::ELayoutError& e) {
        // There is no text to point into, so the message names the resource and the class instead
        // of a line.
        EXPECT_EQ(e.Message(), "Layout resource NOSUCHLAYOUT of TForm1 not found");
    }
}

}  // namespace
