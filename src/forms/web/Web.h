// The browser backend of the forms toolkit, for the build compiled to WebAssembly: what the rest
// of the program sees of it.
#pragma once

#include <memory>
#include <string>

#include "../Backend.h"

namespace forms::web {

// Takes the page, and is the probe as well: throws EPlatformError when there is none (under
// Node.js, say) or when another instance of the backend already has it.
std::unique_ptr<TBackend> Create(int argc, char** argv);

// The path of the script the program runs from (Boxes.js in a page, or under Node.js), "" when
// it is not known.
std::string ProgramPath();

}  // namespace forms::web
