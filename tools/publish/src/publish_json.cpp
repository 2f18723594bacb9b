#include "publish_json.hpp"

#include "corvanite/backend/records.hpp"
#include "corvanite/json_record.hpp"

namespace corvanite::publish {

Result<std::string> manifest_json(const Manifest& manifest) { return serialize_manifest(manifest); }

std::string signed_manifest_json(const SignedManifest& signed_manifest) { return json::to_text(signed_manifest); }

std::string summary_json(const ManifestSummary& summary) { return json::to_text(summary); }

Result<std::string> prepend_to_history(std::string_view history, std::string_view entry) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!history.empty() && blank(history.front())) history.remove_prefix(1);
    while (!history.empty() && blank(history.back())) history.remove_suffix(1);
    std::string_view rest;  // the entries already listed
    if (!history.empty()) {
        if (history.size() < 2 || history.front() != '[' || history.back() != ']')
            return Error::message("history.json is not a JSON array");
        rest = history.substr(1, history.size() - 2);
    }
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) inside "[" + std::string.
    std::string out = "[";
    out += entry;
    if (!rest.empty()) out += ",";
    out += rest;
    out += "]";
    return out;
}

}  // namespace corvanite::publish
