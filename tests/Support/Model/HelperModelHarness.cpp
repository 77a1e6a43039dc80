/*
 * Owns the model's life in a test: makeModel builds it over the surroundings, the run methods
 * drive the executor, and endModel drains it.
 */
#include "tests/Support/Model/HelperModelHarness.h"

#include <gtest/gtest.h>

namespace TestSupport {

HelperModelHarness::HelperModelHarness(const std::string& folderPrefix) : HelperModelSurroundings(folderPrefix) {}

HelperModelHarness::~HelperModelHarness() { endModel(); }

void HelperModelHarness::makeModel(Json info, CoreEnvironment coreEnvironment) {
    model = tavo_helper::HelperModel::make(executor, surroundings(std::move(info), std::move(coreEnvironment)));
}

void HelperModelHarness::endModel() {
    // Watches the model without keeping it alive. With no model it is already expired, so the
    // destructor's call after an earlier endModel has nothing to wait for.
    std::weak_ptr<tavo_helper::HelperModel> weak = model;
    model.reset();
    EXPECT_TRUE(executor.runUntil([&] { return weak.expired(); })) << "the model's tasks never ended";
    // Runs what the last tasks left queued as the model went.
    executor.runReady();
}

bool HelperModelHarness::runUntil(const std::function<bool()>& done) {
    const bool came = executor.runUntil(done);
    EXPECT_TRUE(came) << "the awaited state never came";
    return came;
}

void HelperModelHarness::signInByCode(const std::string& email) {
    run(model->sendCode(email));
    auto code = server().emailedCode(email);
    ASSERT_TRUE(code);
    run(model->verifyCode(*code));
    ASSERT_EQ(model->signIn.get(), tavo_helper::HelperModel::SignIn::signedIn(email));
}

}  // namespace TestSupport
