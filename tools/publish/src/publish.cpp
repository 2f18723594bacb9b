/*
 * Runs a whole publish. It checks the options, loads the key, scans the source and reads the
 * history before anything is written. It then chunks the files into the blob store, fills in the
 * manifest, serializes and signs it, and writes the manifest, signed manifest and history. Key
 * pair generation lives here too.
 */
#include "corvanite/publish/publish.hpp"

#include <ctime>
#include <thread>

#include "blob_store.hpp"
#include "build_history.hpp"
#include "chunk_pipeline.hpp"
#include "corvanite/patch/chunk.hpp"
#include "corvanite/patch/manifest_validation.hpp"
#include "ed25519_key.hpp"
#include "file_writer.hpp"
#include "publish_json.hpp"
#include "source_scan.hpp"

namespace corvanite::publish {

namespace {

namespace fs = std::filesystem;

// Refuses a zero or over-limit chunk size and an exe path the manifest rule rejects, before any
// file is read.
Result<void> check_options(const PublishOptions& options) {
    if (options.chunk_size == 0) return Error::message("chunk size must be at least 1 byte");
    if (options.chunk_size > max_chunk_size)
        return Error::message("chunk size " + std::to_string(options.chunk_size) +
                              " is above the limit of 4 MiB (4194304 bytes)");
    CV_TRY(check_manifest_path(options.exe));
    return {};
}

// Same version, launch and content give the same id.
std::string derived_build_id(const Manifest& m) {
    // Newlines keep the fields apart, so version "1.2" with exe "x" differs from version "1." with
    // exe "2x". Files arrive sorted by path, so listing order does not change the id, which is the
    // first 16 characters of the hash.
    std::string basis = m.app + '\n' + m.platform + '\n' + m.version + '\n' + m.launch.exe + '\n';
    for (const auto& arg : m.launch.args) basis += arg + '\n';
    for (const auto& file : m.files) basis += file.path + '\n' + file.hash + '\n';
    return hash_text(as_bytes(basis)).substr(0, 16);
}

Result<void> make_folder(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return Error::io(ec).context("create " + path.string());
    return {};
}

// history.json is written last, after both manifest documents.
Result<void> write_documents(const fs::path& root, const PublishResult& result, std::vector<ManifestSummary> history) {
    CV_TRY(write_file_atomically(root / "manifest.json", result.signed_manifest.manifest));
    CV_TRY(write_file_atomically(root / "manifest.signed.json", signed_manifest_json(result.signed_manifest)));
    return write_history(root / "history.json", std::move(history), summarize_manifest(result.manifest));
}

}  // namespace

Result<PublishResult> publish_build(const PublishOptions& options) {
    Runtime runtime;
    return publish_build(runtime, options);
}

Result<PublishResult> publish_build(Runtime& runtime, const PublishOptions& options) {
    CV_TRY(check_options(options));
    CV_TRY_ASSIGN(Ed25519Key key, Ed25519Key::load(options.private_key));
    CV_TRY_ASSIGN(std::vector<SourceFile> sources, scan_source(options.source, options.build_root));
    // Read before anything is written, so that a history it cannot extend stops the publish early.
    CV_TRY_ASSIGN(std::vector<ManifestSummary> history, read_history(options.build_root / "history.json"));
    CV_TRY(make_folder(options.build_root / "blobs"));

    BlobStore store(options.build_root / "blobs");
    // hardware_concurrency may return 0, so at least one worker is used.
    unsigned threads = options.threads != 0 ? options.threads : std::max(std::thread::hardware_concurrency(), 1u);
    PublishResult result;
    Manifest& m = result.manifest;
    // Chunking comes before the metadata, and the build id is derived only after every field it
    // hashes is set.
    CV_TRY_ASSIGN(m.files, chunk_files(runtime, sources, options.chunk_size, threads, store));
    m.app = options.app;
    m.platform = options.platform;
    m.version = options.version;
    m.created = options.created.value_or(static_cast<std::uint64_t>(std::time(nullptr)));
    m.notes = options.notes;
    m.launch = Launch{options.exe, options.args};
    // value_or evaluates derived_build_id even when an id was given.
    m.build_id = options.build_id.value_or(derived_build_id(m));

    CV_TRY_ASSIGN(result.signed_manifest.manifest, manifest_json(m));
    // The signature covers exactly the serialized text kept in signed_manifest.manifest, which is
    // also what manifest.json receives.
    CV_TRY_ASSIGN(result.signed_manifest.signature, key.sign_hex(result.signed_manifest.manifest));
    CV_TRY(write_documents(options.build_root, result, std::move(history)));
    result.blobs_written = store.written();
    result.blobs_reused = store.reused();
    return result;
}

Result<std::string> generate_key_pair(const fs::path& private_key, const fs::path& public_key) {
    CV_TRY_ASSIGN(Ed25519Key key, Ed25519Key::generate());
    CV_TRY(key.write_private_pem(private_key));
    std::string hex = key.public_hex();
    CV_TRY(write_file_atomically(public_key, hex + "\n"));
    return hex;
}

}  // namespace corvanite::publish
