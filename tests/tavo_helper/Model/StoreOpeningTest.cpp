#include "ModelFixture.h"

#include "ZorurAza/Capture/CaptureStore.h"
#include "ZorurAza/Capture/CaptureStoreTrouble.h"
#include "tests/Support/RunTool.h"

#include <fstream>

using namespace TestSupport;

namespace tavo_helper {
namespace {

namespace fs = std::filesystem;

std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class StoreOpening : public ModelFixture {};

// A store that cannot open leaves the app its cause, to say what happened;
// the store, the recordings and the typed notes are left as they were.
TEST_F(StoreOpening, AStoreThatCannotOpenTellsWhyAndIsLeftAsItWas) {
    const auto store = support / "store.sqlite";
    const auto recording = support / "Audio" / "kept.wav";
    const auto typed = support / "Typed" / "kept.json";
    const struct {
        const char* name;
        std::function<void()> make;
        ZorurAza::CaptureStoreTrouble trouble;
    } cases[] = {
        {"not SQLite", [&] { std::ofstream(store) << std::string(4096, 'x'); }, ZorurAza::CaptureStoreTrouble::damaged},
        {"made by a newer helper",
         [&] {
             ZorurAza::CaptureStore(ZorurAza::CaptureStore::openDatabase(store), support / "Audio");
             runToolOrThrow(
                 {"sqlite3", store.string(), "alter table capture add column mood text not null default ''"});
         },
         ZorurAza::CaptureStoreTrouble::newer},
    };
    for (const auto& [name, make, trouble] : cases) {
        SCOPED_TRACE(name);
        fs::remove_all(support);
        fs::create_directories(support / "Audio");
        fs::create_directories(support / "Typed");
        make();
        std::ofstream(recording) << "RIFF";
        std::ofstream(typed) << R"({"id":"kept","body":"a typed note"})";
        const auto before = bytesOf(store);
        try {
            makeModel(Json::object());
            ADD_FAILURE() << "the model was made";
        } catch (const HelperModel::StoreCannotOpen& failure) {
            EXPECT_TRUE(std::string(failure.what()).starts_with("the capture store cannot open: ")) << failure.what();
            ASSERT_TRUE(failure.cause());
            EXPECT_EQ(ZorurAza::captureStoreTrouble(failure.cause(), std::nullopt), trouble);
        }
        EXPECT_EQ(bytesOf(store), before);
        EXPECT_EQ(bytesOf(recording), "RIFF");
        EXPECT_EQ(bytesOf(typed), R"({"id":"kept","body":"a typed note"})");
    }
}

}  // namespace
}  // namespace tavo_helper
