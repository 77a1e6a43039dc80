// The crash matrix's checker catches what it is there to catch: each fault
// planted in a sound helper folder makes it speak, and the folder as made
// passes.

#include "Checker/CrashChecker.h"
#include "Platform/Files/UniqueFd.h"
#include "ZorurAza/Capture/CaptureStore.h"
#include "ZorurAza/Recording/PCM.h"
#include "tests/Support/TemporaryFolder.h"
#include "tests/Support/WavFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>
#include <functional>

namespace TestSupport {
namespace {

namespace fs = std::filesystem;

// The ids double as file names and are pasted between quotes into raw SQL, so they must hold no
// quote. `recorded` and `transcribed` get rows and files in the sound folder; `discarded` appears
// there only in the journal.
const std::string recorded = "0c1d2e3f-0000-4000-8000-00000000000a";
const std::string transcribed = "0c1d2e3f-0000-4000-8000-00000000000b";
const std::string discarded = "0c1d2e3f-0000-4000-8000-00000000000c";

// 16000 Hz is 16 samples per millisecond, so tone(1000) gives 16000 samples, or 32000 bytes. The
// pattern depends only on the index, so a shorter tone equals the start of a longer one.
std::vector<std::int16_t> tone(std::int64_t ms) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(ms * 16));
    // The arithmetic is unsigned: at i = 0 the subtraction wraps, and the cast to 16 bits brings
    // it back to -1000. Values run from -1000 to 999.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>((i * 37) % 2000 - 1000);
    return samples;
}

// What a helper leaves when all went well: a stopped capture with its
// speech copy, a transcribed one the core keeps (its answer kept), a
// discarded one gone, a typed note in the core's hands (its create logged)
// and one still in its file.
void makeSoundFolder(const fs::path& state) {
    const auto support = state / "Notes Helper";
    auto store =
        ZorurAza::CaptureStore(ZorurAza::CaptureStore::openDatabase(support / "store.sqlite"), support / "Audio");
    const auto now = std::chrono::system_clock::now();
    // Each recording's tone length and the duration given to closeRecording must agree, 20000 ms
    // here and 1000 ms below, or the folder would not pass as sound.
    store.insertRecording(recorded, recorded + ".wav", now, std::nullopt, std::nullopt);
    writeWav(support / "Audio" / (recorded + ".wav"), tone(20000));
    store.closeRecording(recorded, 20000, ZorurAza::CaptureStore::RecordingEnd::stopped, 1000);
    // Only this capture gets a speech copy. The torn and wrong copy faults need the file to exist,
    // while the fault of a copy beside a transcribed capture needs that one to have none.
    store.writeSpeechCopy(recorded, 3000);
    store.insertRecording(transcribed, transcribed + ".wav", now, std::nullopt, std::nullopt);
    writeWav(support / "Audio" / (transcribed + ".wav"), tone(1000));
    store.closeRecording(transcribed, 1000, ZorurAza::CaptureStore::RecordingEnd::stopped, std::nullopt);
    store.markTranscribed(transcribed, "please buy milk", "speech", std::nullopt);
    // The note takes the capture's own id. The core's capture row written further down names the
    // same pair, so store and core agree on the answer.
    store.attachNote(transcribed, transcribed, "org");
    store.markServerWritten(transcribed);

    fs::create_directories(support / "Typed");
    // The stream is a temporary, closed at the end of the statement, so the whole text is in the
    // file before anything reads or copies it.
    std::ofstream(support / "Typed" / "9a000000-0000-4000-8000-000000000001.json")
        << R"({"id":"9a000000-0000-4000-8000-000000000001","body":"waiting"})";
    std::ofstream(state / "core.log")
        << R"(7 {"op":"create","note":"9a000000-0000-4000-8000-000000000002","body":"handed"})"
        << "\n";
    ZorurAza::Database core((support / "tavo-helper-core.sqlite").string());
    core.run("create table note (id text primary key, org text, body text)");
    core.run("insert into note (id, body) values ('9a000000-0000-4000-8000-000000000002', 'handed')");
    core.run("create table capture (id text primary key, note text)");
    core.run("insert into capture (id, note) values ('" + transcribed + "', '" + transcribed + "')");
    // The order of the kept lines matters: "waiting" was kept before "handed", yet only "handed"
    // is in the core's log. That is sound while "waiting" still has its file, and it is what the
    // order fault builds on.
    std::ofstream(state / "journal.txt") << "started " << recorded << "\nstarted " << transcribed << "\nstarted "
                                         << discarded << "\ndiscarded " << discarded << "\nkept waiting\nkept handed\n";
}

// Goes to the store's tables with plain SQL instead of through CaptureStore, so a test can plant
// any row it needs. The connection is a temporary that lasts for this one statement.
void run(const fs::path& state, const std::string& sql) {
    ZorurAza::Database((state / "Notes Helper" / "store.sqlite").string()).run(sql);
}

