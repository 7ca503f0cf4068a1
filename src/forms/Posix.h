// What the backends of POSIX systems share that is not about their window system.
#pragma once

#include <string>

namespace forms::posix {

// The running program's file: /proc/self/exe where the system has it, else argv[0].
std::string ExecutablePath(int argc, char** argv);

// A program started with a standard descriptor closed (`boxes 2>&-`) would hand that number to
// the next thing it opens, the window system's connection: a message meant for standard error
// would then go into the protocol stream. Each closed one is held by /dev/null instead. To be
// called before any connection is made.
void OpenClosedStandardDescriptors();

// Signals that a failed write raises by default and that would end the program silently: SIGPIPE
// (a window system's socket or standard error gone) and SIGXFSZ (a file-size limit reached by a
// window buffer). Ignored, the write fails with an error the program reports like any other.
void IgnoreWriteSignals();

}  // namespace forms::posix
