// corvanite-publish: publishes a folder as a signed build into a build root, or makes a key pair.

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "corvanite/command_line/options.hpp"
#include "corvanite/publish/publish.hpp"

namespace {

using namespace corvanite;
using namespace corvanite::publish;

// Help text shared by both the keygen and the publish grammar.
constexpr const char* usage =
    "usage: corvanite-publish --source DIR --root DIR --version TEXT --exe PATH --key KEY.pem [options]\n"
    "       corvanite-publish keygen --private KEY.pem --public KEY.pub\n"
    "options:\n"
    "  --arg ARG          a launch argument (repeatable, in order)\n"
    "  --notes TEXT       build notes\n"
    "  --chunk-size N     chunk size in bytes, K or M suffix allowed (default 1M, at most 4M)\n"
    "  --app ID           application id (default corvanite)\n"
    "  --platform ID      platform id (default windows)\n"
    "  --build-id ID      build id (default: derived from version, launch and content)\n"
    "  --created SECONDS  build time in Unix seconds (default: now)\n"
    "  --threads N        compression threads (default: one per processor)\n";

// Prints the error chain and exits with status 1, so nothing after a failure runs.
[[noreturn]] void fail(const std::string& message) {
    std::cerr << "corvanite-publish: " << message << "\n";
    std::exit(1);
}

// Receives argv shifted past "keygen", so parsing starts as if keygen were the program name. Both
// --private and --public are needed and no positional argument is allowed. The new public key's
// hex goes to standard output.
int run_keygen(int argc, char** argv) {
    const command_line::Options options(argc, argv, {"corvanite-publish", usage, {"private", "public"}, {}});
    const auto private_key = options.get("private"), public_key = options.get("public");
    if (!options.positional().empty()) options.fail("unexpected argument " + options.positional().front());
    if (!private_key || !public_key) options.fail("keygen needs --private and --public");
    auto hex = generate_key_pair(*private_key, *public_key);
    if (!hex) fail(hex.error().chain_text());
    std::cout << *hex << "\n";
    return 0;
}

const command_line::Grammar publish_grammar{
    "corvanite-publish",
    usage,
    {"source", "root", "key", "version", "notes", "exe", "arg", "app", "platform", "build-id", "created", "threads",
     "chunk-size"},
    {},
};

// Missing string options become empty and are caught by the required check at the end; app and
// platform keep the PublishOptions defaults when absent.
PublishOptions parse_publish(int argc, char** argv) {
    const command_line::Options options(argc, argv, publish_grammar);
    if (!options.positional().empty()) options.fail("unexpected argument " + options.positional().front());
    PublishOptions o;
    o.source = options.get("source").value_or("");
    o.build_root = options.get("root").value_or("");
    o.private_key = options.get("key").value_or("");
    o.version = options.get("version").value_or("");
    o.notes = options.get("notes").value_or("");
    o.exe = options.get("exe").value_or("");
    o.args = options.all("arg");
    o.app = options.get("app").value_or(o.app);
    o.platform = options.get("platform").value_or(o.platform);
    o.build_id = options.get("build-id");
    // `created` stays unset unless given, so publish_build fills in the current time.
    if (options.has("created")) o.created = options.number("created", 0);
    // A value of 0 makes publish_build use one thread per processor.
    o.threads = static_cast<unsigned>(options.number("threads", 0, {.max = 1024}));
    // Larger values are refused with the same message as by the library.
    o.chunk_size =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(options.count("chunk-size", o.chunk_size), 0xffffffffu));
    // --version is checked with has() rather than for emptiness, so an explicitly empty version
    // passes while the other four must be non-empty.
    if (o.source.empty() || o.build_root.empty() || o.private_key.empty() || o.exe.empty() || !options.has("version"))
        options.fail("--source, --root, --version, --exe and --key are required");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    // keygen is recognised only as the first argument; anything else is parsed as a publish
    // command.
    if (argc >= 2 && std::string_view(argv[1]) == "keygen") return run_keygen(argc - 1, argv + 1);
    PublishOptions options = parse_publish(argc, argv);
    // The runtime lives for the whole publish and runs the chunking readers and workers.
    Runtime runtime;
    auto published = publish_build(runtime, options);
    if (!published) fail(published.error().chain_text());
    const Manifest& m = published->manifest;
    // The file count and total size come from the manifest summary; the blob counts come from the
    // store.
    ManifestSummary summary = summarize_manifest(m);
    std::printf("published %s (build %s): %llu files, %llu bytes, %llu new blobs, %llu reused\n", m.version.c_str(),
                m.build_id.c_str(), static_cast<unsigned long long>(summary.file_count),
                static_cast<unsigned long long>(summary.total_size),
                static_cast<unsigned long long>(published->blobs_written),
                static_cast<unsigned long long>(published->blobs_reused));
    return 0;
}
