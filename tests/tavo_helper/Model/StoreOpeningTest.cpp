#include "ModelFixture.h"

#include "ZorurAza/Capture/CaptureStore.h"
#include "ZorurAza/Capture/CaptureStoreTrouble.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/WavFile.h"

#include <fstream>
#include <set>

using namespace TestSupport;

namespace tavo_helper {
namespace {

namespace fs = std::filesystem;

std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class StoreOpening : public ModelFixture {
protected:
    void settle() {
        runUntil([&] { return model->runningTasks() == 0 && !model->syncing.get(); });
    }
};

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
        {"another program's database",
         [&] {
             runToolOrThrow({"sqlite3", store.string(), "create table t (x); insert into t values ('theirs')"});
         },
         ZorurAza::CaptureStoreTrouble::notOurs},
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

// A store made anew (none was there, or an empty file) names none of the
// recordings already waiting: they are the person's words and stay, on every
// road that would remove an unnamed recording and at the next launch too,
// while the typed notes waiting beside them reach the core once.
TEST_F(StoreOpening, AStoreMadeAnewKeepsTheRecordingsWaitingBesideIt) {
    const std::string waiting = "5e1d0c0a-0000-4000-8000-000000000001";
    const auto recording = support / "Audio" / (waiting + ".wav");
    std::vector<std::int16_t> words(16000 * 2);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<std::int16_t>((i * 37) % 2000 - 1000);
    const struct {
        const char* name;
        std::function<void()> make;
    } stores[] = {
        {"no store", [] {}},
        {"an empty file", [&] { std::ofstream(support / "store.sqlite"); }},
    };
    for (const auto& [name, make] : stores) {
        SCOPED_TRACE(name);
        const std::string typedBody = std::string("a typed note waiting beside ") + name;
        endModel();
        fs::remove_all(support);
        fs::create_directories(support / "Audio");
        fs::create_directories(support / "Typed");
        make();
        writeWav(recording, words);
        const auto spoken = bytesOf(recording);
        std::ofstream(support / "Typed" / "5e1d0c0a-0000-4000-8000-0000000000aa.json")
            << R"({"id":"5e1d0c0a-0000-4000-8000-0000000000aa","body":")" << typedBody << R"("})";

        // The launch, the typed road and the voice road each recover.
        makeModel(serverInfo());
        signInByCode("kai@example.com");
        run(model->transcribePending());
        run(model->updateNotes(HelperModel::Press::unpressed));
        settle();
        model->keepTyped("typed after the launch");
        settle();
        model->startRecording();
        executor.runReady();
        model->stopRecording();
        settle();
        EXPECT_EQ(bytesOf(recording), spoken);

        endModel();
        makeModel(serverInfo());
        run(model->transcribePending());
        settle();
        EXPECT_EQ(bytesOf(recording), spoken) << "removed at the next launch";

        std::size_t handed = 0;
        for (const auto& request : coreRequests("create"))
            handed += request.value("body", "") == typedBody ? 1 : 0;
        EXPECT_EQ(handed, 1u);
    }
}

// The helper's folders and store are its own: a link in the place of the
// support folder, the audio folder, the speech copies' folder or the store
// is refused, and what it leads to is left byte for byte.
TEST_F(StoreOpening, ALinkInThePlaceOfAFolderOrTheStoreIsRefused) {
    const auto outside = folder / "outside";
    const auto outsideStore = outside / "theirs.sqlite";
    // An empty file: nothing in it would refuse a store made there.
    const auto outsideEmpty = outside / "empty.sqlite";
    const auto outsideFile = outside / ".x.wav.Ab3xZ9";
    const struct {
        const char* name;
        fs::path place;
        fs::path target;
    } links[] = {
        {"the support folder", support, outside},
        {"the audio folder", support / "Audio", outside},
        {"the speech copies' folder", support / "Audio" / "speech", outside},
        {"the store", support / "store.sqlite", outsideEmpty},
        {"the store, to another program's database", support / "store.sqlite", outsideStore},
    };
    for (const auto& link : links) {
        SCOPED_TRACE(link.name);
        endModel();
        fs::remove_all(support);
        fs::remove_all(outside);
        fs::create_directories(outside);
        runToolOrThrow({"sqlite3", outsideStore.string(), "create table t (x); insert into t values ('theirs')"});
        // What a speech copy cut off half-way would leave: removed in our folder only.
        std::ofstream(outsideFile) << "theirs";
        std::ofstream{outsideEmpty};
        fs::create_directories(link.place.parent_path());
        fs::create_symlink(link.target, link.place);
        const auto storeBefore = bytesOf(outsideStore);
        try {
            makeModel(Json::object());
            ADD_FAILURE() << "the model was made";
        } catch (const HelperModel::StoreCannotOpen& failure) {
            EXPECT_NE(std::string(failure.what()).find(link.place.string()), std::string::npos) << failure.what();
        }
        EXPECT_EQ(bytesOf(outsideStore), storeBefore);
        EXPECT_EQ(bytesOf(outsideFile), "theirs");
        EXPECT_EQ(bytesOf(outsideEmpty), "");
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(outside))
            names.insert(entry.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"theirs.sqlite", "empty.sqlite", ".x.wav.Ab3xZ9"}));
    }
}

}  // namespace
}  // namespace tavo_helper
