// The two store readers next to the plain tools doing the same work: the
// Messages read of the 500 newest rows of 500,000 beside the sqlite3 command
// line running the same statement, and the mail walk over 100,000 files
// choosing 500 beside find with the same tests.
#include "Platform/Sqlite/ForeignDatabase.h"
#include "ZorurAzaMail/MailStores.h"
#include "ZorurAzaMail/MessagesQuery.h"
#include "ZorurAzaMail/ReferenceDate.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/TemporaryFolder.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using ZorurAzaMail::MailStores;

// At one row a minute this spans about 347 days.
constexpr int messageRows = 500'000;
constexpr int mailFiles = 100'000;
constexpr int filesPerFolder = 1'000;
// The limit given to both readers; a result of any other size aborts the run.
constexpr std::int64_t chosen = 500;
// Files at exactly this size count as small enough; the oversized ones are written one byte
// longer.
constexpr std::int64_t maxBytes = 262'144;

const Platform::SystemTime reference = sys_days(2001y / 1 / 1);
// Rows and files one a minute, ending here; `since` takes the newest tenth.
const Platform::SystemTime newest = sys_days(2025y / 6 / 1);

// The static folder is made on first use and removed at exit, so all benchmarks share one set of
// files.
fs::path benchFolder() {
    static const TestSupport::TemporaryFolder folder("mail-bench");
    return folder.path();
}

