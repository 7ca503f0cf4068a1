// Holding a process at its next write to a socket, through ptrace.
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "Posix.h"
#include "Process.h"

namespace e2e {
namespace {

using detail::ThrowErrno;
using TClock = std::chrono::steady_clock;

bool IsSocketWrite(pid_t pid, std::uint64_t number, std::uint64_t fd) {
    if (number != SYS_write && number != SYS_writev && number != SYS_sendmsg && number != SYS_sendto) return false;
    char target[256] = "";
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 && std::string_view(target, static_cast<std::size_t>(length)).starts_with("socket:");
}

}  // namespace

char ProcessState(pid_t pid) {
    // Read directly: a process that is gone is an answer here, not an error.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (name) S ...": the name may hold anything, so the state follows its last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return '\0';
    return stat[close + 2];
}

TWriteStop::TWriteStop(pid_t pid) : pid_(pid) {
    // Asked before the seize, which turns a job-control stop into a tracing one.
    const bool stoppedBySignal = ProcessState(pid_) == 'T';
    if (::ptrace(PTRACE_SEIZE, pid_, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD)) != 0)
        ThrowErrno("cannot trace process " + std::to_string(pid_));
    attached_ = true;
    // A process stopped by a signal is continued: its job-control stop would otherwise come back
    // when it is released.
    if (stoppedBySignal) ::kill(pid_, SIGCONT);
    if (::ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr) != 0)
        ThrowErrno("cannot stop process " + std::to_string(pid_));
}

TWriteStop::~TWriteStop() {
    Release();
}

bool TWriteStop::WaitStop(int& status, std::chrono::milliseconds timeout) {
    const auto deadline = TClock::now() + timeout;
    for (;;) {
        const pid_t got = ::waitpid(pid_, &status, WNOHANG | __WALL);
        if (got == pid_) {
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                attached_ = false;
                inStop_ = false;
                return false;
            }
            inStop_ = true;
            return true;
        }
        if (got < 0 && errno != EINTR) {
            attached_ = false;
            return false;
        }
        if (TClock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool TWriteStop::RunToSocketWrite(std::chrono::milliseconds timeout) {
    const auto deadline = TClock::now() + timeout;
    int inject = 0;
    while (attached_) {
        if (inStop_) {
            inStop_ = false;
            if (::ptrace(PTRACE_SYSCALL, pid_, nullptr, reinterpret_cast<void*>(static_cast<long>(inject))) != 0)
                return false;
            inject = 0;
        }
        int status = 0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
        if (left <= std::chrono::milliseconds(0) || !WaitStop(status, left)) return false;
        const int signal = WSTOPSIG(status);
        if (signal == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid_, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY && IsSocketWrite(pid_, info.entry.nr, info.entry.args[0]))
                return true;
        } else if ((status >> 16) == 0) {
            inject = signal;  // a signal meant for the process: delivered as it would have been
        }
        // Otherwise a ptrace event stop (the interrupt, a job-control stop): it simply goes on.
    }
    return false;
}

void TWriteStop::Release() {
    if (!attached_) return;
    if (!inStop_) {
        // Detaching needs a stopped tracee.
        ::ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr);
        int status = 0;
        if (!WaitStop(status, std::chrono::seconds(5))) {
            attached_ = false;  // gone, or not stopping: this process's exit detaches it
            return;
        }
    }
    if (attached_) ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
    attached_ = false;
    inStop_ = false;
}

}  // namespace e2e
