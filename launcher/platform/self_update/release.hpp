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

#include "context/semantic_version.hpp"
#include "corvanite/result.hpp"

namespace corvanite::self_update {

struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;        // the installer for `platform`
    std::string signature;  // Base64 of its minisign signature file
};

// The release in `text` when it is newer than `running`; `platform` names the entry of
// `platforms` to take, e.g. "linux-x86_64". The version is compared first: a release that is not
// newer gives none, whatever else it holds or lacks, its installers included.
Result<std::optional<Release>> parse_newer_release(std::string_view text, std::string_view platform,
                                                   const shell::SemanticVersion& running);

}  // namespace corvanite::self_update
