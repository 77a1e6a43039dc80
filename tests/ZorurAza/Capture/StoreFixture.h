/*
 * Gives tests a capture store on a SQLite file in a temporary folder, with helpers that put rows
 * and files there directly. open() has to run before insertCapture, which uses the connection it
 * makes.
 */
#pragma once

#include "ZorurAza/Capture/CaptureStore.h"

#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace TestSupport {

// Counts from the clock's epoch and cuts off what is finer than its tick.
inline ZorurAza::CaptureTime seconds(double value) {
    return ZorurAza::CaptureTime(
        std::chrono::duration_cast<ZorurAza::CaptureTime::duration>(std::chrono::duration<double>(value)));
}

// A store on a private file in a fresh folder, removed afterwards.
class StoreFixture : public ::testing::Test {
protected:
    void TearDown() override {
        // The store goes before its connection, and both go before the folder is deleted.
        store.reset();
        db.reset();
    }

    ZorurAza::CaptureStore& open() {
        // A second call keeps the connection and builds a new store on it.
        if (!db) db = ZorurAza::CaptureStore::openDatabase(root / "store.sqlite");
        store = std::make_unique<ZorurAza::CaptureStore>(db, root / "Audio");
        return *store;
    }

    // A row as the recorder writes it when a recording starts.
    void insertCapture(const std::string& id, const std::string& state, double startedAt,
                       const std::string& audioFile = "") {
        db->run("insert into capture (id, state, audio_file, started_at) values (?, ?, ?, ?)",
                {id, state, audioFile.empty() ? id + ".wav" : audioFile, startedAt});
    }

    void writeFile(const std::filesystem::path& file, const std::string& contents = "x") {
        // Parent folders are made as needed, and an existing file is overwritten.
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << contents;
    }

    // `root` is initialised from `folder_`, so this order of declaration must stay.
    TestSupport::TemporaryFolder folder_{"capture"};
    std::filesystem::path root = folder_.path();
    std::shared_ptr<ZorurAza::Database> db;
    std::unique_ptr<ZorurAza::CaptureStore> store;
};

}  // namespace TestSupport
