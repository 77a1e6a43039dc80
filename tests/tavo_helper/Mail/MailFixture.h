#pragma once

#include "Platform/Async/ManualExecutor.h"
#include "Platform/Async/WorkerPool.h"
#include "Platform/Defaults/MemoryDefaults.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "ZorurAza/SignInHandoff/MemoryHandoffStore.h"
#include "ZorurAzaMail/ReferenceDate.h"
#include "standins/server/ServerProcess.h"
#include "tavo_helper/Mail/MailReaderModel.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tests/Support/RunTask.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace TestSupport {

using Json = nlohmann::json;

inline const std::filesystem::path standInCore = TAVO_BINARY_DIR "/standins/core/tavo-helper-core";

// The desktop as a test sees it: the addresses opened.
class OpenedAddresses : public Platform::Workspace {
public:
    bool open(const std::string& address) override {
        std::lock_guard guard(mutex_);
        opened_.push_back(address);
        return true;
    }
    std::optional<std::filesystem::path> application(const std::string&) override { return std::nullopt; }
    bool openApplication(const std::filesystem::path&) override { return false; }
    void launchNewCopy() override {}
    std::vector<std::string> openedSoFar() const {
        std::lock_guard guard(mutex_);
        return opened_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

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
class MailFixture : public ::testing::Test {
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
        model.reset();
        executor.runReady();
    }

    standins::ServerProcess& server() {
        if (!server_) server_ = std::make_unique<standins::ServerProcess>();
        return *server_;
    }
    template <class T>
    T run(Platform::Task<T> task) {
        return runToEnd(executor, std::move(task));
    }
    void runUntil(const std::function<bool()>& done) {
        EXPECT_TRUE(executor.runUntil(done)) << "the awaited state never came";
    }
    void signInByCode(const std::string& email) {
        run(model->sendCode(email));
        auto code = server().emailedCode(email);
        ASSERT_TRUE(code);
        run(model->verifyCode(*code));
        ASSERT_EQ(model->signIn.get(), tavo_helper::HelperModel::SignIn::signedIn(email));
    }
    // The ops of the requests the stand-in core logged, and the requests of one op.
    std::vector<std::string> coreOps() const {
        std::vector<std::string> ops;
        for (const auto& request : coreRequests(""))
            ops.push_back(request["op"]);
        return ops;
    }
    std::vector<Json> coreRequests(const std::string& op) const {
        std::vector<Json> found;
        std::ifstream in(folder / "core.log");
        for (std::string line; std::getline(in, line);) {
            auto message = Json::parse(line.substr(line.find(' ') + 1));
            if (message.contains("op") && (op.empty() || message["op"] == op)) found.push_back(std::move(message));
        }
        return found;
    }
    std::size_t count(const std::string& op) const { return coreRequests(op).size(); }

    // The reader, then the central model it is handed to (so that sign-out
    // clears it), signed out.
    void makeReader(Json info = Json::object(), std::vector<std::pair<std::string, std::string>> coreEnv = {}) {
        tavo_helper::MailReaderModel::Surroundings made;
        made.defaults = defaults;
        made.workspace = workspace;
        made.stores = [this] { return stores; };
        made.timeZone = [] { return std::string("Europe/Paris"); };
        made.showDragTile = [this] { ++tileShown; };
        made.closeDragTile = [this] { ++tileClosed; };
        reader = tavo_helper::MailReaderModel::make(executor, std::move(made));
        coreEnv.emplace_back("TAVO_CORE_LOG", (folder / "core.log").string());
        tavo_helper::HelperModel::Surroundings central;
        central.info = std::move(info);
        central.defaults = defaults;
        central.support = folder / "Notes Helper";
        central.keychain = std::make_shared<Platform::MemoryKeychain>();
        central.handoffStore = std::make_shared<ZorurAza::MemoryHandoffStore>();
        central.core = tavo_helper::HelperCore::Options{standInCore, coreEnv, nullptr};
        central.legs = ZorurAza::TranscriptionChain::Legs{};
        central.loginItem = {[] { return tavo_helper::LoginItem::Status::notRegistered; }, [] {}, [] {}};
        central.workspace = workspace;
        central.mail = reader;
        central.quit = [] {};
        model = tavo_helper::HelperModel::make(executor, std::move(central));
        reader->useCentral(model);
    }
    // The same, signed in at the stand-in server.
    void makeSignedInReader(std::vector<std::pair<std::string, std::string>> coreEnv = {}) {
        makeReader(Json{{"NotesSupabaseURL", server().baseURL()}, {"NotesAnonKey", server().anonKey()}},
                   std::move(coreEnv));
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

    static std::shared_ptr<Platform::MemoryDefaults> jobsOff() {
        auto made = std::make_shared<Platform::MemoryDefaults>();
        made->set("runsJobs", false);
        return made;
    }

    Platform::ManualExecutor executor;
    TemporaryFolder privateFolder{"mail-test"};
    std::filesystem::path folder = privateFolder.path();
    // Jobs off: their report loop would keep a task of the model for ever.
    std::shared_ptr<Platform::MemoryDefaults> defaults = jobsOff();
    std::shared_ptr<OpenedAddresses> workspace = std::make_shared<OpenedAddresses>();
    std::unique_ptr<standins::ServerProcess> server_;
    std::shared_ptr<tavo_helper::HelperModel> model;
    std::filesystem::path home = folder / "home";
    ZorurAzaMail::MailStores stores = ZorurAzaMail::MailStores::inHome(home);
    std::shared_ptr<tavo_helper::MailReaderModel> reader;
    int tileShown = 0, tileClosed = 0;
    int mailFiles = 0;
};

}  // namespace TestSupport
