// The stored layout of a form: a small text format, read into a tree here; the form applies it
// to itself (Forms.cpp), binding component fields and event handlers by name through the form
// class's published table.
//
//   object Form1: TForm1
//     Caption = 'Form1'
//     ClientWidth = 520
//     object pb1: TPaintBox
//       OnClick = pb1Click
//     end
//   end
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace forms {

struct TLayoutValue {
    enum class TKind { Integer, String, Identifier };
    TKind Kind = TKind::Integer;
    std::int32_t Integer = 0;
    std::string Text;  // the string or the identifier
};

struct TLayoutProperty {
    std::string Name;  // dotted for sub-properties: Font.Name
    TLayoutValue Value;
    int Line = 0;
};

struct TLayoutObject {
    std::string Name;
    std::string ClassName;
    std::vector<TLayoutProperty> Properties;
    std::vector<TLayoutObject> Children;
    int Line = 0;
};

// Reads one top-level object. `source` names the layout in error messages. Throws ELayoutError.
TLayoutObject ParseLayout(std::string_view text, std::string_view source);

}  // namespace forms
