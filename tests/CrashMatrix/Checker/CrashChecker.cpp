/*
 * Judges the state folder that crashes and a relaunch leave behind, and returns one sentence for
 * each broken promise; an empty list means every check passed. The journal tells what was done
 * before the crashes, the store tells what the helper remembers, and the core's log and database
 * tell what was handed over. Checker reads the store's rows first and then compares these sources
 * with one another and with the files on disk. The checks gather problems instead of stopping at
 * the first, so one run shows them all.
 */
#include "CrashChecker.h"

#include "ZorurAza/Recording/PCM.h"
#include "ZorurAza/Recording/VoiceTiming.h"
#include "ZorurAza/Storage/Database.h"
#include "tavo_helper/Model/TypedNote.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>

namespace TestSupport {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using ZorurAza::PCM;

// A file that cannot be opened gives an empty string, which wavData() then reports as shorter than
// a header.
std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a little-endian number of up to four bytes: 80 3E in hex gives 0x3E80, which is 16000. It
// checks no bounds, so the caller makes sure the bytes are there, as wavData() does with its
// length test.
std::uint32_t little(const std::string& bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + i])) << (8 * i);
    return value;
}

// The sample bytes of a recording whose header states exactly what follows
// it; none (with the reason in `why`) otherwise.
std::optional<std::string> wavData(const fs::path& file, std::string& why) {
    const std::string bytes = readAll(file);
    if (bytes.size() < static_cast<std::size_t>(PCM::headerBytes)) {
        why = "shorter than a header";
        return std::nullopt;
    }
    const std::size_t data = bytes.size() - PCM::headerBytes;
    // The header is built from the length the file really has, so one comparison covers both the
    // format and the stated size. A header that was not updated after the last samples fails here.
    const auto expected = PCM::header(static_cast<std::uint32_t>(data));
    // A 16-bit sample takes two bytes, so an odd length means a write was cut in the middle of
    // one.
    if (data % 2 != 0) {
        why = "half a sample at its end";
    } else if (bytes.compare(0, expected.size(), reinterpret_cast<const char*>(expected.data()), expected.size()) !=
               0) {
        why = "header (" + std::to_string(little(bytes, 24, 4)) + " Hz, " + std::to_string(little(bytes, 22, 2)) +
              " channels, " + std::to_string(little(bytes, 34, 2)) + " bits, " + std::to_string(little(bytes, 40, 4)) +
              " bytes) does not match its " + std::to_string(data) + " bytes of 16000 Hz mono 16-bit data";
    } else {
        return bytes.substr(PCM::headerBytes);
    }
    return std::nullopt;
}

// What the journal says was done, by capture id, apart from `kept`, which holds the bodies of
// typed notes. `started` and `kept` are vectors because they keep the journal's order, and
// checkTyped() relies on that for the notes.
struct Journal {
    std::vector<std::string> started;
    std::set<std::string> stopped;
    // Begun, with the milliseconds recorded: the row may be gone, or there
    // as if the discard had never begun.
    std::map<std::string, std::int64_t> discarding;
    std::set<std::string> discarded;
    std::vector<std::string> kept;
    // Power losses, and the captures whose recording held a sample on disk
    // when one struck.
    int powerLosses = 0;
    std::set<std::string> soundOnDisk;
};

Journal readJournal(const fs::path& file) {
    Journal journal;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find(' ');
        // On a line without a space, find() gives npos and the whole line becomes the word, with
        // nothing as the rest.
        const auto word = line.substr(0, space);
        const auto rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (word == "started") journal.started.push_back(rest);
        if (word == "stopped") journal.stopped.insert(rest);
        if (word == "discarding") {
            const auto at = rest.find(' ');
            // "discarding a1 1500" records 1500 for a1; a line without a number records -1.
            journal.discarding[rest.substr(0, at)] = at == std::string::npos ? -1 : std::stoll(rest.substr(at + 1));
        }
        if (word == "discarded") journal.discarded.insert(rest);
        if (word == "kept") journal.kept.push_back(rest);
        if (line == "power lost") ++journal.powerLosses;
        if (line.starts_with("on disk Audio/")) {
            // "on disk Audio/<id>.wav <bytes>"
            const auto file = line.substr(std::string_view("on disk Audio/").size());
            // The size follows the last space. Only a file directly in Audio counts, so a copy in
            // Audio/speech does not prove that the recording itself had sound, and neither does a
            // file that is no longer than its header.
            const auto at = file.rfind(' ');
            const fs::path name = file.substr(0, at);
            if (at != std::string::npos && name.extension() == ".wav" && !name.has_parent_path() &&
                std::stoll(file.substr(at + 1)) > PCM::headerBytes)
                journal.soundOnDisk.insert(name.stem().string());
        }
    }
    return journal;
}

