/*
 * Turns layout text into a form in two separate passes. ParseLayout runs a recursive-descent
 * TParser over the text and returns a tree of objects, properties and values, knowing the grammar
 * but not which classes or properties exist. ApplyLayout hands that tree to a TApplier, which
 * checks names and value kinds against the form's class, sets the form's own properties, then
 * creates its child controls and binds them to fields and handlers. Both passes stop at the first
 * problem with an ELayoutError; the applier takes its line numbers from those the parser stored in
 * the tree.
 */
#include "Layout.h"

#include <cctype>
#include <limits>
#include <memory>
#include <set>

#include "Exceptions.h"
#include "Forms.h"

namespace forms {
namespace {

// Keeps a cursor into text_ that moves forward except for the one-word rewind in ParseObject. pos_
// and line_ must stay in step, so newlines are consumed in SkipSpace alone. An instance parses one
// document, since nothing resets its state.
class TParser {
public:
    TParser(std::string_view text, std::string_view source) : text_(text), source_(source) {}

    TLayoutObject ParseDocument() {
        SkipSpace();
        TLayoutObject root = ParseObject();
        SkipSpace();
        if (pos_ < text_.size()) Fail("unexpected text after the final 'end'");
        return root;
    }

private:
    [[noreturn]] void Fail(const std::string& what) const {
        throw ELayoutError("Layout " + std::string(source_) + ", line " + std::to_string(line_) + ": " + what);
    }

    // A carriage return counts as a blank, so a line ending in \r\n adds one to line_, not two.
    void SkipSpace() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '\n') {
                ++line_;
                ++pos_;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++pos_;
            } else {
                break;
            }
        }
    }

    // The cast matters: std::isalpha is undefined for a negative char, which a byte above 127 is
    // where char is signed.
    static bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
    static bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

    bool AtIdentifier() const { return pos_ < text_.size() && IsIdentStart(text_[pos_]); }

    // Skips leading blanks and newlines but stops right after the last name character, so that
    // callers can test the very next one, as DottedName and ParseObject do for a dot.
    std::string Identifier(const char* what) {
        SkipSpace();
        if (!AtIdentifier()) Fail(std::string("expected ") + what);
        const std::size_t start = pos_;
        while (pos_ < text_.size() && IsIdentChar(text_[pos_])) ++pos_;
        return std::string(text_.substr(start, pos_ - start));
    }

    // Joins the parts into one string: Font.Name reaches the tree as a single property name, which
    // TApplier compares whole.
    std::string DottedName() {
        std::string name = Identifier("a property name");
        while (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            name += '.';
            name += Identifier("a sub-property name after '.'");
        }
        return name;
    }

    void Expect(char c, const char* context) {
        SkipSpace();
        if (pos_ >= text_.size() || text_[pos_] != c) Fail(std::string("expected '") + c + "' " + context);
        ++pos_;
    }

    // The first character picks the kind: a quote starts a string, a sign or digit a number, a
    // letter or underscore an identifier. Whether that kind suits the property is left to
    // TApplier.
    TLayoutValue Value() {
        SkipSpace();
        if (pos_ >= text_.size() || text_[pos_] == '\n') Fail("expected a value");
        TLayoutValue value;
        const char c = text_[pos_];
        if (c == '\'') {
            value.Kind = TLayoutValue::TKind::String;
            ++pos_;
            for (;;) {
                if (pos_ >= text_.size() || text_[pos_] == '\n') Fail("unterminated string");
                if (text_[pos_] == '\'') {
                    // A doubled quote stands for one quote within the string, so 'It''s' yields
                    // It's. A quote that is the last character of the text closes the string.
                    if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
                        value.Text += '\'';
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                value.Text += text_[pos_++];
            }
        } else if (c == '-' || c == '+' || std::isdigit(static_cast<unsigned char>(c))) {
            value.Kind = TLayoutValue::TKind::Integer;
            const bool negative = c == '-';
            if (c == '-' || c == '+') ++pos_;
            // Without this a lone sign would leave magnitude at 0 and pass as the number zero.
            if (pos_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[pos_])))
                Fail("expected digits in a number");
            std::int64_t magnitude = 0;
            while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
                magnitude = magnitude * 10 + (text_[pos_++] - '0');
                // The limit is one above the largest 32-bit value because 2147483648 is valid
                // after a minus sign. Testing after each digit also keeps a long run of digits
                // from overflowing the 64-bit magnitude.
                if (magnitude > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) Fail("number out of range");
            }
            const std::int64_t signedValue = negative ? -magnitude : magnitude;
            // Rejects the one magnitude the loop lets through that fits only when negative:
            // 2147483648 fails here, -2147483648 passes.
            if (signedValue > std::numeric_limits<std::int32_t>::max()) Fail("number out of range");
            value.Integer = static_cast<std::int32_t>(signedValue);
        } else if (IsIdentStart(c)) {
            value.Kind = TLayoutValue::TKind::Identifier;
            value.Text = Identifier("a value");
        } else {
            Fail(std::string("unexpected character '") + c + "' in a value");
        }
        // A value ends its line.
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r')) ++pos_;
        // The newline itself stays unread, for SkipSpace to count.
        if (pos_ < text_.size() && text_[pos_] != '\n') Fail("unexpected text after a value");
        return value;
    }

    TLayoutObject ParseObject() {
        // Bounds the recursion, and so the stack used: 32 levels are accepted, counting the
        // outermost object, and the 33rd fails.
        if (depth_ >= kMaxDepth) Fail("objects nested too deeply");
        ++depth_;
        TLayoutObject object;
        // Callers have already skipped blanks, so line_ is the line of the word 'object' itself.
        object.Line = line_;
        if (Identifier("'object'") != "object") Fail("expected 'object'");
        object.Name = Identifier("an object name after 'object'");
        Expect(':', "after the object name");
        object.ClassName = Identifier("a class name after ':'");
        for (;;) {
            SkipSpace();
            if (pos_ >= text_.size()) Fail("missing 'end' of object " + object.Name);
            const int line = line_;
            // Nested objects and properties rewind to here to read the word again as part of the
            // longer construct. line_ needs no restoring, because blanks were skipped beforehand
            // and a word holds no newline.
            const std::size_t mark = pos_;
            const std::string word = Identifier("a property, 'object' or 'end'");
            // A following dot makes the word the first part of a dotted property name, so end.X is
            // read as a property and does not close the object.
            if (word == "end" && (pos_ >= text_.size() || text_[pos_] != '.')) break;
            if (word == "object" && (pos_ >= text_.size() || text_[pos_] != '.')) {
                pos_ = mark;
                object.Children.push_back(ParseObject());
                continue;
            }
            pos_ = mark;
            TLayoutProperty property;
            property.Line = line;
            property.Name = DottedName();
            Expect('=', "after property " + property.Name);
            property.Value = Value();
            object.Properties.push_back(std::move(property));
        }
        --depth_;
        return object;
    }

    void Expect(char c, const std::string& context) { Expect(c, context.c_str()); }

    static constexpr int kMaxDepth = 32;
    std::string_view text_;
    std::string_view source_;
    std::size_t pos_ = 0;
    int line_ = 1;
    int depth_ = 0;
};

