/*
 * Wraps the minisign command-line tool for tests: run_quietly starts it with all output discarded
 * and reports only whether it exited with 0. Signing and verifying first write their inputs into a
 * fresh temporary folder, and signing then reads back the .minisig that minisign wrote there; with
 * no key given, the development secret key signs.
 */
#include "fixture/minisign_tool.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "corvanite/text/base64.hpp"
#include "fixture/fixture_backend.hpp"
#include "fixture/temp_dir.hpp"
#include "fixture/test_files.hpp"

extern char** environ;

namespace corvanite::fixture {

namespace {

// Runs argv as a child found on PATH with stdin, stdout and stderr on /dev/null, waits for it, and
// succeeds only on a normal exit with status 0; argv is taken by value because args points into
// its strings.
Result<void> run_quietly(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp returns its error number instead of setting errno, so rc is what the error
    // carries.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return Error::io_errno(rc).context("could not start " + argv[0]);
    int status = 0;
    // A wait cut short by a signal is retried.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Error::message(argv[0] + " failed");
    return {};
}

Result<void> write_whole(const std::filesystem::path& path, std::string_view bytes) {
    if (!write_file(path, bytes)) return Error::message("write " + path.string());
    return {};
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode_base64(as_bytes(bytes)); }

Result<std::string> minisign_sign(std::string_view message, const MinisignOptions& options) {
    const TempDir dir("corvanite-release");
    auto file = dir.path() / "installer";
    auto sig = dir.path() / "installer.minisig";
    CV_TRY(write_whole(file, message));
    const auto key = options.secret_key.empty() ? dev_update_secret_key() : options.secret_key;
    std::vector<std::string> argv = {"minisign",    "-S", "-s",         key.string(), "-m",
                                     file.string(), "-x", sig.string(), "-t",         options.trusted_comment};
    // -l asks minisign for its legacy signature format.
    if (options.legacy) argv.push_back("-l");
    CV_TRY(run_quietly(std::move(argv)));
    std::string text = read_file(sig);
    // Empty text is taken as a missing signature file.
    if (text.empty()) return Error::message("read " + sig.string());
    return text;
}

Result<std::string> minisign_signature(std::string_view installer, const MinisignOptions& options) {
    CV_TRY_ASSIGN(const std::string text, minisign_sign(installer, options));
    return base64_encode(text);
}

Result<void> minisign_generate(const std::filesystem::path& public_key, const std::filesystem::path& secret_key) {
    // -G makes a key pair, -f lets it overwrite existing files and -W leaves the secret key
    // without a password.
    return run_quietly({"minisign", "-G", "-f", "-W", "-p", public_key.string(), "-s", secret_key.string()});
}

bool minisign_accepts(std::string_view message, std::string_view signature, const std::filesystem::path& public_key) {
    const TempDir dir("corvanite-release");
    const auto file = dir.path() / "message", sig = dir.path() / "message.minisig";
    // A file that cannot be written counts as a rejected signature.
    if (!write_whole(file, message) || !write_whole(sig, signature)) return false;
    return run_quietly({"minisign", "-V", "-q", "-p", public_key.string(), "-m", file.string(), "-x", sig.string()})
        .ok();
}

}  // namespace corvanite::fixture