TEST(CrashChecker, PassesASoundFolderAndNamesEachPlantedFault) {
    TemporaryFolder folder("crash-checker");
    const auto sound = folder / "sound";
    makeSoundFolder(sound);
    // The baseline for every fault below: if the untouched folder already drew a complaint,
    // finding one after planting would prove little.
    EXPECT_EQ(crashProblems(sound), std::vector<std::string>{});

    const auto audio = [](const fs::path& state) { return state / "Notes Helper" / "Audio"; };
    struct Fault {
        const char* name;
        std::function<void(const fs::path&)> plant;
        // Part of the expected problem, matched as a substring, so ids and paths around it need
        // not be spelled out.
        const char* said;
    };
    const std::vector<Fault> faults{
        {"a broken header",
         [&](const fs::path& state) {
             std::fstream file(audio(state) / (transcribed + ".wav"), std::ios::in | std::ios::out | std::ios::binary);
             // Opening for both reading and writing keeps the file's contents. Byte 22 of a WAV
             // header is the low byte of the channel count, so a single byte turns mono into
             // stereo and leaves the 32000 data bytes alone.
             file.seekp(22);
             file.put(2);  // two channels
         },
         "does not match its 32000 bytes of 16000 Hz mono 16-bit data"},
        {"a deleted row",
         [&](const fs::path& state) { run(state, "delete from capture where id = '" + transcribed + "'"); },
         "was recorded but its row is lost"},
        {"a torn speech copy",
         [&](const fs::path& state) {
             const auto copy = audio(state) / "speech" / (recorded + ".wav");
             // Cutting the file leaves its header stating the old length, so the repair has to
             // come after the cut: the fault meant here is a short copy, not a header at odds with
             // its data.
             fs::resize_file(copy, fs::file_size(copy) / 2);
             ZorurAza::PCM::repair(copy);
         },
         "has a speech copy that is not the whole copy of its recording"},
        {"a copy of the wrong recording",
         [&](const fs::path& state) {
             // A well-formed file whose samples are just the first second of the right
             // recording's, since both tones start alike. It has to overwrite the copy already
             // there.
             fs::copy_file(audio(state) / (transcribed + ".wav"), audio(state) / "speech" / (recorded + ".wav"),
                           fs::copy_options::overwrite_existing);
         },
         "not the whole copy"},
        {"a copy left beside a transcribed capture",
         [&](const fs::path& state) {
             // Without an overwrite option copy_file throws if the target exists, so this relies
             // on the sound folder having no copy for this capture.
             fs::copy_file(audio(state) / (transcribed + ".wav"), audio(state) / "speech" / (transcribed + ".wav"));
         },
         "is transcribed but keeps its speech copy"},
        {"a recording cut mid-sample",
         [&](const fs::path& state) {
             // One byte more makes 640001 data bytes, an odd number, which 16-bit samples cannot
             // fill.
             std::ofstream(audio(state) / (recorded + ".wav"), std::ios::app | std::ios::binary).put(1);
         },
         "half a sample at its end"},
        {"a row with the wrong duration",
         [&](const fs::path& state) { run(state, "update capture set duration_ms = 999"); },
         "states a duration its recording does not have"},
        {"a row left recording",
         [&](const fs::path& state) {
             run(state, "update capture set state = 'recording' where id = '" + recorded + "'");
         },
         "is left \"recording\" after the launch"},
        {"a discarded capture back",
         [&](const fs::path& state) {
             // The row states 0 ms and the file written next holds no samples, so the two agree
             // with each other and it is the journal's "discarded" line they contradict.
             run(state, "insert into capture (id, state, audio_file, started_at, duration_ms) values ('" + discarded +
                            "', 'recorded', '" + discarded + ".wav', 0, 0)");
             writeWav(audio(state) / (discarded + ".wav"), {});
         },
         "was discarded but its row is back"},
        {"a discard cut short half done",
         [&](const fs::path& state) {
             // The capture's row and its 1000 ms recording stay as they are; the journal now says
             // a discard began when it had 1500 ms, hence "1000 of its 1500 ms".
             std::ofstream(state / "journal.txt", std::ios::app) << "discarding " << transcribed << " 1500\n";
         },
         "is back from a discard cut short with 1000 of its 1500 ms"},
        {"a recording no row names",
         [&](const fs::path& state) { writeWav(audio(state) / "0c1d2e3f-0000-4000-8000-0000000000ff.wav", tone(10)); },
         "no capture names Audio/0c1d2e3f-0000-4000-8000-0000000000ff.wav"},
        {"a temporary file",
         [&](const fs::path& state) { std::ofstream(audio(state) / "speech" / ("." + recorded + ".wav.Ab3xZ9")); },
         "a temporary file is left behind: Audio/speech/."},
        {"a typed note lost",
         [&](const fs::path& state) {
             fs::remove(state / "Notes Helper" / "Typed" / "9a000000-0000-4000-8000-000000000001.json");
         },
         "typed note \"waiting\" is lost"},
        {"a typed note handed under a second id",
         [&](const fs::path& state) {
             // The same body under a new id, though the journal kept "handed" once. Only the log
             // changes, not the core's note table.
             std::ofstream(state / "core.log", std::ios::app)
                 << R"(8 {"op":"create","note":"9a000000-0000-4000-8000-000000000003","body":"handed"})"
                 << "\n";
         },
         "typed note \"handed\" became 2 notes"},
        {"typed notes handed in another order than kept",
         [&](const fs::path& state) {
             // "waiting" is now logged after "handed", the reverse of the journal's order. It
             // keeps the id its file carries, so this is not a second note.
             std::ofstream(state / "core.log", std::ios::app)
                 << R"(8 {"op":"create","note":"9a000000-0000-4000-8000-000000000001","body":"waiting"})"
                 << "\n";
         },
         "typed notes reached the core in another order than they were kept"},
        {"a capture handed twice with different content",
         [&](const fs::path& state) {
             // The sound log has no capture entry, so both have to be planted: one id, first with
             // 1000 ms and then with 900 ms.
             std::ofstream(state / "core.log", std::ios::app)
                 << R"(8 {"op":"capture","capture":")" << transcribed << R"(","durationMs":1000,"attempts":0})"
                 << "\n9 {\"op\":\"capture\",\"capture\":\"" << transcribed << R"(","durationMs":900,"attempts":1})"
                 << "\n";
         },
         "the core got capture "},
        {"a handed capture whose answer was never kept",
         [&](const fs::path& state) {
             // Clears the answer in the store alone; the core's capture table still lists the
             // capture.
             run(state, "update capture set note_id = null, server_written = 0 where id = '" + transcribed + "'");
         },
         "was handed over but its row does not keep the core's answer"},
    };
    for (const auto& fault : faults) {
        const auto state = folder / "planted";
        // Every fault starts from a fresh copy, so none builds on the one before. The old folder
        // must go first, as fs::copy reports an error for files that already exist; removing a
        // missing folder on the first pass is harmless.
        fs::remove_all(state);
        fs::copy(sound, state, fs::copy_options::recursive);
        fault.plant(state);
        const auto problems = crashProblems(state);
        // One fault may draw several problems, so it is enough that one of them holds the expected
        // text. On failure the whole list is printed.
        EXPECT_TRUE(
            std::any_of(problems.begin(), problems.end(),
                        [&](const std::string& problem) { return problem.find(fault.said) != std::string::npos; }))
            << fault.name << ": " << ::testing::PrintToString(problems);
    }
}

