#pragma once

#include "Platform/Async/ManualExecutor.h"
#include "Platform/Async/Task.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tests/Support/Model/HelperModelSurroundings.h"
#include "tests/Support/RunTask.h"

#include <functional>
#include <memory>
#include <string>

namespace TestSupport {

// The central model over the stand-in core (and the stand-in server, when
// its Info keys name it) on a manual executor: ready work runs in real time,
// for the child processes, while the timers keep virtual time.
class HelperModelHarness : public HelperModelSurroundings {
public:
    explicit HelperModelHarness(const std::string& folderPrefix = "helper-model");
    // Ends the model first: its tasks resume on the executor.
    ~HelperModelHarness() override;

    // Makes the model; serverInfo() for the stand-in server.
    void makeModel(Json info, CoreEnvironment coreEnvironment = {});
    // Lets go of the model and waits until its tasks have let go of it too,
    // so that nothing of it (its core process above all) outlives the test
    // or works beside the next model.
    void endModel();

    template <class T>
    T run(Platform::Task<T> task) {
        return runToEnd(executor, std::move(task));
    }
    // Runs ready work until `done` holds (real time, virtual clock still);
    // false, and a failure, when it never came.
    bool runUntil(const std::function<bool()>& done);
    // Signs in with a code the stand-in server e-mailed.
    void signInByCode(const std::string& email);

    Platform::ManualExecutor executor;
    std::shared_ptr<tavo_helper::HelperModel> model;
};

}  // namespace TestSupport
