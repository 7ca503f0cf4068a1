#include "Resources.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace forms {
namespace {

struct TEntry {
    std::string_view Name;
    std::string_view Data;
};

// Registration runs during static initialisation, before anything could allocate safely in a
// defined order, so the table is a fixed array.
constexpr std::size_t kMaxResources = 16;
std::array<TEntry, kMaxResources>& Table() {
    static std::array<TEntry, kMaxResources> table{};
    return table;
}
std::size_t& Count() {
    static std::size_t count = 0;
    return count;
}

}  // namespace

TEmbeddedResource::TEmbeddedResource(std::string_view name, std::string_view data) {
    if (Count() == kMaxResources) {
        std::fputs("Boxes: too many embedded resources\n", stderr);
        std::abort();
    }
    Table()[Count()++] = {name, data};
}

std::optional<std::string_view> FindEmbeddedResource(std::string_view name) {
    for (std::size_t i = 0; i < Count(); ++i)
        if (Table()[i].Name == name) return Table()[i].Data;
    return std::nullopt;
}

}  // namespace forms
