#include "corvanite/launcher/commands/refresh_state.hpp"

#include "corvanite/json_record.hpp"
#include "corvanite/launcher/commands/bootstrap.hpp"

namespace corvanite::launcher {

namespace {

// A record through its own field table, so reply and backend keys cannot drift apart.
template <class T>
json::Value record_value(const T& record) {
    auto value = json::parse(json::to_text(record));
    return value ? std::move(value).value() : json::Value();
}

template <class T>
json::Value list_value(const std::vector<T>& records) {
    json::Array out;
    out.reserve(records.size());
    for (const T& record : records) out.push_back(record_value(record));
    return out;
}

}  // namespace

std::string_view action_name(RefreshAction action) {
    switch (action) {
        case RefreshAction::install: return "install";
        case RefreshAction::update: return "update";
        case RefreshAction::play: return "play";
        case RefreshAction::unavailable: break;
    }
    return "unavailable";
}

RefreshAction choose_action(const std::optional<Manifest>& build, const std::optional<Manifest>& installed) {
    if (!build) return installed ? RefreshAction::play : RefreshAction::unavailable;
    if (!installed) return RefreshAction::install;
    return installed->build_id == build->build_id ? RefreshAction::play : RefreshAction::update;
}

json::Value write_refresh_state(const RefreshState& state) {
    json::Object out;
    out.emplace_back("reachable", state.reachable);
    out.emplace_back("status", record_value(state.status));
    out.emplace_back("news", list_value(state.news));
    out.emplace_back("build", state.build ? record_value(*state.build) : json::Value());
    out.emplace_back("history", list_value(state.history));
    write_installed_field(out, installed_build(state.installed));
    out.emplace_back("action", action_name(state.action));
    out.emplace_back("downloadBytes", state.download_bytes ? json::Value(*state.download_bytes) : json::Value());
    out.emplace_back("error", state.error ? json::Value(*state.error) : json::Value());
    out.emplace_back("signedOut", state.signed_out);
    return out;
}

}  // namespace corvanite::launcher
