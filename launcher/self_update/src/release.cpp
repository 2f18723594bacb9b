/*
 * Decides from an update endpoint's JSON document whether it describes a release newer than the
 * running version and, if so, reads its notes, date and the download URL and signature for one
 * platform. An error from any step is returned under a single message saying the endpoint's answer
 * was not a valid release.
 */
#include "release.hpp"

#include "corvanite/json/value.hpp"

namespace corvanite::self_update {
namespace {

using launcher::PendingUpdate;

Result<std::string> required_string(const json::Value& object, std::string_view key, std::string_view where) {
    const json::Value* v = object.find(key);
    // where is appended to the field name so that errors from a platform entry name that platform;
    // the top-level version passes an empty where.
    if (v == nullptr) return Error::message("missing field `" + std::string(key) + "`" + std::string(where));
    if (!v->is_string())
        return Error::message("field `" + std::string(key) + "`" + std::string(where) + " is not a string");
    return v->as_string();
}

Result<std::optional<std::string>> optional_string(const json::Value& object, std::string_view key) {
    const json::Value* v = object.find(key);
    // An explicit JSON null counts the same as an absent field.
    if (v == nullptr || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return Error::message("field `" + std::string(key) + "` is not a string");
    return std::optional<std::string>(v->as_string());
}

// Everything of a release but its version, which the caller has read.
Result<PendingUpdate> read_release(const json::Value& doc, std::string version, std::string_view platform) {
    PendingUpdate r;
    r.version = std::move(version);
    CV_TRY_ASSIGN(r.notes, optional_string(doc, "notes"));
    CV_TRY_ASSIGN(r.pub_date, optional_string(doc, "pub_date"));
    const json::Value* platforms = doc.find("platforms");
    if (platforms == nullptr || !platforms->is_object()) return Error::message("missing object `platforms`");
    const json::Value* entry = platforms->find(platform);
    if (entry == nullptr || !entry->is_object()) {
        return Error::message("the release has no installer for " + std::string(platform));
    }
    const std::string where = " of platform " + std::string(platform);
    CV_TRY_ASSIGN(r.download_url, required_string(*entry, "url", where));
    CV_TRY_ASSIGN(r.signature, required_string(*entry, "signature", where));
    return r;
}

// A version that does not parse is refused too, but only after the rest of the document, whose
// faults say more about it.
Result<std::optional<PendingUpdate>> read_newer_release(std::string_view text, std::string_view platform,
                                                        const context::SemanticVersion& running) {
    CV_TRY_ASSIGN(const json::Value doc, json::parse(text));
    if (!doc.is_object()) return Error::message("the document is not a JSON object");
    CV_TRY_ASSIGN(std::string version_text, required_string(doc, "version", ""));
    const auto version = context::parse_semantic_version(version_text);
    // A parsed version equal to or below the running one ends here with no update, before the rest
    // of the document is checked; e.g. with 0.2.4 running, a document version of 0.2.4 compares as
    // 0 and yields nothing, while 0.3.0 goes on.
    if (version && context::compare_precedence(*version, running) <= 0) return std::optional<PendingUpdate>();
    CV_TRY_ASSIGN(PendingUpdate release, read_release(doc, std::move(version_text), platform));
    // Reached only when the version did not parse and the rest of the document read without error.
    if (!version) return Error::message(version.error().text());
    return std::optional<PendingUpdate>(std::move(release));
}

}  // namespace

Result<std::optional<PendingUpdate>> parse_newer_release(std::string_view text, std::string_view platform,
                                                         const context::SemanticVersion& running) {
    auto r = read_newer_release(text, platform, running);
    // The inner error's whole chain becomes text after this prefix.
    if (!r) return Error::message("the update endpoint did not answer with a valid release: " + r.error().chain_text());
    return r;
}

}  // namespace corvanite::self_update
