/*
 * Turns JSON text into a TValue tree by recursive descent in one pass, and looks members up in
 * that tree. Parse builds a parser whose methods share one cursor into the text and move it only
 * forward; each picks up where the last one stopped, and the first fault throws and abandons the
 * tree. Strings are decoded into copies of their own, so the finished tree does not refer to the
 * text. The lookups all go through Find, and At adds the kind check that Int and Str need before
 * they read a field.
 */
#include "Json.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace e2e::json {
namespace {

// Holds a view, not a copy, so the text must outlive the parser. at_ never passes text_.size(),
// which keeps each substr(at_, ...) from throwing std::out_of_range.
class TParser {
public:
    explicit TParser(std::string_view text) : text_(text) {}

    TValue Document() {
        TValue value = Value(0);
        // Value skips the space before itself, through Peek, but not the space after, so that is
        // skipped here; then only real leftovers fail, such as the 2 in "[1] 2".
        SkipSpace();
        if (at_ != text_.size()) Fail("text after the document");
        return value;
    }

private:
    // Value recurses once per nesting level, so this bounds the stack a text can use. The
    // outermost value has depth 0: one at depth 256 still parses, one at 257 fails.
    static constexpr int kMaxDepth = 256;

    [[noreturn]] void Fail(const std::string& what) const {
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(at_));
    }
    void SkipSpace() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    // Does not consume the character it returns: callers advance at_ themselves. The end of the
    // text throws here, so callers need no check for it.
    char Peek() {
        SkipSpace();
        if (at_ >= text_.size()) Fail("unexpected end");
        return text_[at_];
    }
    void Expect(char c) {
        if (Peek() != c) Fail(std::string("expected '") + c + "'");
        ++at_;
    }
    // Near the end substr gives a shorter view, so "tru" simply differs from "true". Whatever
    // follows the word is left to the caller: in "nullx" Document rejects the x.
    void Literal(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) Fail("bad literal");
        at_ += word.size();
    }

    TValue Value(int depth) {
        if (depth > kMaxDepth) Fail("nesting too deep");
        TValue v;
        switch (Peek()) {
            case '{':
                v.Kind = TValue::TKind::Object;
                ++at_;
                // The empty object is settled before the loop, because the loop demands a member
                // on each round; a comma right before the closing brace therefore fails.
                if (Peek() == '}') {
                    ++at_;
                    return v;
                }
                while (true) {
                    if (Peek() != '"') Fail("expected a member name");
                    std::string key = String();
                    Expect(':');
                    // Repeated names are all kept; Find then returns the first of them.
                    v.Members.emplace_back(std::move(key), Value(depth + 1));
                    if (Peek() == ',') {
                        ++at_;
                        continue;
                    }
                    Expect('}');
                    return v;
                }
            case '[':
                v.Kind = TValue::TKind::Array;
                ++at_;
                if (Peek() == ']') {
                    ++at_;
                    return v;
                }
                while (true) {
                    // A comma must be followed by another value: in "[1,]" the ']' falls through
                    // to the number case and fails there as a bad number.
                    v.Items.push_back(Value(depth + 1));
                    if (Peek() == ',') {
                        ++at_;
                        continue;
                    }
                    Expect(']');
                    return v;
                }
            case '"':
                v.Kind = TValue::TKind::String;
                v.String = String();
                return v;
            case 't':
                Literal("true");
                v.Kind = TValue::TKind::Bool;
                v.Bool = true;
                return v;
            case 'f':
                Literal("false");
                v.Kind = TValue::TKind::Bool;
                return v;
            case 'n':
                Literal("null");
                // A new TValue is already Null, so consuming the word is enough.
                return v;
            default:
                v.Kind = TValue::TKind::Number;
                v.Number = Number();
                return v;
        }
    }

    // Walks the number's grammar by hand and only then calls strtod, which on its own would also
    // take forms JSON forbids, such as "inf" or hexadecimal.
    double Number() {
        const std::size_t start = at_;
        if (at_ < text_.size() && text_[at_] == '-') ++at_;
        const auto digits = [&] {
            const std::size_t first = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
            if (at_ == first) Fail("bad number");
        };
        // A leading zero stands alone: "01" ends as a number after the 0, and the 1 is then an
        // error for the caller.
        if (at_ < text_.size() && text_[at_] == '0')
            ++at_;
        else
            digits();
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            digits();
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            digits();
        }
        // strtod needs a terminating null, which a slice of the view does not have.
        const std::string number(text_.substr(start, at_ - start));
        return std::strtod(number.c_str(), nullptr);
    }

    unsigned Hex4() {
        if (at_ + 4 > text_.size()) Fail("short \\u escape");
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                code |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                code |= static_cast<unsigned>(c - 'A' + 10);
            else
                Fail("bad \\u escape");
        }
        return code;
    }

    // Expects a code point, not half of a surrogate pair; String sees to that. For 0xE9 the
    // two-byte branch gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    static void AppendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    std::string String() {
        Expect('"');
        std::string out;
        while (true) {
            if (at_ >= text_.size()) Fail("unterminated string");
            const char c = text_[at_++];
            if (c == '"') return out;
            // Without the cast, bytes of 0x80 and up would be negative where char is signed, and
            // UTF-8 text would be taken for control characters.
            if (static_cast<unsigned char>(c) < 0x20) Fail("control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) Fail("unterminated escape");
            switch (const char e = text_[at_++]) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    unsigned code = Hex4();
                    if (code >= 0xD800 && code < 0xDC00) {
                        if (text_.substr(at_, 2) != "\\u") Fail("lone high surrogate");
                        at_ += 2;
                        const unsigned low = Hex4();
                        if (low < 0xDC00 || low >= 0xE000) Fail("bad low surrogate");
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code < 0xE000) {
                        Fail("lone low surrogate");
                    }
                    AppendUtf8(out, code);
                    break;
                }
                default:
                    Fail("bad escape");
            }
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