// Gives the requests of one kind in the order the core logged them, which the checks of order and
// of first hand-over depend on.
std::vector<Json> coreRequests(const fs::path& log, const std::string& op) {
    std::vector<Json> found;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        // The JSON starts after the line's first space. With no space, npos + 1 wraps to 0 and the
        // whole line is parsed. The last argument turns exceptions off, so a line cut short
        // becomes a discarded value and the object test skips it.
        auto message = Json::parse(line.substr(line.find(' ') + 1), nullptr, false);
        if (message.is_object() && message.value("op", "") == op) found.push_back(std::move(message));
    }
    return found;
}

// One capture as the store holds it. The optional fields keep a null apart from a value, because
// the checks treat a missing duration, transcript or note as a finding of its own.
struct Row {
    std::string state;
    std::string audioFile;
    std::optional<std::int64_t> durationMs;
    std::optional<std::int64_t> speechEndMs;
    std::optional<std::string> transcript;
    bool recovered = false;
    std::optional<std::string> noteID;
    bool serverWritten = false;
};

// Holds the paths, the rows by capture id and the problems found so far. It is meant for one
// run(), since both rows and problems only grow.
class Checker {
public:
    // The later paths are built from the earlier ones, and members are initialised in the order
    // they are declared, so support_, audio_ and speech_ must stay declared in that order.
    Checker(const fs::path& state, std::int64_t lostTailMs)
        : lostTailMs_(lostTailMs),
          state_(state),
          support_(state / "Notes Helper"),
          audio_(support_ / "Audio"),
          speech_(audio_ / "speech") {}

    // readStore() has to come before the checks, which look captures up in rows_. A missing store
    // is a problem only if the journal started a capture; otherwise the rows simply stay empty.
    std::vector<std::string> run() {
        const auto journal = readJournal(state_ / "journal.txt");
        if (fs::exists(support_ / "store.sqlite")) {
            readStore();
        } else if (!journal.started.empty()) {
            say("the store is gone");
        }
        checkRows();
        checkJournal(journal);
        checkFolders();
        checkTyped(journal);
        checkHandedCaptures();
        checkKeptAnswers();
        return problems_;
    }

private:
    void say(std::string problem) { problems_.push_back(std::move(problem)); }

    void readStore() {
        ZorurAza::Database db((support_ / "store.sqlite").string());
        // SQLite answers with the single row "ok" for a sound database and with descriptions of
        // the damage otherwise, so both the count and the text are tested.
        const auto integrity = db.query("pragma integrity_check");
        if (integrity.size() != 1 || ZorurAza::asString(integrity.front(), "integrity_check") != "ok")
            say("the store fails its integrity check");
        for (const auto& row : db.query("select * from capture")) {
            Row read;
            // A null becomes an empty string here, which checkRows() then reports as a wrong state
            // or recording name.
            read.state = ZorurAza::asString(row, "state").value_or("");
            read.audioFile = ZorurAza::asString(row, "audio_file").value_or("");
            read.durationMs = ZorurAza::asInt(row, "duration_ms");
            read.speechEndMs = ZorurAza::asInt(row, "speech_end_ms");
            read.transcript = ZorurAza::asString(row, "raw_transcript");
            read.recovered = ZorurAza::asInt(row, "recovered").value_or(0) != 0;
            read.noteID = ZorurAza::asString(row, "note_id");
            read.serverWritten = ZorurAza::asInt(row, "server_written").value_or(0) == 1;
            rows_[ZorurAza::asString(row, "id").value_or("")] = std::move(read);
        }
    }

