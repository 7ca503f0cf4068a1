/*
 * Prepares a POSIX process for its window-system connection: it finds the program's path, guards
 * the standard descriptors and write signals, and settles which D-Bus session bus the environment
 * names. The bus functions build on each other: KeepLibrariesFromStartingABus stores what
 * SessionBusAddress finds, which in turn filters an address already set through WithoutAutolaunch.
 * The environment variable is the state they share.
 */
#include "Posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace forms::posix {
namespace {

// A value in a D-Bus address: bytes other than these few go as %XX.
std::string EscapedAddressValue(const std::string& value) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || std::strchr("-_/\\.*", c) != nullptr) {
            escaped += c;
        } else {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 15];
        }
    }
    return escaped;
}

}  // namespace

std::string ExecutablePath(int argc, char** argv) {
    char buffer[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length > 0) return std::string(buffer, static_cast<std::size_t>(length));
    return argc > 0 && argv[0] != nullptr ? argv[0] : "";
}

void OpenClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0 || opened == fd) continue;  // the lowest free number: normally fd itself
        dup2(opened, fd);
        close(opened);
    }
}

void IgnoreWriteSignals() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

std::string DesktopId(const std::string& applicationTitle) {
    return applicationTitle.empty() ? "Boxes" : applicationTitle;
}

void ExitOnLostConnection(const char* server, const char* display, const char* detail) {
    std::fprintf(stderr, "%s: lost the connection to %s on display \"%s\"%s\n", program_invocation_short_name, server,
                 display, detail);
    // Skips exit handlers and static destructors, which might use the broken connection.
    std::_Exit(1);
}

std::optional<std::string> WithoutAutolaunch(const std::string& address) {
    std::string kept;
    for (std::size_t start = 0; start <= address.size();) {
        std::size_t end = address.find(';', start);
        if (end == std::string::npos) end = address.size();
        const std::string entry = address.substr(start, end - start);
        start = end + 1;
        const std::size_t colon = entry.find(':');
        // Entries with no method before a colon are dropped too. For example,
        // "autolaunch:;unix:path=/tmp/b" gives "unix:path=/tmp/b".
        if (colon == std::string::npos || colon == 0 || entry.compare(0, colon, "autolaunch") == 0) continue;
        if (!kept.empty()) kept += ';';
        kept += entry;
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

std::optional<std::string> SessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
        // Recognises the value KeepLibrariesFromStartingABus stores, so a later call still reports
        // no bus; WithoutAutolaunch would keep it as an ordinary entry.
        if (std::strcmp(address, kNoSessionBus) == 0) return std::nullopt;
        // An address holding only autolaunch entries gives nullopt here, without a look at the
        // runtime folder.
        return WithoutAutolaunch(address);
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return std::nullopt;
    const std::string path = std::string(runtime) + "/bus";
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != getuid()) return std::nullopt;
    // Escaped because a ',' or ';' in the folder name would otherwise end the value; a space
    // becomes %20.
    return "unix:path=" + EscapedAddressValue(path);
}

void KeepLibrariesFromStartingABus() {
    const std::string address = SessionBusAddress().value_or(kNoSessionBus);
    const char* now = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Left alone when it already matches, so calling again changes nothing.
    if (now == nullptr || address != now) setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

}  // namespace forms::posix
