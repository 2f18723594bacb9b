#pragma once
// Turns a raised cancel flag into a stop request. The flag is a plain atomic that wakes nobody,
// so a transfer or a wait would see a cancel only at its next check point, which a slow server
// can put off for ever; whatever ends on a stop token ends on this one within `cancel_poll`.

#include <chrono>
#include <stop_token>

#include "corvanite/patch/plan.hpp"
#include "corvanite/runtime/runtime.hpp"

namespace corvanite {

// How often the flag is looked at: far below what a person notices.
inline constexpr std::chrono::milliseconds cancel_poll{20};

class CancelWatch {
public:
    // Watches `flag` on a task of `runtime`, in real time, until destroyed; requests the stop of
    // `target` as soon as the flag is seen set.
    CancelWatch(Runtime& runtime, const CancelFlag& flag, std::stop_source target);
    // Stops watching; returns once the task has ended.
    ~CancelWatch();
    CancelWatch(const CancelWatch&) = delete;
    CancelWatch& operator=(const CancelWatch&) = delete;

private:
    std::stop_source done_;
    Task<void> task_;
};

}  // namespace corvanite