    // Holds each row against its recording and its speech copy. A row without a readable recording
    // is left after its own fields are checked, since there is nothing to compare the rest with.
    void checkRows() {
        const auto timing = ZorurAza::VoiceTiming::standard();
        for (const auto& [id, row] : rows_) {
            const std::string name = "capture " + id;
            if (row.state != "recorded" && row.state != "transcribed")
                say(name + " is left \"" + row.state + "\" after the launch");
            if (row.state == "transcribed" && !row.transcript) say(name + " is transcribed without a transcript");
            if (row.audioFile != id + ".wav") say(name + " names the recording \"" + row.audioFile + "\"");
            std::string why;
            const auto recording = audio_ / (id + ".wav");
            if (!fs::exists(recording)) {
                say(name + " has no recording");
                continue;
            }
            const auto data = wavData(recording, why);
            if (!data) continue;  // said by the folder check
            if (!row.durationMs ||
                *row.durationMs != static_cast<std::int64_t>(data->size()) / PCM::bytesPerMillisecond)
                say(name + " states a duration its recording does not have");

            // The speech copy: the recording cut where its end of speech says, whole.
            const auto copy = speech_ / (id + ".wav");
            // A recovered row, or one without a duration, has no cut. It is then due no speech
            // copy, and one found beside it is reported below.
            const auto cut = row.durationMs && !row.recovered
                                 ? timing.transcribeUntilMs(row.speechEndMs, *row.durationMs)
                                 : std::nullopt;
            if (!fs::exists(copy)) {
                // Only a capture still waiting for its transcript needs the copy; once
                // transcribed, it should be gone.
                if (cut && row.state == "recorded") say(name + " is due a speech copy it does not have");
                continue;
            }
            if (row.state == "transcribed") say(name + " is transcribed but keeps its speech copy");
            const auto copied = wavData(copy, why);
            if (!copied) continue;
            // A cut at 1000 ms asks for the first 32000 bytes, or the whole recording if that is
            // shorter. The copy must have exactly that length and the same bytes.
            const auto whole = std::min<std::size_t>(data->size(), cut ? static_cast<std::size_t>(*cut) * 32 : 0);
            if (!cut || copied->size() != whole || data->compare(0, whole, *copied) != 0)
                say(name + " has a speech copy that is not the whole copy of its recording");
        }
    }

    void checkJournal(const Journal& journal) {
        for (const auto& id : journal.started) {
            // A capture whose discard was begun or finished may rightly have no row; the two loops
            // below judge those.
            if (journal.discarding.count(id) || journal.discarded.count(id)) continue;
            // A power loss before the recording's first data sync takes
            // every sample; the relaunch then discards the soundless capture.
            // Once a sample was on disk the row must be too.
            const bool soundMayBeLost = journal.powerLosses > 0 && !journal.soundOnDisk.count(id);
            if (!rows_.count(id) && !soundMayBeLost)
                say("capture " + id + " was recorded but its row is lost" +
                    (journal.soundOnDisk.count(id) ? " though its recording held sound on disk" : ""));
        }
        for (const auto& id : journal.discarded) {
            if (rows_.count(id)) say("capture " + id + " was discarded but its row is back");
        }
        // A discard cut short either happened or left nothing of itself.
        for (const auto& [id, recordedMs] : journal.discarding) {
            const auto row = rows_.find(id);
            const auto kept = row == rows_.end() ? 0 : row->second.durationMs.value_or(-1);
            // With 5000 ms recorded and a lost tail of 1000, a returned row may state 4000 to 5000
            // ms; 3999 or 5001 is reported. A row without a duration counts as -1 and falls below
            // that range. Finished discards are left out, as the loop above has reported them.
            if (row != rows_.end() && !journal.discarded.count(id) &&
                (kept > recordedMs || kept < recordedMs - lostTailMs_))
                say("capture " + id + " is back from a discard cut short with " +
                    std::to_string(row->second.durationMs.value_or(-1)) + " of its " + std::to_string(recordedMs) +
                    " ms");
        }
    }

