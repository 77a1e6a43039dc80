#pragma once

#include "tests/Support/Model/HelperModelHarness.h"

#include <gtest/gtest.h>

namespace TestSupport {

// The central model's GoogleTest fixture: a folder's own fixture adds its
// twins and controllers, and lets go of what holds the model before this
// TearDown ends it.
class HelperModelFixture : public ::testing::Test, public HelperModelHarness {
protected:
    // The model's tasks may keep it a while after the test lets go: they end
    // here, while the executor they resume on is still there.
    void TearDown() override { endModel(); }
};

}  // namespace TestSupport
