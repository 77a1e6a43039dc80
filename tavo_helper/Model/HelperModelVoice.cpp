#include "Platform/Speech/Locale.h"
#include "tavo_helper/Model/HelperModel.h"

namespace tavo_helper {

using Platform::Task;

void HelperModel::startRecording() {}

void HelperModel::stopRecording() { voiceWanted = false; }

Task<void> HelperModel::beginRecording() { co_return; }

Task<void> HelperModel::transcribePending() { co_return; }

Task<void> HelperModel::transcriptionPass(std::weak_ptr<HelperModel>) { co_return; }

ZorurAza::CaptureLanguage HelperModel::captureLanguage() const { return ZorurAza::CaptureLanguage::automatic(); }

void HelperModel::handleVoiceEvent(const std::string&, ZorurAza::VoiceEvent) {}

Task<void> HelperModel::afterVoiceNote() { co_return; }

}  // namespace tavo_helper