// Writes straight into the form as it walks the tree, so when a later item throws, what was
// applied before it stays applied.
class TApplier {
public:
    TApplier(TForm& form, std::string_view source) : form_(form), source_(source) {}

    void Apply(const TLayoutObject& root) {
        const TFormClass& formClass = form_.FormClass();
        if (root.ClassName != formClass.ClassName)
            Fail(root.Line, "the layout describes class " + root.ClassName + ", not " + formClass.ClassName);
        form_.SetName(root.Name);
        // The tree keeps properties apart from children, so the form's properties are set first
        // even where the text puts them after a child. A property given twice keeps its last
        // value.
        for (const TLayoutProperty& property : root.Properties) ApplyFormProperty(property);
        for (const TLayoutObject& child : root.Children) ApplyChild(child);
        // The reverse of the check in ApplyChild: it must follow the children, whose names fill
        // bound_.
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
    // Accepts 0 to kMaxSize inclusive. Positions and Font.Height go through Integer instead, as
    // they may be negative.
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
    // A number is taken as the colour value itself; an identifier must be one of the names listed
    // here.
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

    // Checks class, nesting, field and duplicates before creating anything, so a rejected object
    // never reaches the form.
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

        // The box stays owned here until its properties are set; if one is refused, the exception
        // destroys it before it is inserted.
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
        // Ownership moves to InsertControl, leaving box empty, so the field is bound through the
        // reference that call returns.
        field->Bind(form_, &form_.InsertControl(std::move(box)));
    }

    TAlign Alignment(const TLayoutProperty& p) const {
        const std::string& name = Ident(p);
        if (name == "alNone") return TAlign::alNone;
        if (name == "alClient") return TAlign::alClient;
        Fail(p.Line, "unknown alignment " + name);
    }

    // Resolves the handler by name while the layout is applied, so a misspelt one fails here and
    // not at the first click. A published method without a NotifyThunk is refused too.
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
    // Names of the objects matched to fields so far, used to refuse duplicates and to find fields
    // left without an object.
    std::set<std::string, std::less<>> bound_;
};

}  // namespace

// The tree holds its own strings, so text need not outlive the call.
TLayoutObject ParseLayout(std::string_view text, std::string_view source) {
    return TParser(text, source).ParseDocument();
}

void ApplyLayout(TForm& form, const TLayoutObject& root, std::string_view source) {
    TApplier(form, source).Apply(root);
}

}  // namespace forms
