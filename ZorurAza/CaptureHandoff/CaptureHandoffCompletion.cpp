// What a finished background task does to the capture store and the staging
// area.
#include "ZorurAza/CaptureHandoff/CaptureHandoff.h"

#include "Platform/Files/WholeFile.h"
#include "Platform/Log/BestEffort.h"
#include "Platform/Unicode/UnicodeText.h"
#include "ZorurAza/Network/HTTPResponse.h"
#include "ZorurAza/ServerNotes/CaptureUpload.h"
#include "ZorurAza/ServerNotes/ServerNotes.h"

#include <nlohmann/json.hpp>

#include <climits>

namespace ZorurAza {

namespace {

// Splits the kinds by where their request goes: these post a JSON body to the capture endpoint,
// the rest send sealed bytes to storage. The split decides how complete() judges an answer and
// whether a refusal reaches applyRefused().
bool isEndpointJob(HandoffJobs::Kind::Case kind) {
    using Case = HandoffJobs::Kind::Case;
    return kind == Case::admit || kind == Case::aside || kind == Case::create || kind == Case::fill;
}

// Out-of-range values become 0, the same as no status at all. A plain cast to a 32-bit int would
// turn 4294967496 into 200 and make a failure look like success.
int httpStatus(std::int64_t status) { return status < INT_MIN || status > INT_MAX ? 0 : static_cast<int>(status); }

// remove_all takes a file or a whole folder and counts a missing path as success, so a completion
// that arrives twice can remove the same staged path again.
void removeQuietly(const std::filesystem::path& path) {
    Platform::bestEffort("hand-off: removing " + path.string(), [&] { std::filesystem::remove_all(path); });
}

// A staged body holds at most a sealed transcript: hours of speech are a few
// megabytes.
constexpr std::size_t largestStagedBody = 64 << 20;

// The JSON object in `file`; none when it cannot be read or is no object.
std::optional<nlohmann::json> stagedObject(const std::filesystem::path& file) {
    const auto text = Platform::readWholeFile(file, Platform::FollowLinks::no, largestStagedBody);
    if (!text) return std::nullopt;
    // With exceptions switched off, malformed text parses to a discarded value, which is no object
    // and so ends as none.
    auto object = nlohmann::json::parse(*text, nullptr, false);
    if (!object.is_object()) return std::nullopt;
    return object;
}

// Only a JSON true counts: a missing field, 1 or "true" reads as not applied, which leaves the
// fill owed.
bool answerApplied(const Platform::Bytes& body) {
    const auto object = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (!object.is_object()) return false;
    const auto applied = object.find("applied");
    return applied != object.end() && applied->is_boolean() && applied->get<bool>();
}

}  // namespace

void CaptureHandoff::complete(const std::string& description, std::optional<std::int64_t> status,
                              const Platform::Bytes& body, std::exception_ptr error) {
    const auto job = Job::parse(description);
    if (!job) return;
    const std::int64_t code = status.value_or(0);
    const HTTPResponse answer{httpStatus(code), body};

    bool ok = false;
    std::optional<Aside> verdict;
    // A transport error outweighs any status that came with it, so even a 200 is then not a
    // success.
    if (error) {
        ok = false;
    } else if (job->kind.value == Kind::Case::aside) {
        // Success here means that a verdict could be read from the answer; the status code is not
        // compared separately.
        verdict = ServerNotes::asideVerdict(answer);
        ok = verdict.has_value();
    } else if (isEndpointJob(job->kind.value)) {
        ok = code == 200;
    } else {
        // A duplicate means the object is already stored, as after a repeated upload, so the job
        // counts as delivered and its staged file can go.
        ok = code == 200 || CaptureUpload::isDuplicateUpload(answer);
    }

    nlohmann::json fields = {{"capture", job->capture}, {"kind", job->kind.text()}, {"status", code}, {"ok", ok}};
    if (error) {
        fields["error"] = Platform::describe(error);
    } else if (!ok) {
        // The first 200 characters, not bytes, so the cut leaves valid text.
        fields["error"] = std::string(Platform::prefixScalars(HTTPResponse::lossyText(body), 200));
    }
    emit("handoff_done", fields);

    try {
        // A failed storage upload takes neither branch: its staged file stays, and jobsFor() finds
        // it still owed.
        if (ok) {
            applyDone(*job, verdict, body);
        } else if (isEndpointJob(job->kind.value)) {
            applyRefused(*job, code, body, error != nullptr);
        }
    } catch (const std::exception& failure) {
        emit("handoff_failed",
             {{"capture", job->capture}, {"kind", job->kind.text()}, {"error", std::string(failure.what())}});
    }
}

// Store flags are written before staged files are removed. After a crash in between, sweep() can
// clear the leftovers; with the reverse order, a missing transit folder and an unset flag would
// make stageTransit() seal the recording again.
void CaptureHandoff::applyDone(const Job& job, std::optional<Aside> verdict, const Platform::Bytes& body) {
    const std::filesystem::path staged = folder(job.capture);
    auto& db = *captures_.db();
    const auto setFlag = [&](const char* sql) { db.run(sql, {job.capture}); };
    switch (job.kind.value) {
        case Kind::Case::transit:
        case Kind::Case::transitPart:
            // The missing file is itself the record of delivery: jobsFor() skips plan kinds
            // without a file and owes the admit once none is left.
            removeQuietly(staged / "transit" / job.kind.text());
            break;
        case Kind::Case::admit:
            setFlag("update capture set audio_uploaded = 1 where id = ?");
            removeQuietly(staged / "transit");
            removeQuietly(staged / "admit.json");
            break;
        case Kind::Case::aside:
            notes_.recordAside(job.capture, verdict.value_or(Aside::note));
            removeQuietly(staged / "aside.json");
            break;
        case Kind::Case::create: {
            // The staged body must be read before it is removed, as it alone tells here whether
            // the create carried a transcript. If it did but the answer lacks a true "applied",
            // only note_created is set and a fill follows.
            const auto sent = stagedObject(staged / "create.json");
            const bool tookTranscript = sent && sent->contains("sealed_transcript") && answerApplied(body);
            // One transaction: a crash between the flags would leave a note
            // that holds its transcript owing a fill, or never written.
            db.transaction([&] {
                setFlag("update capture set note_created = 1 where id = ?");
                if (!tookTranscript) return;
                setFlag("update capture set note_filled = 1 where id = ?");
                setFlag("update capture set server_written = 1 where id = ?");
            });
            removeQuietly(staged / "create.json");
            break;
        }
        case Kind::Case::fill:
            db.transaction([&] {
                setFlag("update capture set note_filled = 1 where id = ?");
                setFlag("update capture set server_written = 1 where id = ?");
            });
            removeQuietly(staged / "fill.json");
            break;
        case Kind::Case::audio:
            setFlag("update capture set audio_uploaded = 1 where id = ?");
            break;
        case Kind::Case::manifest:
            setFlag("update capture set audio_uploaded = 1 where id = ?");
            removeQuietly(staged / "parts");
            break;
        case Kind::Case::part:
            break;
    }
}

void CaptureHandoff::applyRefused(const Job& job, std::int64_t status, const Platform::Bytes& body,
                                  bool transportFailed) {
    // Zero stands for no usable answer, so only a real status is recorded as a refusal.
    if (status > 0) captures_.recordQueueRefusal(httpStatus(status), currentTime());
    if (transportFailed) return;
    const ConflictReason reason = ServerNotes::conflictReason(HTTPResponse{httpStatus(status), body});
    if (reason == ConflictReason::none) return;

    // The capture id stands in for the note id when the record cannot be read; isEligible()
    // demands that the two be equal anyway.
    std::string note = job.capture;
    try {
        if (const auto record = captures_.capture(job.capture); record && record->noteID) note = *record->noteID;
    } catch (const std::exception&) {
        Platform::logFailure("hand-off: reading " + job.capture, std::current_exception());
    }
    // A rekey conflict drops just the key; every other conflict also marks the note private, which
    // ends its eligibility.
    notes_.forgetTransitKey(
        reason == ConflictReason::rekey ? ServerNotes::Forget::keyOnly : ServerNotes::Forget::keyAndMarkPrivate,
        job.capture, note);
    const std::filesystem::path staged = folder(job.capture);
    // These files were sealed under the key just forgotten. Without them and their plan,
    // stageTransit() starts afresh with the next key.
    removeQuietly(staged / "transit");
    removeQuietly(staged / (job.kind.text() + ".json"));
}

}  // namespace ZorurAza
