/*
 * Serves the CaptureModel interface from a HelperModel that it only refers to, holding no
 * recording state of its own.
 */
#pragma once

#include "tavo_helper/Capture/CaptureModel.h"

namespace tavo_helper {

class HelperModel;

// The central model as the quick-capture panel uses it.
class ModelCapture final : public CaptureModel {
public:
    explicit ModelCapture(HelperModel& model) : model_(model) {}

    void startRecording() override;
    void stopRecording() override;
    void keepTyped(const std::string& text) override;
    Platform::Observable<bool>& recording() override;
    std::int64_t recordedMs() const override;
    void dropRecording() override;
    Platform::Observable<std::optional<std::string>>& recordingEnded() override;

private:
    // Held by reference and not owned, so the model must outlive this object.
    HelperModel& model_;
};

}  // namespace tavo_helper
