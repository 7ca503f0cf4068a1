#include "Posix.h"

#include <unistd.h>

#include <climits>

namespace forms::posix {

std::string ExecutablePath(int argc, char** argv) {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length > 0) return std::string(buffer, static_cast<std::size_t>(length));
    return argc > 0 && argv[0] != nullptr ? argv[0] : "";
}

}  // namespace forms::posix
