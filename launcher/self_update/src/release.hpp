#pragma once
// The release document an update endpoint answers with:
//
//   {"version": "0.3.0", "notes": "…", "pub_date": "2024-05-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"signature": "<Base64 of the .minisig text>", "url": "…"}}}
//
// `notes` and `pub_date` may be absent or null; the platform entry is the running one's.

#include <optional>
#include <string>
#include <string_view>

#include "corvanite/context/semantic_version.hpp"
#include "corvanite/launcher/pending_update.hpp"
#include "corvanite/result.hpp"

namespace corvanite::self_update {

// The release in `text` when it is newer than `running`, with the installer of `platform`, the
// entry of `platforms` to take, e.g. "linux-x86_64"; its time limit is left to the caller. The
// version is compared first: a release that is not newer gives none, whatever else it holds or
// lacks, its installers included.
Result<std::optional<launcher::PendingUpdate>> parse_newer_release(std::string_view text, std::string_view platform,
                                                                   const context::SemanticVersion& running);

}  // namespace corvanite::self_update
