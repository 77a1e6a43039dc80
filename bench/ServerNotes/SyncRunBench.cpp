// Two sync runs of ServerNotes against the stand-in server, each next to the
// bare work it cannot do without:
//
// - 100 fresh captures of 5 s each written to their own notes, next to the
//   same requests replayed through the same transport one after another and
//   the store statements of the run made directly on a copy of the store;
// - an idle run over 10000 finished captures, which sends two reports and the
//   listing only, next to the store reads the run is asked to make.
#include "Platform/Crypto/RandomBytes.h"
#include "Platform/Http/CurlTransport.h"
#include "ZorurAza/Capture/CaptureStore.h"
#include "ZorurAza/Network/SupabaseHTTP.h"
#include "ZorurAza/ServerNotes/ServerNotes.h"
#include "ZorurAza/Session/MemoryVault.h"
#include "ZorurAza/Session/Session.h"
#include "standins/server/ServerProcess.h"
#include "tests/Support/TemporaryFolder.h"
#include "tests/Support/WavFile.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

namespace {

using namespace ZorurAza;

// Sends through libcurl and keeps a copy of each request while recording.
// The copies are the benchmark's own work: their time is kept apart, so that
// it can be left out of the run's.
class RecordingTransport : public Platform::HttpTransport {
public:
    Platform::HttpResponse send(const Platform::HttpRequest& request, std::stop_token stop) override {
        {
            std::lock_guard guard(lock_);
            if (recording_) {
                const auto begin = std::chrono::steady_clock::now();
                requests_.push_back(request);
                copying_ += std::chrono::steady_clock::now() - begin;
            }
        }
        return curl_.send(request, stop);
    }
    void record() {
        std::lock_guard guard(lock_);
        requests_.clear();
        copying_ = {};
        recording_ = true;
    }
    // The time spent copying requests since `record`.
    std::chrono::steady_clock::duration copying() {
        std::lock_guard guard(lock_);
        return copying_;
    }
    std::vector<Platform::HttpRequest> stop() {
        std::lock_guard guard(lock_);
        recording_ = false;
        return std::move(requests_);
    }
    // The bare request, as the transport sends it.
    Platform::HttpResponse replay(const Platform::HttpRequest& request) { return curl_.send(request); }

private:
    Platform::CurlTransport curl_;
    std::mutex lock_;
    bool recording_ = false;
    std::vector<Platform::HttpRequest> requests_;
    std::chrono::steady_clock::duration copying_{};
};

double seconds(std::chrono::steady_clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

[[noreturn]] void fail(const std::string& what) {
    std::cerr << what << "\n";
    std::abort();
}

// The stand-in, a signed-in person and a folder for the stores.
struct Server {
    Server() {
        session.requestCode("bench@example.com");
        session.verify("bench@example.com", server.emailedCode("bench@example.com").value());
        org = session.personalOrg();
        session.accessToken();
    }

    standins::ServerProcess server;
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    std::shared_ptr<SupabaseHTTP> http =
        std::make_shared<SupabaseHTTP>(Endpoint{server.baseURL(), server.anonKey()}, transport, std::vector<double>{});
    Session session{http, std::make_shared<MemoryVault>()};
    std::string org;
    TestSupport::TemporaryFolder folder{"servernotes-sync-bench"};
};

void insertCapture(Database& db, const std::string& id, const std::string& org, double startedAt, bool finished) {
    const int flag = finished ? 1 : 0;
    db.run(
        "insert into capture (id, state, audio_file, started_at, duration_ms, note_id, org_id, raw_transcript, "
        "audio_uploaded, note_created, note_filled, server_written) "
        "values (?, 'transcribed', ?, ?, 5000, ?, ?, ?, ?, ?, ?, ?)",
        {id, id + ".wav", startedAt, id, org, "the words of " + id, flag, flag, flag, flag});
}

// The device report every capture operation carries, read as the run reads it.
void report(CaptureStore& store) { benchmark::DoNotOptimize(store.queueReport(CaptureTime::clock::now(), "1.0")); }

// The store statements a run over fresh own captures makes, made directly:
// the adoption mark, the reads of every capture by the steps that need them,
// per capture its privacy, transit key, re-read and aside mark, the issued
// keys, the aside verdict and the four flags, and the device report of each
// of its three operations and of the run's two reports.
void freshRunStatements(CaptureStore& store, const std::vector<std::string>& ids) {
    Database& db = *store.db();
    report(store);
    store.meta("earlier_store_adopted");
    db.run(
        "insert into capture_meta (key, value) values ('earlier_store_adopted', '1') "
        "on conflict (key) do update set value = excluded.value");
    store.all();  // privacy refresh
    store.all();  // transit keys
    std::vector<TransitKey> keys;
    for (const auto& id : ids) {
        store.kept(id);
        store.transitKey(id);
        keys.push_back({id, "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", Platform::randomBytes(32)});
    }
    store.meta("org");
    store.addTransitKeys(keys, CaptureStore::Taken::yes);
    store.all();  // upload pass
    store.all();  // the captures' steps
    for (const auto& id : ids) {
        store.kept(id);
        store.meta("aside:" + id);
        store.transitKey(id);
        report(store);  // "audio"
        db.run("update capture set audio_uploaded = 1 where id = ?", {id});
        store.capture(id);
        store.meta("aside:" + id);
        report(store);  // "aside"
        db.run(
            "insert into capture_meta (key, value) values (?, 'note') "
            "on conflict (key) do update set value = excluded.value",
            {"aside:" + id});
        store.transitKey(id);
        report(store);  // "create"
        db.run("update capture set note_created = 1 where id = ?", {id});
        db.run("update capture set note_filled = 1 where id = ?", {id});
        db.run("update capture set server_written = 1 where id = ?", {id});
    }
    for (const auto& record : store.all())  // the set-aside list
        store.meta("aside:" + record.id);
    report(store);
}

// The store reads an idle run is asked to make: every capture read by the
// privacy refresh, the transit keys, the upload pass, the steps and the
// set-aside list; per capture its kept note twice and its aside mark twice;
// the device report of its two reports.
void idleRunReads(CaptureStore& store) {
    report(store);
    store.meta("earlier_store_adopted");
    store.all();
    for (const auto& record : store.all())
        store.kept(record.id);
    store.meta("org");
    store.all();
    for (const auto& record : store.all()) {
        store.kept(record.id);
        store.meta("aside:" + record.id);
    }
    for (const auto& record : store.all())
        store.meta("aside:" + record.id);
    report(store);
}

void BM_SyncRunOf100FreshCaptures(benchmark::State& state) {
    Server s;
    // 5 s of 16 kHz mono WAV.
    const auto wav = s.folder / "five-seconds.wav";
    {
        std::vector<std::int16_t> samples(5 * 16000);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<std::int16_t>((i * 7919) & 0x7fff);
        TestSupport::writeWav(wav, samples);
    }
    int round = 0;
    double oursSeconds = 0, bareSeconds = 0;
    std::size_t requests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto folder = s.folder / ("round" + std::to_string(round));
        std::filesystem::create_directories(folder / "audio");
        std::vector<std::string> ids;
        {
            auto db = CaptureStore::openDatabase(folder / "notes.sqlite");
            CaptureStore store(db, folder / "audio");
            const double start = nowSeconds() - 3600;
            db->transaction([&] {
                for (int i = 0; i < 100; ++i) {
                    std::string id = "round" + std::to_string(round);
                    id += "-capture" + std::to_string(i);
                    ids.push_back(std::move(id));
                    insertCapture(*db, ids.back(), s.org, start + i, false);
                    std::filesystem::copy_file(wav, folder / "audio" / (ids.back() + ".wav"));
                }
            });
        }
        std::filesystem::copy_file(folder / "notes.sqlite", folder / "copy.sqlite");
        ++round;
        state.ResumeTiming();

        auto begin = std::chrono::steady_clock::now();
        s.transport->record();
        {
            auto db = CaptureStore::openDatabase(folder / "notes.sqlite");
            CaptureStore store(db, folder / "audio");
            ServerNotes notes(store, s.server.baseURL());
            const auto outcome = notes.sync(s.session, *s.http, nullptr);
            if (outcome.notesSent != 100 || outcome.audioUploaded != 100 || outcome.refused != 0)
                fail("the run did not write every capture");
        }
        oursSeconds += seconds(std::chrono::steady_clock::now() - begin - s.transport->copying());
        const auto sent = s.transport->stop();
        requests = sent.size();

        // The replay stores every object anew, as the run did; the notes'
        // operations meet their repeats, which cost the stand-in a little less.
        s.server.control("storage/forget");
        begin = std::chrono::steady_clock::now();
        for (const auto& request : sent)
            s.transport->replay(request);
        {
            auto db = CaptureStore::openDatabase(folder / "copy.sqlite");
            CaptureStore store(db, folder / "audio");
            freshRunStatements(store, ids);
        }
        bareSeconds += seconds(std::chrono::steady_clock::now() - begin);
    }
    state.counters["time_ratio"] = oursSeconds / bareSeconds;
    state.counters["ours_s"] = oursSeconds / round;
    state.counters["bare_s"] = bareSeconds / round;
    state.counters["requests"] = static_cast<double>(requests);
}
BENCHMARK(BM_SyncRunOf100FreshCaptures)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_IdleSyncRunOver10000FinishedCaptures(benchmark::State& state) {
    Server s;
    auto db = CaptureStore::openDatabase(s.folder / "notes.sqlite");
    CaptureStore store(db, s.folder / "audio");
    const double start = nowSeconds() - 30 * 86400;
    db->transaction([&] {
        for (int i = 0; i < 10000; ++i)
            insertCapture(*db, "done" + std::to_string(i), s.org, start + i, true);
    });
    ServerNotes notes(store, s.server.baseURL());
    notes.sync(s.session, *s.http, nullptr);  // the adoption mark, once

    double oursSeconds = 0, bareSeconds = 0;
    int round = 0;
    for (auto _ : state) {
        s.transport->record();
        auto begin = std::chrono::steady_clock::now();
        const auto outcome = notes.sync(s.session, *s.http, nullptr);
        oursSeconds += seconds(std::chrono::steady_clock::now() - begin);
        const auto sent = s.transport->stop();
        if (outcome != SyncOutcome{}) fail("the idle run counted something");
        if (sent.size() != 3 || sent[0].method != "POST" || sent[1].method != "POST" || sent[2].method != "GET")
            fail("the idle run sent more than two reports and the listing");

        begin = std::chrono::steady_clock::now();
        idleRunReads(store);
        bareSeconds += seconds(std::chrono::steady_clock::now() - begin);
        ++round;
    }
    state.counters["time_ratio"] = oursSeconds / bareSeconds;
    state.counters["ours_s"] = oursSeconds / round;
    state.counters["bare_s"] = bareSeconds / round;
}
BENCHMARK(BM_IdleSyncRunOver10000FinishedCaptures)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
