#pragma once
// The launcher's self-update facility: finds a newer release at an update endpoint, downloads
// its installer, checks the installer's minisign signature with the configured key and hands
// over to it in passive mode.
//
//   auto updater = Updater::build(settings, "0.2.4", {endpoint}, 20s);
//   auto found = updater->check();                        // nothing, or a newer release
//   auto file = updater->download(*found, on_chunk);      // written to a private file as it comes
//   auto verified = updater->verify(*found, std::move(*file));
//   updater->install(std::move(verified), desktop, app);  // the launcher ends
//
// Endpoints carry the placeholders {{target}}, {{arch}} and {{current_version}}, plain or
// percent-encoded; on this build the target is "linux" and the arch "x86_64".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "corvanite/bytes.hpp"
#include "corvanite/context/app_context.hpp"
#include "corvanite/context/semantic_version.hpp"
#include "corvanite/launcher/desktop.hpp"
#include "corvanite/launcher/pending_update.hpp"
#include "corvanite/launcher/self_update_facility.hpp"
#include "corvanite/launcher/shell_host.hpp"
#include "corvanite/result.hpp"
#include "corvanite/self_update/minisign.hpp"
#include "corvanite/self_update/passive_install.hpp"

namespace corvanite::self_update {

using Millis = std::chrono::milliseconds;

inline constexpr std::string_view update_target = "linux";
inline constexpr std::string_view update_arch = "x86_64";
// Bounds on what an update server can make the launcher hold in memory.
inline constexpr std::uint64_t max_release_document = 1u << 20;
inline constexpr std::uint64_t max_installer = 256u << 20;

// An installer file whose signature held over its bytes; only Updater::verify makes one.
class VerifiedInstaller {
public:
    const std::filesystem::path& path() const { return file_.path(); }
    const std::string& version() const { return version_; }

private:
    friend class Updater;
    VerifiedInstaller(InstallerFile file, std::string version) : file_(std::move(file)), version_(std::move(version)) {}
    InstallerFile file_;
    std::string version_;
};

class Updater {
public:
    // Fails when the public key or the current version is malformed, or when an endpoint is not
    // an http(s) URL (plain HTTP only as `settings` allow).
    static Result<Updater> build(const context::UpdaterSettings& settings, std::string_view current_version,
                                 std::vector<std::string> endpoints, Millis time_limit);

    // The endpoints in order; the first that answers decides. 204: nothing; a release: an
    // update only when its version is higher than the running one.
    Result<std::optional<launcher::PendingUpdate>> check() const;
    // The installer, written as it arrives into a new private folder under the temporary folder
    // (see passive_install.hpp), with `on_chunk` called for every piece. The time limit is the
    // update's.
    Result<InstallerFile> download(const launcher::PendingUpdate& update,
                                   const launcher::DownloadChunkCallback& on_chunk) const;
    // Checks the signature against the bytes of the file, read back from it.
    Result<VerifiedInstaller> verify(const launcher::PendingUpdate& update, InstallerFile installer) const;
    // Starts the installer on `desktop`, then asks the application to end with exit code 0.
    Result<void> install(VerifiedInstaller installer, const launcher::Desktop& desktop,
                         const launcher::AppHandle& app) const;

    // An endpoint with its placeholders filled in.
    std::string fill_placeholders(std::string endpoint) const;

private:
    Updater() = default;
    Result<std::optional<launcher::PendingUpdate>> check_endpoint(const std::string& endpoint) const;
    std::string user_agent() const;

    MinisignPublicKey key_;
    context::SemanticVersion current_;
    std::string current_text_;
    std::vector<std::string> endpoints_;
    Millis time_limit_{20'000};
    bool allow_plain_http_ = false;
};

}  // namespace corvanite::self_update
