#pragma once
// Choosing one backend among the candidate URLs by probing them all at once.

#include <string>
#include <vector>

#include "corvanite/launcher/credential_store.hpp"
#include "corvanite/runtime/runtime.hpp"

namespace corvanite::launcher {

// The chosen candidate, unchanged: a reachable one, else the first with a stored session,
// else the last; the empty text for no candidate. A single candidate is taken unprobed.
std::string pick_backend(Runtime& runtime, CredentialStore& store, const std::vector<std::string>& candidates);

}  // namespace corvanite::launcher
