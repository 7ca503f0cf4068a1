// Just enough JSON for sway's IPC replies: a complete parser (objects, arrays, strings with every
// escape, numbers, literals) into a small value tree, and lookups that say what is missing.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e::json {

struct TValue {
    enum class TKind { Null, Bool, Number, String, Array, Object };
    TKind Kind = TKind::Null;
    bool Bool = false;
    double Number = 0;
    std::string String;
    std::vector<TValue> Items;                            // Array
    std::vector<std::pair<std::string, TValue>> Members;  // Object, in document order

    // The member named `key` of an object; null when absent or when this is no object.
    const TValue* Find(std::string_view key) const;
    // As Find, but throws std::runtime_error naming the key when it is absent or of another kind.
    const TValue& At(std::string_view key, TKind kind) const;
    long long Int(std::string_view key) const;  // a member that must be an integral number
    const std::string& Str(std::string_view key) const;
};

// Parses a whole document; throws std::runtime_error with the byte offset of the first fault.
TValue Parse(std::string_view text);

}  // namespace e2e::json