    // Every file in the audio folders is a recording or a speech copy a row
    // names, with a header that matches its data; nothing temporary stays.
    void checkFolders() {
        for (const auto& folder : {audio_, speech_, support_ / "Typed"}) {
            std::error_code error;
            // With an error code, a folder that does not exist gives the end iterator and not an
            // exception, so it counts as empty.
            for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
                const auto name = it->path().filename().string();
                const auto shown = fs::relative(it->path(), support_).string();
                if (it->is_directory()) continue;
                if (name.front() == '.') {
                    say("a temporary file is left behind: " + shown);
                    continue;
                }
                // In Typed only the leftover temporary files matter here; checkTyped() reads the
                // notes themselves.
                if (folder == support_ / "Typed") continue;
                if (it->path().extension() != ".wav") continue;
                // A recording and its speech copy both carry the capture's id as their stem, so
                // one lookup serves both folders.
                if (!rows_.count(it->path().stem().string())) say("no capture names " + shown);
                std::string why;
                if (!wavData(it->path(), why)) say(shown + ": " + why);
            }
        }
    }

    // Follows each typed note by its body, since the journal knows no ids. The ids come from the
    // files in Typed and from the core's create requests, and a kept body must end up with exactly
    // one. This needs the kept bodies of a run to differ: two notes with the same text would look
    // like one note made twice.
    void checkTyped(const Journal& journal) {
        std::map<std::string, std::set<std::string>> idsOfBody;
        std::error_code error;
        for (fs::directory_iterator it(support_ / "Typed", error), end; !error && it != end; it.increment(error)) {
            if (it->path().extension() != ".json" || it->path().filename().string().front() == '.') continue;
            try {
                const auto note = tavo_helper::TypedNote::read(it->path());
                idsOfBody[note.body].insert(note.id);
            } catch (const tavo_helper::TypedNote::Unreadable& failure) {
                say("typed note " + it->path().filename().string() + " is unreadable: " + failure.what());
            }
        }
        std::map<std::string, std::string> bodyOfCreated;
        std::vector<std::string> firstHanded;
        for (const auto& request : coreRequests(state_ / "core.log", "create")) {
            const std::string id = request.value("note", "");
            const std::string body = request.value("body", "");
            idsOfBody[body].insert(id);
            // Only the first hand-over of a body sets its place, so a request repeated after a
            // crash does not disturb the order.
            if (std::find(firstHanded.begin(), firstHanded.end(), body) == firstHanded.end())
                firstHanded.push_back(body);
            // emplace() leaves an existing entry alone, so each later request is compared with the
            // first body sent under that id.
            const auto [at, fresh] = bodyOfCreated.emplace(id, body);
            if (!fresh && at->second != body) say("the core got note " + id + " twice with different bodies");
        }
        // The notes reach the core in the order they were kept: the date
        // that sets the order must survive a crash like the note itself.
        std::vector<std::string> keptOrder;
        for (const auto& body : journal.kept) {
            if (std::find(firstHanded.begin(), firstHanded.end(), body) != firstHanded.end()) keptOrder.push_back(body);
        }
        // Both lists are now cut down to the bodies that were kept and also handed over, so only
        // the order can differ. With A, B, C kept, handing over A then C passes, while C then A is
        // reported.
        std::erase_if(firstHanded, [&](const std::string& body) {
            return std::find(journal.kept.begin(), journal.kept.end(), body) == journal.kept.end();
        });
        if (firstHanded != keptOrder) say("typed notes reached the core in another order than they were kept");
        const auto inCore = coreNoteBodies();
        for (const auto& body : journal.kept) {
            // A kept note must be found somewhere, either as a file still waiting in Typed or in a
            // request to the core.
            if (!idsOfBody.count(body)) say("typed note \"" + body + "\" is lost");
            if (idsOfBody.count(body) && idsOfBody[body].size() > 1)
                say("typed note \"" + body + "\" became " + std::to_string(idsOfBody[body].size()) + " notes");
        }
        for (const auto& [id, body] : bodyOfCreated) {
            if (!inCore.count(id) || inCore.at(id) != body)
                say("the core does not keep note " + id + " as it was handed");
        }
    }

    // Without a core database the map is empty, so checkTyped() reports every note the log says
    // was created.
    std::map<std::string, std::string> coreNoteBodies() {
        std::map<std::string, std::string> bodies;
        const auto file = support_ / "tavo-helper-core.sqlite";
        if (!fs::exists(file)) return bodies;
        ZorurAza::Database core(file.string());
        for (const auto& row : core.query("select id, body from note"))
            bodies[ZorurAza::asString(row, "id").value_or("")] = ZorurAza::asString(row, "body").value_or("");
        return bodies;
    }

    // One capture, one content: what the core got each time it was handed
    // agrees (a transcript may only be added), and it is one of ours.
    void checkHandedCaptures() {
        // Holds, for each capture, its first request together with the fields that later requests
        // added.
        std::map<std::string, Json> first;
        for (auto request : coreRequests(state_ / "core.log", "capture")) {
            const std::string id = request.value("capture", "");
            if (!rows_.count(id)) say("the core got capture " + id + ", which has no row here");
            // Tries and the request's own number are no content.
            request.erase("attempts");
            request.erase("id");
            auto [at, fresh] = first.emplace(id, request);
            if (fresh) continue;
            auto& seen = at->second;
            // If the first request has no transcript and the second has one, it is taken into
            // `seen`. A third without it borrows it for the comparison and passes; a third with
            // another transcript is reported.
            for (const char* added : {"transcript", "by"}) {
                if (!seen.contains(added) && request.contains(added)) seen[added] = request[added];
                if (seen.contains(added) && !request.contains(added)) request[added] = seen[added];
            }
            if (seen != request) {
                std::string fields;
                for (const auto& [key, value] : request.items()) {
                    if (!seen.contains(key) || seen[key] != value) fields += " " + key;
                }
                // The loop above names new and changed fields; this one names those the later
                // request dropped. Unequal objects differ in at least one key, so `fields` is not
                // empty and substr(1) can take off its leading space.
                for (const auto& [key, value] : seen.items()) {
                    if (!request.contains(key)) fields += " " + key;
                }
                say("the core got capture " + id + " twice with different content (" + fields.substr(1) + ")");
            }
        }
    }

    // Never lost: the launch's update hands again what a crash left between
    // a capture's hand-over and the commit of its answer, so every capture
    // the core keeps has its row name the core's note, written.
    void checkKeptAnswers() {
        const auto file = support_ / "tavo-helper-core.sqlite";
        if (!fs::exists(file)) return;
        ZorurAza::Database core(file.string());
        // A core database that has no capture table yet has kept no captures, and querying the
        // table would fail.
        if (core.query("select name from sqlite_master where type = 'table' and name = 'capture'").empty()) return;
        for (const auto& handed : core.query("select id, note from capture")) {
            const auto id = ZorurAza::asString(handed, "id").value_or("");
            const auto row = rows_.find(id);
            if (row == rows_.end()) continue;  // said by checkHandedCaptures
            // Both parts of the answer must be there: a row that names the core's note but is not
            // marked written is reported, and so is one marked written that names another note or
            // none.
            if (row->second.noteID != ZorurAza::asString(handed, "note") || !row->second.serverWritten)
                say("capture " + id + " was handed over but its row does not keep the core's answer");
        }
    }

    std::int64_t lostTailMs_;
    fs::path state_;
    fs::path support_;
    fs::path audio_;
    fs::path speech_;
    std::map<std::string, Row> rows_;
    std::vector<std::string> problems_;
};

}  // namespace

// `lostTailMs` is how much of a recording's end may be missing when a capture comes back from a
// discard cut short.
std::vector<std::string> crashProblems(const std::filesystem::path& state, std::int64_t lostTailMs) {
    return Checker(state, lostTailMs).run();
}

}  // namespace TestSupport
