// Resources built into the program on window systems that have no resource section of their own
// (everything but Windows). The build turns each resource file into a source that registers it.
#pragma once

#include <optional>
#include <string_view>

namespace forms {

std::optional<std::string_view> FindEmbeddedResource(std::string_view name);

// Registers a resource for the whole run; `name` and `data` must outlive it (string literals).
struct TEmbeddedResource {
    TEmbeddedResource(std::string_view name, std::string_view data);
};

}  // namespace forms
