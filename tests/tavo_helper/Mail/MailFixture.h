#pragma once

#include "Platform/Async/WorkerPool.h"
#include "ZorurAzaMail/ReferenceDate.h"
#include "tavo_helper/Mail/MailReaderModel.h"
#include "tests/Support/Model/HelperModelFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <stdexcept>

namespace TestSupport {

using Json = nlohmann::json;

// While it lives, this thread reaches files as the unprivileged user
// "nobody" does, so a folder only root may enter is refused by the file
// system itself. (Only the calling thread: the scan's reading runs on
// workers, as root.)
class FilesAsNobody {
public:
    FilesAsNobody() { ::setfsuid(65534); }
    ~FilesAsNobody() { ::setfsuid(0); }
    FilesAsNobody(const FilesAsNobody&) = delete;
    FilesAsNobody& operator=(const FilesAsNobody&) = delete;
};

// The mail reader over the central model, the stand-in core (and, signed
// in, the stand-in server) and stores in a private folder (0700, so refused
// to "nobody"). Ready work runs in real time, the clock is virtual.
class MailFixture : public HelperModelFixture {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the refused stores need root, as the tests run";
        std::filesystem::create_directories(home);
        std::filesystem::permissions(home, std::filesystem::perms::owner_all);
        // Threads take their maker's file-system user: the workers must be
        // made by root, before any test reaches files as "nobody".
        Platform::WorkerPool::shared();
    }
    void TearDown() override {
        reader.reset();
        HelperModelFixture::TearDown();
    }
    // The central model's results are the reader's, so that sign-out clears it.
    void addOwn(tavo_helper::HelperModel::Surroundings& made) override { made.mail = reader; }

    // The reader, then the central model it is handed to, signed out.
    void makeReader(Json info = Json::object(), CoreEnvironment coreEnv = {}) {
        tavo_helper::MailReaderModel::Surroundings made;
        made.defaults = defaults;
        made.workspace = workspace;
        made.stores = [this] { return stores; };
        made.timeZone = [] { return std::string("Europe/Paris"); };
        made.showDragTile = [this] { ++tileShown; };
        made.closeDragTile = [this] { ++tileClosed; };
        reader = tavo_helper::MailReaderModel::make(executor, std::move(made));
        makeModel(std::move(info), std::move(coreEnv));
        reader->useCentral(model);
    }
    // The same, signed in at the stand-in server.
    void makeSignedInReader(CoreEnvironment coreEnv = {}) {
        makeReader(serverInfo(), std::move(coreEnv));
        signInByCode("ana@example.com");
    }

    // A Mail folder with one stored message per text, changed now or `at`.
    void addMail(const std::vector<std::string>& texts, std::optional<Platform::SystemTime> at = std::nullopt) {
        const auto folder = stores.mailRoot / "V10" / "INBOX.mbox" / "Messages";
        std::filesystem::create_directories(folder);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const auto file = folder / (std::to_string(mailFiles++) + ".emlx");
            std::ofstream(file) << texts[i];
            if (!at) continue;
            const timespec times[2] = {{0, UTIME_OMIT}, {std::chrono::system_clock::to_time_t(*at), 0}};
            if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0)
                throw std::runtime_error("cannot date " + file.string());
        }
    }
    // A chat.db with one row per text, `age` ago (an hour by default), in
    // nanoseconds.
    void addMessages(const std::vector<std::string>& texts, std::chrono::seconds age = std::chrono::hours(1)) {
        std::filesystem::create_directories(stores.messagesDatabase.parent_path());
        sqlite3* db = nullptr;
        if (sqlite3_open(stores.messagesDatabase.c_str(), &db) != SQLITE_OK) throw std::runtime_error("no chat.db");
        sqlite3_exec(db,
                     "create table message (ROWID integer primary key, text text, attributedBody blob, date integer)",
                     nullptr, nullptr, nullptr);
        const auto at = std::chrono::system_clock::now() - age;
        const auto nanoseconds = static_cast<std::int64_t>(ZorurAzaMail::secondsSinceReferenceDate(at) * 1e9);
        sqlite3_stmt* insert = nullptr;
        sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "insert into message (text, date) values (?, ?)", -1, &insert, nullptr);
        for (const auto& text : texts) {
            sqlite3_bind_text(insert, 1, text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 2, nanoseconds);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }

    void turnedOn(bool on = true) { defaults->setBoolean(tavo_helper::MailReaderModel::onKey, on); }
    void declined() { defaults->setBoolean(tavo_helper::MailReaderModel::declinedKey, true); }
    bool isDeclined() const { return defaults->boolean(tavo_helper::MailReaderModel::declinedKey).has_value(); }

    // Runs until every task the reader started has ended.
    void settle() {
        runUntil([this] { return reader->tasksRunning() == 0; });
    }

    std::filesystem::path home = folder / "home";
    ZorurAzaMail::MailStores stores = ZorurAzaMail::MailStores::inHome(home);
    std::shared_ptr<tavo_helper::MailReaderModel> reader;
    int tileShown = 0, tileClosed = 0;
    int mailFiles = 0;
};

}  // namespace TestSupport
