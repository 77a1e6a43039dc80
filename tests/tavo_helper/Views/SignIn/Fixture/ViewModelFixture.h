#pragma once

#include "Platform/Async/Observable.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tavo_helper/Views/Components/Theme.h"
#include "tests/Support/Model/HelperModelFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace TestSupport {

// The central model's fixture for views: a theme set by hand, Qt's posted
// work run along with the model's, and grabs.
class ViewModelFixture : public HelperModelFixture {
protected:
    void TearDown() override;

    void makeModel(nlohmann::json info, std::shared_ptr<tavo_helper::AppleWebSignIn> appleWeb = nullptr);

    // Runs ready work (Qt's deferred deletions too) until `done` holds.
    void runUntil(const std::function<bool()>& done);
    // Runs what is ready now, Qt's deferred deletions included.
    void settle();
    void runTask(Platform::Task<void> task);

    // Shows `widget` at its laid-out size, grabs it and saves the PNG as
    // <name>-<light|dark>.png.
    void grab(QWidget& widget, const std::string& name, Platform::Appearance look = Platform::Appearance::light);

    Platform::Observable<Platform::Appearance> appearance{Platform::Appearance::light};
    Platform::Observable<Platform::Motion> motion{Platform::Motion::reduced};
    tavo_helper::Theme theme{appearance, motion};
};

}  // namespace TestSupport
