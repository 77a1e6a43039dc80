#include "tavo_helper/Capture/Model/ModelCapture.h"

#include "tavo_helper/Model/HelperModel.h"

namespace tavo_helper {

void ModelCapture::startRecording() { model_.startRecording(); }

void ModelCapture::stopRecording() { model_.stopRecording(); }

void ModelCapture::keepTyped(const std::string& text) { model_.keepTyped(text); }

Platform::Observable<bool>& ModelCapture::recording() { return model_.recording; }

std::int64_t ModelCapture::recordedMs() const { return model_.recorder ? model_.recorder->activeDurationMs() : 0; }

Platform::Observable<std::optional<std::string>>& ModelCapture::recordingEnded() { return model_.voiceEnded; }

void ModelCapture::dropRecording() {
    // The start task records only while the note is wanted: one still
    // starting is dropped as well.
    model_.voiceWanted = false;
    if (model_.recorder) model_.recorder->discard();
    model_.recording.set(false);
}

}  // namespace tavo_helper