const char* KindName(TValue::TKind kind) {
    switch (kind) {
        case TValue::TKind::Null:
            return "null";
        case TValue::TKind::Bool:
            return "a boolean";
        case TValue::TKind::Number:
            return "a number";
        case TValue::TKind::String:
            return "a string";
        case TValue::TKind::Array:
            return "an array";
        case TValue::TKind::Object:
            return "an object";
    }
    return "?";
}

}  // namespace

// The pointer leads into this value's own Members, so it lasts only as long as they stay
// unchanged.
const TValue* TValue::Find(std::string_view key) const {
    if (Kind != TKind::Object) return nullptr;
    for (const auto& [name, value] : Members)
        if (name == key) return &value;
    return nullptr;
}

const TValue& TValue::At(std::string_view key, TKind kind) const {
    const TValue* value = Find(key);
    if (value == nullptr) throw std::runtime_error("JSON: no member \"" + std::string(key) + "\"");
    if (value->Kind != kind)
        throw std::runtime_error("JSON: \"" + std::string(key) + "\" is " + KindName(value->Kind) + ", not " +
                                 KindName(kind));
    return *value;
}

long long TValue::Int(std::string_view key) const {
    const double number = At(key, TKind::Number).Number;
    // The limit lies below 2^53, where a double still holds every integer exactly, so the cast
    // loses nothing. An overflowing number such as 1e999 becomes infinity, which passes the trunc
    // test but fails this one.
    if (number != std::trunc(number) || std::fabs(number) > 9e15)
        throw std::runtime_error("JSON: \"" + std::string(key) + "\" is no integer");
    return static_cast<long long>(number);
}

const std::string& TValue::Str(std::string_view key) const {
    return At(key, TKind::String).String;
}

TValue Parse(std::string_view text) {
    return TParser(text).Document();
}

}  // namespace e2e::json
