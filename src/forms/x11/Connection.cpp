#include "Connection.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace forms::x11 {
namespace {

constexpr std::size_t kLongestRefusal = 200;

// The file's bytes from `offset` on, written to standard error as they are.
void PassOn(int file, off_t offset) {
    char chunk[4096];
    for (ssize_t got; (got = pread(file, chunk, sizeof chunk, offset)) > 0; offset += got)
        for (ssize_t done = 0; done < got;) {
            const ssize_t wrote = write(STDERR_FILENO, chunk + done, static_cast<std::size_t>(got - done));
            if (wrote <= 0) return;
            done += wrote;
        }
}

}  // namespace

Display* OpenDisplay(std::string& refusal) {
    refusal.clear();
    // A file in memory, not a pipe: a server may send a reason longer than any pipe holds, and
    // nothing would read the pipe while libxcb writes.
    const int capture = memfd_create("boxes-x11-refusal", MFD_CLOEXEC);
    const int saved = capture < 0 ? -1 : fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved < 0 || dup2(capture, STDERR_FILENO) < 0) {
        if (saved >= 0) close(saved);
        if (capture >= 0) close(capture);
        errno = 0;
        return XOpenDisplay(nullptr);
    }
    std::fflush(stderr);
    errno = 0;
    Display* display = XOpenDisplay(nullptr);
    const int error = errno;
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    if (display != nullptr) {
        PassOn(capture, 0);
    } else {
        // The first line is the server's; what follows it is passed on.
        char chunk[4096];
        off_t offset = 0;
        for (ssize_t got; (got = pread(capture, chunk, sizeof chunk, offset)) > 0;) {
            ssize_t i = 0;
            for (; i < got && chunk[i] != '\n'; ++i)
                if (refusal.size() < kLongestRefusal) refusal += chunk[i] >= ' ' && chunk[i] <= '~' ? chunk[i] : '?';
            offset += i;
            if (i < got) {
                PassOn(capture, offset + 1);
                break;
            }
        }
    }
    close(capture);
    errno = error;
    return display;
}

}  // namespace forms::x11
