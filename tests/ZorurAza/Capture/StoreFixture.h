#pragma once

#include "ZorurAza/Capture/CaptureStore.h"

#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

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
    void TearDown() override {
        store.reset();
        db.reset();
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

    TestSupport::TemporaryFolder folder_{"capture"};
    fs::path root = folder_.path();
    std::shared_ptr<Database> db;
    std::unique_ptr<CaptureStore> store;
};

}  // namespace CaptureTest
