// corvanite-publish: publishes a folder as a signed build into a build root, or makes a key pair.

#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "publish/publish.hpp"

namespace {

using namespace corvanite;
using namespace corvanite::publish;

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

[[noreturn]] void fail(const std::string& message, bool show_usage = false) {
    std::cerr << "corvanite-publish: " << message << "\n";
    if (show_usage) std::cerr << usage;
    std::exit(show_usage ? 2 : 1);
}

std::uint64_t parse_count(std::string_view flag, std::string_view text) {
    std::uint64_t scale = 1;
    if (!text.empty() && (text.back() == 'K' || text.back() == 'M')) {
        scale = text.back() == 'K' ? 1024 : 1024 * 1024;
        text.remove_suffix(1);
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        fail(std::string(flag) + " needs a number", true);
    return value * scale;
}

int run_keygen(int argc, char** argv) {
    std::string private_key, public_key;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string_view flag = argv[i];
        if (flag == "--private")
            private_key = argv[i + 1];
        else if (flag == "--public")
            public_key = argv[i + 1];
        else
            fail("unknown option " + std::string(flag), true);
    }
    if (private_key.empty() || public_key.empty()) fail("keygen needs --private and --public", true);
    auto hex = generate_key_pair(private_key, public_key);
    if (!hex) fail(hex.error().chain_text());
    std::cout << *hex << "\n";
    return 0;
}

PublishOptions parse_publish(int argc, char** argv) {
    PublishOptions o;
    bool have_version = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view flag = argv[i];
        if (flag == "--help") {
            std::cout << usage;
            std::exit(0);
        }
        if (i + 1 >= argc) fail(std::string(flag) + " needs a value", true);
        std::string value = argv[++i];
        if (flag == "--source")
            o.source = value;
        else if (flag == "--root")
            o.build_root = value;
        else if (flag == "--key")
            o.private_key = value;
        else if (flag == "--version")
            o.version = value, have_version = true;
        else if (flag == "--notes")
            o.notes = value;
        else if (flag == "--exe")
            o.exe = value;
        else if (flag == "--arg")
            o.args.push_back(value);
        else if (flag == "--app")
            o.app = value;
        else if (flag == "--platform")
            o.platform = value;
        else if (flag == "--build-id")
            o.build_id = value;
        else if (flag == "--created")
            o.created = parse_count(flag, value);
        else if (flag == "--threads")
            o.threads = static_cast<unsigned>(parse_count(flag, value));
        else if (flag == "--chunk-size") {
            std::uint64_t size = parse_count(flag, value);
            // Larger values are refused with the same message as by the library.
            o.chunk_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xffffffffu));
        } else {
            fail("unknown option " + std::string(flag), true);
        }
    }
    if (o.source.empty() || o.build_root.empty() || o.private_key.empty() || o.exe.empty() || !have_version)
        fail("--source, --root, --version, --exe and --key are required", true);
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "keygen") return run_keygen(argc, argv);
    PublishOptions options = parse_publish(argc, argv);
    Runtime runtime;
    auto published = publish_build(runtime, options);
    if (!published) fail(published.error().chain_text());
    const Manifest& m = published->manifest;
    ManifestSummary summary = summarize_manifest(m);
    std::printf("published %s (build %s): %llu files, %llu bytes, %llu new blobs, %llu reused\n", m.version.c_str(),
                m.build_id.c_str(), static_cast<unsigned long long>(summary.file_count),
                static_cast<unsigned long long>(summary.total_size),
                static_cast<unsigned long long>(published->blobs_written),
                static_cast<unsigned long long>(published->blobs_reused));
    return 0;
}
