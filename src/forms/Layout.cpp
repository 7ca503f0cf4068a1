/*
 * Turns the text of a stored form layout into a tree of TLayoutObject by recursive descent, in one
 * pass from start to end. ParseLayout makes a parser for a single use; ParseDocument reads the
 * root, and ParseObject calls itself for nested objects and Value for what follows an '='. The
 * methods share one position and one line counter, which must move on together for error messages
 * to name the right line. The first error throws ELayoutError, so a caller gets a whole tree or
 * none.
 */
#include "Layout.h"

#include <cctype>
#include <limits>

#include "Exceptions.h"

namespace forms {
namespace {

// Holds views of the text and its name, so both must outlive the parser; the tree it returns owns
// copies of its strings.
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

    // The one place that counts lines: the other loops stop at a line break and leave it to this
    // one, or line_ would fall behind.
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

    static bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
    static bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

    bool AtIdentifier() const { return pos_ < text_.size() && IsIdentStart(text_[pos_]); }

    std::string Identifier(const char* what) {
        SkipSpace();
        if (!AtIdentifier()) Fail(std::string("expected ") + what);
        const std::size_t start = pos_;
        while (pos_ < text_.size() && IsIdentChar(text_[pos_])) ++pos_;
        return std::string(text_.substr(start, pos_ - start));
    }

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
                // A doubled quote stands for one quote and a single one ends the string, so
                // 'It''s' yields It's.
                if (text_[pos_] == '\'') {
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
            if (pos_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[pos_])))
                Fail("expected digits in a number");
            std::int64_t magnitude = 0;
            while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
                magnitude = magnitude * 10 + (text_[pos_++] - '0');
                // Checked after each digit, so magnitude stays far from 64-bit overflow however
                // long the number is. One more than the maximum passes here because -2147483648 is
                // valid; without the minus sign, 2147483648 is refused just below.
                if (magnitude > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) Fail("number out of range");
            }
            const std::int64_t signedValue = negative ? -magnitude : magnitude;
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
        // The line break stays unread, for SkipSpace to count.
        if (pos_ < text_.size() && text_[pos_] != '\n') Fail("unexpected text after a value");
        return value;
    }

    TLayoutObject ParseObject() {
        // Bounds the recursion: the root is level 1, 32 levels are accepted and a 33rd fails.
        if (depth_ >= kMaxDepth) Fail("objects nested too deeply");
        ++depth_;
        TLayoutObject object;
        object.Line = line_;
        if (Identifier("'object'") != "object") Fail("expected 'object'");
        object.Name = Identifier("an object name after 'object'");
        Expect(':', "after the object name");
        object.ClassName = Identifier("a class name after ':'");
        for (;;) {
            SkipSpace();
            if (pos_ >= text_.size()) Fail("missing 'end' of object " + object.Name);
            const int line = line_;
            // Taken after white space is skipped, so going back to it crosses no line break and
            // line_ needs no matching reset.
            const std::size_t mark = pos_;
            const std::string word = Identifier("a property, 'object' or 'end'");
            // A dot after the word makes it a property name, so end.X = 1 and object.X = 1 are
            // read as properties, not as keywords.
            if (word == "end" && (pos_ >= text_.size() || text_[pos_] != '.')) break;
            if (word == "object" && (pos_ >= text_.size() || text_[pos_] != '.')) {
                pos_ = mark;
                // The inner call reads from 'object' through the child's own 'end'. Children and
                // properties go to separate lists, so how they were interleaved in the text is not
                // kept.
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

    // Lets callers build the context with +; c_str() selects the other overload, so this does not
    // call itself.
    void Expect(char c, const std::string& context) { Expect(c, context.c_str()); }

    static constexpr int kMaxDepth = 32;
    std::string_view text_;
    std::string_view source_;
    std::size_t pos_ = 0;
    int line_ = 1;
    int depth_ = 0;
};

}  // namespace

TLayoutObject ParseLayout(std::string_view text, std::string_view source) {
    return TParser(text, source).ParseDocument();
}

}  // namespace forms
