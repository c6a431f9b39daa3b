#pragma once

#include <exception>
#include <span>
#include <string>
#include <vector>

namespace telvanor {

// The one error type of the program: an outermost message and the chain of causes beneath
// it, nearest cause first. Errors travel as exceptions; they are caught and reported once,
// at the top (the exit message or report_task_error).
class error : public std::exception {
public:
    explicit error(std::string message);

    // The message of every link, outermost first.
    std::span<const std::string> chain() const noexcept { return chain_; }
    const std::string& message() const noexcept { return chain_.front(); }
    std::span<const std::string> causes() const noexcept { return std::span(chain_).subspan(1); }

    // A new error whose message is `context` and whose first cause is this error.
    error context(std::string context) const&;
    error context(std::string context) &&;

    const char* what() const noexcept override { return chain_.front().c_str(); }

private:
    std::vector<std::string> chain_;
};

// An operating-system error: its message is the system's text, " (os error N)".
error os_error(int code);

// The error carried by the exception being handled: our own error as it is, a system_error
// as an operating-system error, any other exception by its what(). Call only inside a
// catch block.
error current_error();

// Rethrows the exception being handled as an error with `context` in front of it.
[[noreturn]] void rethrow_with_context(std::string context);

// The text form shown to users: the message, then "Caused by:" and the causes, one cause
// indented by four spaces, several numbered in a five-column field. No trailing newline.
std::string render(const error& e);

} // namespace telvanor
