// The toolkit's error types: one small hierarchy, each carrying the text the user sees.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace forms {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Floating-point faults. The arithmetic never lets an infinity or a NaN through silently.
class EMathError : public Exception {
public:
    using Exception::Exception;
};
class EZeroDivide : public EMathError {
public:
    EZeroDivide() : EMathError("Floating point division by zero") {}
};
class EInvalidOp : public EMathError {
public:
    EInvalidOp() : EMathError("Invalid floating point operation") {}
};
class EOverflow : public EMathError {
public:
    EOverflow() : EMathError("Floating point overflow") {}
};

// A routine called with arguments it cannot work with.
class EArgumentError : public Exception {
public:
    using Exception::Exception;
};

// A stored layout that cannot be read or does not fit the class it is applied to.
class ELayoutError : public Exception {
public:
    using Exception::Exception;
};

// The window system refused or lost something the toolkit needs.
class EPlatformError : public Exception {
public:
    using Exception::Exception;
};

}  // namespace forms
