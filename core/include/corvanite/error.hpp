#pragma once
// The one error type of the program: a message with an optional cause.
// Errors are values (returned inside Result), never thrown across modules.

#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace corvanite {

enum class ErrorKind {
    message,       // a plain message, possibly with a cause below it
    cancelled,     // a patch run was asked to stop
    unauthorized,  // the backend rejected the session
    timed_out,     // a time limit passed
    io,            // an operating-system error; `code()` holds it
};

class Error {
public:
    static Error message(std::string text);
    static Error cancelled();
    static Error unauthorized();
    static Error timed_out();
    // An operating-system error; its text is the system's description.
    static Error io(std::error_code code);
    static Error io_errno(int errnum);
    // An operating-system error of our own wording (e.g. unexpected end of file).
    static Error io(std::error_code code, std::string text);

    // Wraps this error as the cause of a new outer message.
    [[nodiscard]] Error context(std::string text) const;

    // Plain form: the outermost message.
    const std::string& text() const;
    // Alternate form: every message, outermost first, joined by ": ".
    std::string chain_text() const;

    ErrorKind kind() const;
    std::error_code code() const;
    // The next error down the chain, if any.
    std::optional<Error> cause() const;

    // Recognised by type anywhere in the chain, never by text.
    bool is_cancelled() const;
    bool is_unauthorized() const;
    bool is_timed_out() const;

private:
    struct Node;
    explicit Error(std::shared_ptr<const Node> node);
    bool chain_has(ErrorKind kind) const;
    std::shared_ptr<const Node> node_;
};

}  // namespace corvanite
