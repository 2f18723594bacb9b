/*
 * StateRegistry maps each type to one shared value under a mutex; put replaces any earlier value
 * and get returns null when none is stored. AppHandle checks the host first, giving an error when
 * the self-update facility was not added and no handle when the labelled window is absent.
 */
#include "corvanite/launcher/shell_host.hpp"

namespace corvanite::launcher {

void StateRegistry::put(std::type_index type, std::shared_ptr<void> value) {
    std::lock_guard lock(mutex_);
    values_[type] = std::move(value);
}

std::shared_ptr<void> StateRegistry::get(std::type_index type) const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(type);
    return it == values_.end() ? nullptr : it->second;
}

Result<context::UpdaterSettings> AppHandle::updater_settings() const {
    if (!host_->has_self_update()) return Error::message("the self-update facility was not added to the shell");
    return context().facilities.updater;
}

std::optional<WindowHandle> AppHandle::window(std::string_view label) const {
    if (!host_->has_window(label)) return std::nullopt;
    return WindowHandle(host_, std::string(label));
}

}  // namespace corvanite::launcher
