#include "CaptureModelFixture.h"

namespace tavo_helper {
namespace {

using namespace TestSupport;

using CaptureEndToEnd = CaptureModelFixture;

TEST_F(CaptureEndToEnd, ATypedNoteReachesTheCore) {
    start(PermissionState::denied);
    capture->open();
    capture->text.value.set("  ");
    capture->keepAndClose();
    panel->endFade();
    capture->open();
    EXPECT_EQ(capture->text.value.get(), "") << "every open empties the text";
    capture->text.value.set("buy stamps\nand envelopes");
    capture->keepAndClose();
    settle();
    const auto created = coreRequests("create");
    ASSERT_EQ(created.size(), 1u) << "white space keeps nothing";
    EXPECT_EQ(created[0]["body"], "buy stamps\nand envelopes");
    EXPECT_FALSE(model->recording.get());
}

}  // namespace
}  // namespace tavo_helper
