// The JSON reader the sway helpers rely on: the shapes sway's replies take, and faults reported
// rather than misread.
#include <gtest/gtest.h>

#include "Json.h"

namespace {

using e2e::json::Parse;
using e2e::json::TValue;

// The raw string hands the backslashes to the parser untouched. The surrogate pair must come out
// as the four bytes f0 9f 98 80, and 0.5e1 must count as the integer 5.
TEST(SwayJson, ReadsNestedValuesWithEveryEscape) {
    const TValue v = Parse(
        R"( {"id": 4, "name": "Form1 \"\u00e9\ud83d\ude00\/\\\n", "rect": {"x": -2, "y": 0.5e1},
            "nodes": [], "floating_nodes": [{"app_id": null, "focused": true}], "pid": 123} )");
    EXPECT_EQ(v.Int("id"), 4);
    EXPECT_EQ(v.Str("name"), "Form1 \"\xc3\xa9\xf0\x9f\x98\x80/\\\n");
    EXPECT_EQ(v.At("rect", TValue::TKind::Object).Int("x"), -2);
    EXPECT_EQ(v.At("rect", TValue::TKind::Object).Int("y"), 5);
    EXPECT_TRUE(v.At("nodes", TValue::TKind::Array).Items.empty());
    const TValue& floating = v.At("floating_nodes", TValue::TKind::Array).Items.at(0);
    // A null member is found and has kind Null, whereas an absent one gives a null pointer.
    EXPECT_EQ(floating.Find("app_id")->Kind, TValue::TKind::Null);
    EXPECT_TRUE(floating.At("focused", TValue::TKind::Bool).Bool);
    EXPECT_EQ(v.Find("missing"), nullptr);
}

// Each text breaks one rule, among them a trailing comma, a leading zero, a bare surrogate half
// and a raw tab in a string.
TEST(SwayJson, RejectsMalformedDocumentsAndWrongKinds) {
    const char* const bad[] = {"",           "{",        "[1,]",  "{\"a\" 1}", "\"open",      "01",          "1.",
                               "-",          "tru",      "[1] 2", "\"\\x\"",   "\"\\ud800\"", "\"\\udc00\"", "\"a\tb\"",
                               "{\"a\":1,}", "\"\\u12\""};
    for (const char* text : bad) EXPECT_THROW(Parse(text), std::runtime_error) << text;
    const TValue v = Parse(R"({"n": 1.5, "s": "x"})");
    EXPECT_THROW(v.Int("n"), std::runtime_error);
    EXPECT_THROW(v.Int("s"), std::runtime_error);
    EXPECT_THROW(v.Str("none"), std::runtime_error);
    // The brackets balance, so only the depth limit can reject this text.
    EXPECT_THROW(Parse(std::string(1000, '[') + std::string(1000, ']')), std::runtime_error);
}

}  // namespace
