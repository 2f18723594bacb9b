/*
 * Lets each call be answered at most once. A Responder and its twins share one Call, and the
 * atomic exchange on answered lets only the first reply or reject reach the sink, even across
 * threads. A Responder with no Call ignores both.
 */
#include "corvanite/launcher/responder.hpp"

#include <atomic>

#include "corvanite/json/writer.hpp"

namespace corvanite::launcher {

struct Responder::Call {
    Sink sink;
    std::atomic<bool> answered{false};
};

Responder::Responder(Sink sink) : call_(std::make_shared<Call>()) { call_->sink = std::move(sink); }

void Responder::reply(const json::Value& value) {
    if (!call_ || call_->answered.exchange(true)) return;
    call_->sink(Answer{true, json::to_text(value)});
}

void Responder::reject(std::string_view message) {
    if (!call_ || call_->answered.exchange(true)) return;
    std::string text;
    // The message goes out as a JSON string literal, quoted and escaped, while reply sends the
    // value's JSON text.
    json::append_string(text, message);
    call_->sink(Answer{false, std::move(text)});
}

Responder Responder::twin() const {
    Responder r;
    r.call_ = call_;
    return r;
}

bool Responder::answered() const { return call_ && call_->answered.load(); }

}  // namespace corvanite::launcher
