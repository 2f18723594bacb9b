#pragma once
// The answer channel of one page call.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "corvanite/json/value.hpp"

namespace corvanite::launcher {

// Exactly one reply (JSON) or one rejection (a message) per call. Move-only; may be used and
// dropped on any thread. A second answer is ignored; dropping it unanswered leaves the page's
// call open.
class Responder {
public:
    struct Answer {
        bool ok;
        std::string json;  // the reply's JSON text, or the rejection message as a JSON string
    };
    using Sink = std::function<void(Answer)>;

    explicit Responder(Sink sink);
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept = default;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    void reply(const json::Value& value);
    void reject(std::string_view message);
    // True once reply or reject was called through any responder of this call.
    bool answered() const;
    // Another responder of the same call; whichever answers first wins.
    Responder twin() const;

private:
    Responder() = default;
    struct Call;
    std::shared_ptr<Call> call_;
};

}  // namespace corvanite::launcher
