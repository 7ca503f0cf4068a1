// What the backends of POSIX systems share that is not about their window system.
#pragma once

#include <string>

namespace forms::posix {

// The running program's file: /proc/self/exe where the system has it, else argv[0].
std::string ExecutablePath(int argc, char** argv);

}  // namespace forms::posix