// Accepts SQLITE_DONE as well because a finished insert step returns it instead of SQLITE_OK.
// Anything else ends the run, so a half-filled database is never measured.
void check(int result, sqlite3* db) {
    if (result != SQLITE_OK && result != SQLITE_DONE) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

// A chat.db of 500,000 rows with Messages' date index, in nanoseconds but
// for every tenth row in seconds.
const MailStores& benchStores() {
    // The lambda runs once, on the first call. Each benchmark asks for the stores before its loop,
    // which keeps the filling untimed.
    static const MailStores stores = [] {
        MailStores made{benchFolder() / "Mail", benchFolder() / "chat.db"};
        sqlite3* db = nullptr;
        check(sqlite3_open(made.messagesDatabase.c_str(), &db), db);
        // The trailing "begin" puts all inserts in one transaction; otherwise each row would be
        // committed by itself, which is far slower.
        check(sqlite3_exec(db,
                           "create table message (ROWID integer primary key, text text, attributedBody blob, "
                           "date integer); create index message_idx_date on message (date); begin;",
                           nullptr, nullptr, nullptr),
              db);
        sqlite3_stmt* insert = nullptr;
        check(sqlite3_prepare_v2(db, "insert into message (text, attributedBody, date) values (?, ?, ?)", -1, &insert,
                                 nullptr),
              db);
        // Declared outside the loop so that it outlives every step: SQLITE_STATIC makes SQLite
        // read it in place, while the per-row text needs SQLITE_TRANSIENT's copy.
        const std::string body(180, 'b');
        for (int i = 0; i < messageRows; ++i) {
            // Times rise with the row number: row 0 lies 500,000 minutes before `newest`, the last
            // row one minute before it.
            const auto at = newest - minutes(messageRows - i);
            const auto seconds = static_cast<std::int64_t>(ZorurAzaMail::secondsSinceReferenceDate(at));
            const std::string text = "see you at the station at " + std::to_string(i % 24) + " on friday";
            sqlite3_bind_text(insert, 1, text.c_str(), -1, SQLITE_TRANSIENT);
            if (i % 2) {
                sqlite3_bind_blob(insert, 2, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
            } else {
                // Resetting a statement keeps its bindings, so without this an even row would
                // repeat the blob of the row before.
                sqlite3_bind_null(insert, 2);
            }
            // A time 770,000,000 seconds after the reference date is stored as that number in rows
            // 0, 10, 20 and so on, and as 770,000,000,000,000,000 elsewhere, which still fits 64
            // bits.
            sqlite3_bind_int64(insert, 3, i % 10 == 0 ? seconds : seconds * 1'000'000'000);
            check(sqlite3_step(insert), db);
            // The statement must be reset before the next row can bind its values.
            sqlite3_reset(insert);
        }
        // Finalized first, since sqlite3_close refuses a connection that still has open
        // statements.
        sqlite3_finalize(insert);
        check(sqlite3_exec(db, "commit", nullptr, nullptr, nullptr), db);
        sqlite3_close(db);

        // 100 folders of 1,000 files: a third are not message files, one in
        // fifty is too large.
        for (int i = 0; i < mailFiles; ++i) {
            // File 12,345 goes to Box12.mbox/Messages; the folder is created when its first file
            // comes up.
            const fs::path box = made.mailRoot / ("Box" + std::to_string(i / filesPerFolder) + ".mbox") / "Messages";
            if (i % filesPerFolder == 0) fs::create_directories(box);
            // The test for 3 wins: file 21 becomes .emlxpart, file 7 .partial.emlx and file 8
            // .emlx.
            const char* extension = i % 3 == 0 ? ".emlxpart" : i % 7 == 0 ? ".partial.emlx" : ".emlx";
            const fs::path file = box / (std::to_string(i) + extension);
            // The temporary stream closes at the end of this statement. A write flushed later
            // would replace the modification time set below.
            std::ofstream(file) << std::string(i % 50 == 0 ? maxBytes + 1 : 2'000, 'm');
            const auto at = system_clock::to_time_t(newest - minutes(mailFiles - i));
            // The first entry leaves the access time alone, the second sets the modification time.
            const timespec times[2] = {{0, UTIME_OMIT}, {at, 0}};
            if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) std::abort();
        }
        return made;
    }();
    return stores;
}

// 10,000 minutes, nearly seven days: a tenth of the files but only a fiftieth of the messages.
const Platform::SystemTime since = newest - minutes(mailFiles / 10);

// Seconds a command spends, less what the same command spends on nothing.
double toolSeconds(const std::vector<std::string>& command, const std::vector<std::string>& idle) {
    // Wall time of one run; a failing tool aborts rather than passing as a fast one.
    const auto run = [](const std::vector<std::string>& line) {
        const auto start = steady_clock::now();
        if (!TestSupport::toolSucceeds(line)) std::abort();
        return duration<double>(steady_clock::now() - start).count();
    };
    const double empty = run(idle);
    // With 4 ms for the idle run and 50 ms for the command the result is 46 ms. Noise can make the
    // idle run the slower one, hence the floor at zero.
    return std::max(run(command) - empty, 0.0);
}

void BM_MessagesRead(benchmark::State& state) {
    const auto& stores = benchStores();
    for (auto _ : state) {
        const auto records = stores.messages(since, chosen);
        // Some 10,000 rows are recent enough, so a full read always reaches the limit.
        if (records.size() != chosen) std::abort();
        benchmark::DoNotOptimize(records);
    }
}

void BM_Sqlite3Statement(benchmark::State& state) {
    const auto& stores = benchStores();
    const double s = ZorurAzaMail::secondsSinceReferenceDate(since);
    std::string statement(ZorurAzaMail::messagesQuery);
    const auto bind = [&](const std::string& name, std::int64_t value) {
        // Writes the value into the text, as the command line has no bound parameters here. A name
        // that is absent makes replace throw std::out_of_range.
        statement.replace(statement.find(name), name.size(), std::to_string(value));
    };
    // The same bound in both units, nanoseconds and seconds, because the date column mixes them.
    bind("?1", ZorurAzaMail::truncatedToInt64(s * 1e9));
    bind("?2", ZorurAzaMail::truncatedToInt64(s));
    bind("?3", chosen);
    // Opened read-only, so the tool cannot change the database the other benchmark reads.
    const std::string uri = Platform::ForeignDatabase::uri(stores.messagesDatabase.native(), "mode=ro");
    for (auto _ : state)
        state.SetIterationTime(toolSeconds({"sqlite3", uri, statement}, {"sqlite3", uri, "select 1"}));
}

void BM_MailWalk(benchmark::State& state) {
    const auto& stores = benchStores();
    for (auto _ : state) {
        const auto records = stores.mail(since, chosen, maxBytes);
        // About 6,500 of the newest 10,000 files end in .emlx and are small enough, well above the
        // limit.
        if (records.size() != chosen) std::abort();
        benchmark::DoNotOptimize(records);
    }
}

void BM_Find(benchmark::State& state) {
    const auto& stores = benchStores();
    std::string after = "@";  // find's "newer than": one second before the bound
    // -newermt is strict, so a file changed exactly at `since` would be left out without the
    // subtraction.
    after += std::to_string(system_clock::to_time_t(since) - 1);
    const std::string root = stores.mailRoot.string();
    // Smaller than one byte more than the bound.
    std::string size = "-";
    size += std::to_string(maxBytes + 1);
    // Gives "-262145c". The c makes find count bytes; without it sizes are rounded up to 512-byte
    // blocks.
    size += 'c';
    for (auto _ : state) {
        // Hidden entries are pruned, not descended into, and the explicit -print applies only to
        // the branch after -o. The idle command looks at the root alone.
        state.SetIterationTime(toolSeconds({"find", root, "-name", ".*", "-prune", "-o", "-name", "*.emlx", "-type",
                                            "f", "-newermt", after, "-size", size, "-print"},
                                           {"find", root, "-maxdepth", "0"}));
    }
}

}  // namespace

BENCHMARK(BM_MessagesRead)->Unit(benchmark::kMillisecond);
// Manual time reports the seconds given to SetIterationTime. The fixed count matters because that
// time leaves out the idle runs, so a count chosen from it could make the run very long.
BENCHMARK(BM_Sqlite3Statement)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MailWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
