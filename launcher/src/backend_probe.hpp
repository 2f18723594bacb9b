#pragma once
// Reachability probes of candidate backends, all at once.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "corvanite/runtime/runtime.hpp"

namespace corvanite::launcher {

using ProbeLimit = std::chrono::milliseconds;

// Connect and total limit of the probe of the first candidate and of every other one.
inline constexpr ProbeLimit first_probe_limit{800};
inline constexpr ProbeLimit other_probe_limit{5000};

// One reachability probe: GET {url without trailing "/"}/api/v1/status with a client of its
// own; true when a 2xx reply's body reads as a Status.
bool probe_backend(const std::string& url, ProbeLimit limit);

// Starts one probe per candidate, all at once; the handles in candidate order.
std::vector<Task<bool>> spawn_backend_probes(Runtime& runtime, const std::vector<std::string>& candidates);

// The position of the first candidate, in list order, whose probe succeeded. Later probes are
// left running when an earlier one wins.
std::optional<std::size_t> probe_backends(Runtime& runtime, const std::vector<std::string>& candidates);

}  // namespace corvanite::launcher
