/*
 * Chooses one backend URL from a list of candidates.
 */
#include "corvanite/launcher/backend_pick.hpp"

#include "backend_probe.hpp"
#include "corvanite/backend/client.hpp"

namespace corvanite::launcher {

namespace {

bool has_stored_session(CredentialStore& store, const std::string& candidate) {
    // Stored sessions are keyed by the URL without trailing slashes.
    auto secret = store.read_secret(session_service, backend::trim_trailing_slashes(candidate));
    return secret && secret->has_value();
}

}  // namespace

// A single candidate is returned without probing. Otherwise the first reachable candidate in list
// order wins, then the first with a stored session, then the last one; an empty list gives an
// empty string.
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
