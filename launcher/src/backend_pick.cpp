#include "corvanite/launcher/backend_pick.hpp"

#include "corvanite/backend/api.hpp"
#include "corvanite/backend/client.hpp"
#include "corvanite/backend/records.hpp"

namespace corvanite::launcher {

namespace {

bool has_stored_session(CredentialStore& store, const std::string& candidate) {
    auto secret = store.read_secret(session_service, backend::trim_trailing_slashes(candidate));
    return secret && secret->has_value();
}

}  // namespace

bool probe_backend(const std::string& url, ProbeLimit limit) {
    backend::HttpSettings settings;
    settings.connect_limit = limit;
    settings.total_limit = limit;
    auto http = backend::HttpClient::create(std::move(settings));
    if (!http) return false;
    auto reply = http->send(backend::HttpRequest::get(backend::trim_trailing_slashes(url) + "/api/v1/status"));
    if (!reply || reply->status() < 200 || reply->status() > 299) return false;
    auto body = reply->read_body(backend::record_reply_bound);
    return body && json::from_text<backend::Status>(as_text(*body)).ok();
}

std::vector<Task<bool>> spawn_backend_probes(Runtime& runtime, const std::vector<std::string>& candidates) {
    std::vector<Task<bool>> probes;
    probes.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        ProbeLimit limit = i == 0 ? first_probe_limit : other_probe_limit;
        probes.push_back(runtime.spawn([url = candidates[i], limit] { return probe_backend(url, limit); }));
    }
    return probes;
}

std::optional<std::size_t> probe_backends(Runtime& runtime, const std::vector<std::string>& candidates) {
    std::vector<Task<bool>> probes = spawn_backend_probes(runtime, candidates);
    for (std::size_t i = 0; i < probes.size(); ++i) {
        auto reachable = probes[i].join();
        if (reachable && *reachable) return i;
    }
    return std::nullopt;
}

std::string pick_backend(Runtime& runtime, CredentialStore& store, const std::vector<std::string>& candidates) {
    if (candidates.empty()) return {};
    if (candidates.size() == 1) return candidates.front();
    auto chosen = runtime.run_blocking([&] { return probe_backends(runtime, candidates); });
    if (chosen && chosen->has_value()) return candidates[**chosen];
    for (const std::string& candidate : candidates) {
        if (has_stored_session(store, candidate)) return candidate;
    }
    return candidates.back();
}

}  // namespace corvanite::launcher
