/*
 * Checks for, downloads, verifies and starts a newer launcher release. Updater::build decodes the
 * Base64 minisign public key, parses the running version and rejects endpoints whose scheme is not
 * allowed. check tries each endpoint in turn, filling placeholders into its URL and parsing the
 * release document for the running platform. The calls go in order: check, then download into a
 * temporary installer file, then verify that file's signature against the key, then install.
 * verify yields the VerifiedInstaller that install takes, and install starts the installer and
 * exits the app.
 */
#include "corvanite/self_update/updater.hpp"

#include "corvanite/backend/http.hpp"
#include "corvanite/self_update/passive_install.hpp"
#include "corvanite/self_update/update_http.hpp"
#include "corvanite/text/base64.hpp"
#include "corvanite/text/text_case.hpp"
#include "release.hpp"

namespace corvanite::self_update {

using launcher::PendingUpdate;

namespace {

// Replaces every `{{name}}` and its percent-encoded form (hex digits in either case).
void replace_placeholder(std::string& text, std::string_view name, std::string_view value) {
    const std::string plain = "{{" + std::string(name) + "}}";
    const std::string encoded = "%7b%7b" + ascii_lower(name) + "%7d%7d";
    // The search resumes past the inserted value, so a value that itself contains the placeholder
    // is not replaced again.
    for (std::size_t at = 0; (at = text.find(plain, at)) != std::string::npos; at += value.size()) {
        text.replace(at, plain.size(), value);
    }
    // The encoded form is found in a lower-cased copy, so %7B%7Barch%7D%7D and %7b%7barch%7d%7d
    // both match for name "arch". Offsets line up because ASCII lowering keeps the length.
    for (std::size_t at = 0; (at = ascii_lower(text).find(encoded, at)) != std::string::npos; at += value.size()) {
        text.replace(at, encoded.size(), value);
    }
}

// Decodes Base64 and reads the bytes as text; `what` names the value in the error message.
Result<std::string> decode_text(std::string_view base64, std::string_view what) {
    auto bytes = decode_base64(base64);
    if (!bytes) return Error::message(std::string(what) + " is not valid Base64: " + bytes.error().chain_text());
    return std::string(as_text(*bytes));
}

Error check_failed(const Error& cause) { return Error::message("the update check failed: " + cause.chain_text()); }

}  // namespace

Result<Updater> Updater::build(const context::UpdaterSettings& settings, std::string_view current_version,
                               std::vector<std::string> endpoints, Millis time_limit) {
    Updater u;
    // An empty key is refused before decoding, with its own message.
    if (settings.pubkey.empty()) return Error::message("the updater has no public key");
    CV_TRY_ASSIGN(const std::string key_text, decode_text(settings.pubkey, "the updater's public key"));
    CV_TRY_ASSIGN(u.key_, parse_minisign_public_key(key_text));
    CV_TRY_ASSIGN(u.current_, context::parse_semantic_version(current_version));
    u.current_text_ = std::string(current_version);
    // This one setting governs plain HTTP for the endpoints and for later downloads.
    u.allow_plain_http_ = settings.dangerous_insecure_transport_protocol;
    u.time_limit_ = time_limit;
    // Every endpoint is parsed and scheme-checked here, so a bad one fails build rather than a
    // later check. The scheme is the lower-cased text before the first ':' of the parsed URL.
    for (const std::string& endpoint : endpoints) {
        CV_TRY_ASSIGN(const std::string parsed, backend::parse_url_text(endpoint));
        const std::string scheme = ascii_lower(parsed.substr(0, parsed.find(':')));
        if (scheme != "https" && !(scheme == "http" && u.allow_plain_http_)) {
            const char* allowed = u.allow_plain_http_ ? "HTTPS or HTTP" : "HTTPS";
            return Error::message("the update endpoint must use " + std::string(allowed) + ": " + endpoint);
        }
    }
    u.endpoints_ = std::move(endpoints);
    return u;
}

// Fills {{target}}, {{arch}} and {{current_version}}, each also in percent-encoded form, from the
// build target, the architecture and the running version text.
std::string Updater::fill_placeholders(std::string endpoint) const {
    replace_placeholder(endpoint, "target", update_target);
    replace_placeholder(endpoint, "arch", update_arch);
    replace_placeholder(endpoint, "current_version", current_text_);
    return endpoint;
}

std::string Updater::user_agent() const { return "CorvaniteLauncher/" + current_text_ + " (self-update)"; }

// Endpoints are tried in list order. The first to answer without error wins, even when it reports
// no update; if every one fails, the last one's error is returned.
Result<std::optional<PendingUpdate>> Updater::check() const {
    if (endpoints_.empty()) return Error::message("the updater has no endpoint to check");
    std::optional<Error> last;
    for (const std::string& endpoint : endpoints_) {
        auto found = check_endpoint(endpoint);
        if (found) return found;
        last = std::move(found).error();
    }
    // last is always set here, because endpoints_ is not empty and every failing pass sets it.
    return *last;
}

Result<std::optional<PendingUpdate>> Updater::check_endpoint(const std::string& endpoint) const {
    UpdateHttpRequest request{fill_placeholders(endpoint), "application/json",   time_limit_,
                              allow_plain_http_,           max_release_document, user_agent()};
    auto reply = update_http_get(request);
    if (!reply) return check_failed(reply.error());
    // A 204 means this endpoint has no update. It gives none rather than an error, so check stops
    // without trying further endpoints.
    if (reply->status == 204) return std::optional<PendingUpdate>();
    if (reply->status < 200 || reply->status >= 300) {
        return Error::message("Could not fetch a valid release JSON from the remote");
    }
    // The platform key is "{target}-{arch}", e.g. "linux-x86_64".
    const std::string platform = std::string(update_target) + "-" + std::string(update_arch);
    CV_TRY_ASSIGN(std::optional<PendingUpdate> update, parse_newer_release(as_text(reply->body), platform, current_));
    // The check's time limit becomes the update's, and download uses it for the installer request.
    if (update) update->timeout = time_limit_;
    return update;
}

Result<InstallerFile> Updater::download(const PendingUpdate& update,
                                        const launcher::DownloadChunkCallback& on_chunk) const {
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::temp_directory_path(ec);
    if (ec) return Error::message("the installer could not be started: no temporary folder: " + ec.message());
    // The installer file is created in the system temporary folder and named after the release
    // version.
    auto created = InstallerFile::create(parent, "corvanite-launcher-" + update.version + "-installer");
    if (!created) return Error::message("the installer could not be started: " + created.error().chain_text());
    InstallerFile file = std::move(created).value();

    UpdateHttpRequest request{update.download_url, "application/octet-stream",
                              update.timeout,      allow_plain_http_,
                              max_installer,       user_agent()};
    // Each chunk is appended as it arrives. A failed append stops the transfer and comes back as
    // the download's error.
    auto reply = update_http_get_into(request, [&](ByteView chunk, std::optional<std::uint64_t> total) -> Result<void> {
        CV_TRY(file.append(chunk));
        if (on_chunk) on_chunk(chunk.size(), total);
        return Result<void>();
    });
    if (!reply) return Error::message("the installer download failed: " + reply.error().chain_text());
    if (reply->status < 200 || reply->status >= 300) {
        return Error::message("`Download request failed with status: " + std::to_string(reply->status) + " " +
                              reply->reason + "`");
    }
    // The file is synced before it is handed on; a failed sync fails the download.
    if (auto synced = file.sync(); !synced) {
        return Error::message("the installer download failed: " + synced.error().chain_text());
    }
    return file;
}

Result<VerifiedInstaller> Updater::verify(const PendingUpdate& update, InstallerFile installer) const {
    // The signature is Base64 of the .minisig text. It is decoded, parsed, then checked against
    // the installer's descriptor and size with the key from build, and any step's error becomes
    // the refusal.
    auto checked = [&]() -> Result<void> {
        CV_TRY_ASSIGN(const std::string text, decode_text(update.signature, "the release's signature"));
        CV_TRY_ASSIGN(const MinisignSignature signature, parse_minisign_signature(text));
        return verify_minisign_file(installer.fd(), installer.size(), signature, key_);
    }();
    if (!checked) return Error::message("the installer was refused: " + checked.error().chain_text());
    return VerifiedInstaller(std::move(installer), update.version);
}

Result<void> Updater::install(VerifiedInstaller installer, const launcher::Desktop& desktop,
                              const launcher::AppHandle& app) const {
    // The app exits only after the installer has started. If starting fails, the app keeps running
    // and the error is returned.
    auto started = start_passive_installer(std::move(installer.file_), desktop);
    if (!started) return Error::message("the installer could not be started: " + started.error().chain_text());
    app.exit(0);
    return {};
}

}  // namespace corvanite::self_update
