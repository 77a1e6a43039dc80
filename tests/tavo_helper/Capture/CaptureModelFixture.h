#pragma once

#include "CaptureTwins.h"

#include "tavo_helper/Capture/Model/ModelCapture.h"
#include "tavo_helper/Capture/QuickCapture.h"
#include "tests/Support/Model/HelperModelFixture.h"

#include <gtest/gtest.h>

namespace TestSupport {

// The quick-capture controller over the real central model, signed in at
// the stand-in server, with the stand-in core; the panel is a twin.
class CaptureModelFixture : public HelperModelFixture {
protected:
    void TearDown() override {
        capture.reset();
        modelCapture.reset();
        HelperModelFixture::TearDown();
    }

    // Makes the model, signs in by an e-mailed code, and makes the
    // controller with the microphone in `microphoneState`.
    void start(std::optional<tavo_helper::PermissionState> microphoneState) {
        makeModel(serverInfo());
        signInByCode("ada@example.com");

        modelCapture = std::make_unique<tavo_helper::ModelCapture>(*model);
        tavo_helper::QuickCapture::Surroundings s;
        s.microphoneState = [microphoneState]() -> Platform::Task<std::optional<tavo_helper::PermissionState>> {
            co_return microphoneState;
        };
        capture = std::make_unique<tavo_helper::QuickCapture>(executor, *modelCapture, std::move(s),
                                                              [this](tavo_helper::QuickCapture&) {
                                                                  auto twin = std::make_unique<PanelTwin>();
                                                                  panel = twin.get();
                                                                  return twin;
                                                              });
        executor.runReady();  // the panel's first reading of the microphone
    }

    void settle() {
        EXPECT_TRUE(executor.runUntil([&] { return model->runningTasks() == 0 && !model->syncing.get(); }));
    }

    std::unique_ptr<tavo_helper::ModelCapture> modelCapture;
    std::unique_ptr<tavo_helper::QuickCapture> capture;
    PanelTwin* panel = nullptr;
};

}  // namespace TestSupport
