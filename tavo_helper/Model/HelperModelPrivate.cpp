#include "tavo_helper/Model/HelperModel.h"

namespace tavo_helper {

using Platform::Task;

Task<void> HelperModel::sendKey(std::shared_ptr<ZorurAza::PersonKeys>) { co_return; }

Task<void> HelperModel::unlockPrivateNotes(std::string) { co_return; }

Task<std::optional<std::string>> HelperModel::tryUnlockPrivateNotes(std::string) { co_return std::nullopt; }

Task<std::optional<std::string>> HelperModel::setUpPrivateNotes(std::string) { co_return std::nullopt; }

Task<std::optional<std::string>> HelperModel::setUpPrivateNotesWithoutPhrase() { co_return std::nullopt; }

Task<bool> HelperModel::isPhraseSet() { co_return false; }

}  // namespace tavo_helper