// A capture started and not yet stopped whose row is gone after the
// relaunch: forgiven only where the power loss found no sample of its
// recording on disk, never after a kill.
TEST(CrashChecker, ARowLostAtAPowerLossIsForgivenOnlyWithoutSoundOnDisk) {
    TemporaryFolder folder("crash-checker");
    const auto sound = folder / "sound";
    makeSoundFolder(sound);
    // This id has no row and no file in the sound folder; the line added to the journal below is
    // all that tells of it.
    const std::string cut = "0c1d2e3f-0000-4000-8000-00000000000d";
    // A header alone is 44 bytes, so 44 means no samples. 304044 leaves 304000 bytes, or 9.5 s,
    // and 16044 leaves half a second, which still counts as sound even though it is no longer than
    // the 500 ms tail allowed.
    const struct {
        const char* name;
        std::string journal;
        bool forgiven;
    } cases[] = {
        {"no file left", "power lost\non disk store.sqlite 8192\n", true},
        {"only a header left", "power lost\non disk Audio/" + cut + ".wav 44\n", true},
        {"sound left", "power lost\non disk Audio/" + cut + ".wav 304044\n", false},
        {"sound left at the earlier of two losses",
         "power lost\non disk Audio/" + cut + ".wav 16044\npower lost\non disk store.sqlite 8192\n", false},
        {"another recording's sound left", "power lost\non disk Audio/" + recorded + ".wav 640044\n", true},
        {"a kill", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto state = folder / "planted";
        fs::remove_all(state);
        fs::copy(sound, state, fs::copy_options::recursive);
        std::ofstream(state / "journal.txt", std::ios::app) << "started " << cut << "\n" << c.journal;
        // An empty journal text stands for the kill, which allows no lost tail; the power losses
        // allow 500 ms.
        const auto problems = crashProblems(state, c.journal.empty() ? 0 : 500);
        // The remark about sound on disk belongs only to a power loss that is not forgiven; after
        // a kill the plain message is expected.
        const std::vector<std::string> lost{
            "capture " + cut + " was recorded but its row is lost" +
            (c.forgiven || c.journal.empty() ? "" : " though its recording held sound on disk")};
        // Compares the full list, unlike the substring search above, so an extra problem fails the
        // case too.
        EXPECT_EQ(problems, c.forgiven ? std::vector<std::string>{} : lost);
    }
}

}  // namespace
}  // namespace TestSupport
