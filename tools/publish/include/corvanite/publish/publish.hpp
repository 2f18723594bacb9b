#pragma once
// Turns a folder into a published build: zstd blobs named by the BLAKE3 of their chunk, the
// manifest JSON, its Ed25519-signed reply and a build-history entry, all in one build root.
//
//   build_root/blobs/<hash>          one zstd frame per distinct chunk, shared by every version
//   build_root/manifest.json         the exact manifest bytes that were signed
//   build_root/manifest.signed.json  the SignedManifest reply the backend serves
//   build_root/history.json          ManifestSummary list, newest first

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "corvanite/patch/manifest.hpp"
#include "corvanite/patch/signature.hpp"
#include "corvanite/result.hpp"
#include "corvanite/runtime/runtime.hpp"

namespace corvanite::publish {

inline constexpr std::uint32_t default_chunk_size = 1024 * 1024;

struct PublishOptions {
    std::filesystem::path source{};       // the folder to publish
    std::filesystem::path build_root{};   // where the build goes; made when missing
    std::filesystem::path private_key{};  // Ed25519 private key, PEM
    std::string version{};
    std::string notes{};
    std::string exe{};  // launch executable, relative '/' path
    std::vector<std::string> args{};
    std::uint32_t chunk_size = default_chunk_size;  // 1 to 4 MiB
    std::string app = "corvanite";
    std::string platform = "windows";
    std::optional<std::string> build_id{};   // default: derived from version, launch and content
    std::optional<std::uint64_t> created{};  // default: now
    unsigned threads = 0;                    // compression threads; 0: one per processor
};

struct PublishResult {
    Manifest manifest{};
    SignedManifest signed_manifest{};  // signed_manifest.manifest holds the exact signed bytes
    std::uint64_t blobs_written = 0;   // new blob files
    std::uint64_t blobs_reused = 0;    // distinct chunks already in the build root
};

// Reads and compresses on `runtime`'s pool.
Result<PublishResult> publish_build(Runtime& runtime, const PublishOptions& options);
// The same on a run time of its own for this one build.
Result<PublishResult> publish_build(const PublishOptions& options);

// Writes a new Ed25519 key pair: the private key as PEM (mode 0600), the public key as 64 hex
// digits and a line feed. Returns the public hex.
Result<std::string> generate_key_pair(const std::filesystem::path& private_key,
                                      const std::filesystem::path& public_key);

}  // namespace corvanite::publish
