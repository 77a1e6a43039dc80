#include "tavo_helper/Model/HelperModel.h"

namespace tavo_helper {

using Platform::Task;

void HelperModel::applyJobs() {}

void HelperModel::setRunsJobs(bool on) {
    runsJobs.set(on);
    defaults_->set("runsJobs", on);
    applyJobs();
}

Task<void> HelperModel::switchJobs() { co_return; }

Task<void> HelperModel::switchJobs(std::uint64_t) { co_return; }

void HelperModel::watchHold() {}

void HelperModel::applyHold() {}

std::optional<std::string> HelperModel::holdReason(bool lowPowerMode, Platform::ThermalState thermal) {
    if (lowPowerMode) return "low-power";
    if (thermal == Platform::ThermalState::serious || thermal == Platform::ThermalState::critical) return "thermal";
    return std::nullopt;
}

Task<void> HelperModel::reportJobs(std::weak_ptr<HelperModel>) { co_return; }

}  // namespace tavo_helper
