#pragma once
// A semantic version (major.minor.patch[-pre][+build]) as the package information holds it.

#include <cstdint>
#include <string>
#include <string_view>

#include "corvanite/result.hpp"

namespace corvanite::context {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;     // without the leading "-"; empty when none
    std::string build_metadata;  // without the leading "+"; empty when none

    bool operator==(const SemanticVersion&) const = default;
    std::string text() const;
};

// Reads `text` by the rules of Semantic Versioning 2.0.0: three numeric parts without
// leading zeros, then optional dot-separated identifiers of [0-9A-Za-z-].
Result<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence by Semantic Versioning 2.0.0: negative when `a` is lower than `b`, 0 when equal,
// positive when higher. Build metadata does not count; a pre-release is below its release.
int compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace corvanite::context
