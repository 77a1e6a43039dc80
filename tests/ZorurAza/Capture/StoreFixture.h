#pragma once

#include "ZorurAza/Capture/CaptureStore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace CaptureTest {

namespace fs = std::filesystem;
using namespace ZorurAza;

inline CaptureTime seconds(double value) {
    return CaptureTime(std::chrono::duration_cast<CaptureTime::duration>(std::chrono::duration<double>(value)));
}

// A store on a private file in a fresh folder, removed afterwards.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = fs::temp_directory_path() /
               ("capture-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override {
        store.reset();
        db.reset();
        fs::remove_all(root);
    }

    CaptureStore& open() {
        if (!db) db = CaptureStore::openDatabase(root / "store.sqlite");
        store = std::make_unique<CaptureStore>(db, root / "Audio");
        return *store;
    }

    // A row as the recorder writes it when a recording starts.
    void insertCapture(const std::string& id, const std::string& state, double startedAt,
                       const std::string& audioFile = "") {
        db->run("insert into capture (id, state, audio_file, started_at) values (?, ?, ?, ?)",
                {id, state, audioFile.empty() ? id + ".wav" : audioFile, startedAt});
    }

    void writeFile(const fs::path& file, const std::string& contents = "x") {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << contents;
    }

    fs::path root;
    std::shared_ptr<Database> db;
    std::unique_ptr<CaptureStore> store;
};

}  // namespace CaptureTest
