/*
 * Errors are immutable nodes shared by pointer, each holding a kind, a text, an optional error
 * code and a cause. context wraps an error in a new message node whose cause is the old one.
 * chain_text reads the chain from the outermost node inward, joined by ": ", and the is_ checks
 * search the whole chain.
 */
#include "corvanite/error.hpp"

namespace corvanite {

struct Error::Node {
    ErrorKind kind;
    std::string text;
    std::error_code code;
    std::shared_ptr<const Node> cause;
};

Error::Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

Error Error::message(std::string text) {
    return Error(std::make_shared<const Node>(Node{ErrorKind::message, std::move(text), {}, nullptr}));
}

Error Error::cancelled() {
    return Error(std::make_shared<const Node>(Node{ErrorKind::cancelled, "cancelled", {}, nullptr}));
}

Error Error::unauthorized() {
    return Error(std::make_shared<const Node>(Node{ErrorKind::unauthorized, "sign in required", {}, nullptr}));
}

Error Error::timed_out() {
    return Error(std::make_shared<const Node>(Node{ErrorKind::timed_out, "operation timed out", {}, nullptr}));
}

Error Error::io(std::error_code code) { return io(code, code.message()); }

Error Error::io_errno(int errnum) { return io(std::error_code(errnum, std::system_category())); }

Error Error::io(std::error_code code, std::string text) {
    return Error(std::make_shared<const Node>(Node{ErrorKind::io, std::move(text), code, nullptr}));
}

Error Error::context(std::string text) const {
    // Only the shared pointer is copied: the wrapped error is left unchanged and may be wrapped
    // again elsewhere.
    return Error(std::make_shared<const Node>(Node{ErrorKind::message, std::move(text), {}, node_}));
}

const std::string& Error::text() const { return node_->text; }

std::string Error::chain_text() const {
    std::string out = node_->text;
    // For Error::timed_out().context("body error"), this gives "body error: operation timed out".
    for (const Node* n = node_->cause.get(); n != nullptr; n = n->cause.get()) {
        out += ": ";
        out += n->text;
    }
    return out;
}

ErrorKind Error::kind() const { return node_->kind; }

std::error_code Error::code() const { return node_->code; }

std::optional<Error> Error::cause() const {
    if (!node_->cause) return std::nullopt;
    return Error(node_->cause);
}

// Each node is checked, the outermost first, so a cancelled or timed-out error stays detectable
// however many contexts wrap it.
bool Error::chain_has(ErrorKind kind) const {
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
        if (n->kind == kind) return true;
    }
    return false;
}

bool Error::is_cancelled() const { return chain_has(ErrorKind::cancelled); }

bool Error::is_unauthorized() const { return chain_has(ErrorKind::unauthorized); }

bool Error::is_timed_out() const { return chain_has(ErrorKind::timed_out); }

}  // namespace corvanite
