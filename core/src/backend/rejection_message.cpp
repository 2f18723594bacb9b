#include "rejection_message.hpp"

#include <optional>

#include "corvanite/backend/reason_phrase.hpp"
#include "corvanite/json/value.hpp"

namespace corvanite::backend {

namespace {

// The string member "error" of a JSON object body; a repeated member counts by its last value.
std::optional<std::string> error_member(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::nullopt;
    const json::Value* error = value->find("error");
    if (error == nullptr || !error->is_string()) return std::nullopt;
    return error->as_string();
}

}  // namespace

std::string rejection_message(long status, std::string_view body_text) {
    if (auto message = error_member(body_text)) return *message;
    return "the server answered " + std::to_string(status) + " " + std::string(reason_phrase(status));
}

}  // namespace corvanite::backend
