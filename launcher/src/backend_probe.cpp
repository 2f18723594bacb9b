/*
 * Probes candidate backends concurrently, each on its own runtime task with its own HTTP client.
 * The first candidate gets a short limit and the others a longer one, and the winner is the lowest
 * index that answered.
 */
#include "backend_probe.hpp"

#include "corvanite/backend/api.hpp"
#include "corvanite/backend/client.hpp"
#include "corvanite/backend/records.hpp"

namespace corvanite::launcher {

bool probe_backend(const std::string& url, ProbeLimit limit) {
    backend::HttpSettings settings;
    settings.connect_limit = limit;
    settings.total_limit = limit;
    auto http = backend::HttpClient::create(std::move(settings));
    if (!http) return false;
    // A probe counts only a 2xx reply whose body, read up to record_reply_bound, decodes as
    // Status. Any failure, including client creation, gives false.
    auto reply = http->send(backend::HttpRequest::get(backend::trim_trailing_slashes(url) + "/api/v1/status"));
    if (!reply || reply->status() < 200 || reply->status() > 299) return false;
    auto body = reply->read_body(backend::record_reply_bound);
    return body && json::from_text<backend::Status>(as_text(*body)).ok();
}

std::vector<Task<bool>> spawn_backend_probes(Runtime& runtime, const std::vector<std::string>& candidates) {
    std::vector<Task<bool>> probes;
    probes.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // E.g. with three candidates the limits are 800, 5000 and 5000 ms.
        ProbeLimit limit = i == 0 ? first_probe_limit : other_probe_limit;
        probes.push_back(runtime.spawn([url = candidates[i], limit] { return probe_backend(url, limit); }));
    }
    return probes;
}

std::optional<std::size_t> probe_backends(Runtime& runtime, const std::vector<std::string>& candidates) {
    std::vector<Task<bool>> probes = spawn_backend_probes(runtime, candidates);
    for (std::size_t i = 0; i < probes.size(); ++i) {
        // Probes are joined in candidate order, so a reachable later candidate still waits for
        // every earlier probe to finish or time out.
        auto reachable = probes[i].join();
        if (reachable && *reachable) return i;
    }
    return std::nullopt;
}

}  // namespace corvanite::launcher
