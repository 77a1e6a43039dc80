// What one capture owes and how each job's request and body file are made.
#include "ZorurAza/CaptureHandoff/CaptureHandoff.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/WholeFile.h"
#include "Platform/Http/Url.h"
#include "Platform/Log/BestEffort.h"
#include "ZorurAza/Network/WireError.h"
#include "ZorurAza/Seal/Seal.h"
#include "ZorurAza/ServerNotes/AudioParts.h"
#include "ZorurAza/ServerNotes/ObjectPath.h"
#include "ZorurAza/ServerNotes/ServerNotes.h"
#include "ZorurAza/ServerNotes/ServerNotesSupport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>

namespace ZorurAza {

namespace {

constexpr std::chrono::milliseconds requestTimeout{60000};

// The view borrows the bytes, so they must outlive its use.
std::string_view asText(const Platform::Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A plan names a count of parts and a few ids: a few hundred bytes.
constexpr std::size_t largestTransitPlan = 64 << 10;

// The plan staged in `transit`: none when there is no readable file; a file
// that does not decode throws, since its staged parts cannot be named.
std::optional<HandoffJobs::TransitPlan> stagedPlan(const std::filesystem::path& transit) {
    const auto text = Platform::readWholeFile(transit / "plan.json", Platform::FollowLinks::no, largestTransitPlan);
    if (!text) return std::nullopt;
    auto plan = HandoffJobs::TransitPlan::parse(*text);
    if (!plan)
        throw std::runtime_error("the staged transit plan " + (transit / "plan.json").string() + " does not decode");
    return plan;
}

// The parts of `plan` whose files are staged in `transit`, in order: as
// many as the folder holds, whatever count the plan names.
std::vector<HandoffJobs::Kind> stagedParts(const std::filesystem::path& transit, const HandoffJobs::TransitPlan& plan) {
    std::vector<HandoffJobs::Kind> parts;
    std::error_code error;
    // Given an error code, a folder that cannot be opened yields an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(transit, error)) {
        const auto kind = HandoffJobs::Kind::parse(entry.path().filename().string());
        // The file name must agree with the plan's count. For a plan of 3 parts, part 2 of 4 is
        // left out, and so is an index of 0 or 4. A plan without a count matches no file.
        if (kind && kind->value == HandoffJobs::Kind::Case::transitPart && kind->count == plan.parts &&
            kind->index >= 1 && kind->index <= kind->count) {
            parts.push_back(*kind);
        }
    }
    // Directory order is unspecified; sorting by number also puts part 2 before part 10, which
    // sorting by name would not.
    std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    return parts;
}

}  // namespace

std::filesystem::path CaptureHandoff::folder(const std::string& captureID) const {
    // The check has to precede the join, because callers write to and recursively delete paths
    // below the result.
    if (!CaptureStore::isPlainFileName(captureID)) throw CaptureFileNameError(captureID);
    return staging_ / captureID;
}

// Asked by jobsFor() and again by perform(), since the note may be deleted or turn private between
// planning a job and starting it.
bool CaptureHandoff::isEligible(const CaptureRecord& record) {
    if (record.state == CaptureState::recording) return false;
    if (!record.noteID || *record.noteID != record.id) return false;
    if (!record.orgID) return false;
    try {
        // A kept note that cannot be read is logged and does not block the capture; the privacy
        // test below still decides.
        if (const auto kept = captures_.kept(record.id); kept && kept->deleted) return false;
    } catch (const std::exception&) {
        Platform::logFailure("hand-off: kept note of " + record.id, std::current_exception());
    }
    return notes_.privacy(record) == Privacy::standard;
}

// Recording and note are judged separately, so one call can return both a transit part and a
// create. Staging happens here as a side effect, which means that files may be written even when
// every job turns out to be in flight.
std::vector<CaptureHandoff::Kind> CaptureHandoff::jobsFor(const CaptureRecord& record,
                                                          const std::set<std::string>& inFlight) {
    // Uploaded, created and filled (or with nothing to fill it with): no
    // job can be owed, whatever the reads below would say.
    const bool fillable = !ServerNotesSupport::isBlank(record.rawTranscript);
    if (record.audioUploaded && record.noteCreated && (record.noteFilled || !fillable)) return {};
    if (!isEligible(record) || !record.noteID) return {};
    const std::filesystem::path staged = folder(record.id);
    const auto key = captures_.transitKey(*record.noteID);
    // Without a transit key nothing can be sealed or admitted, so the capture owes nothing until
    // one exists.
    if (!key) return {};
    // In-flight jobs are known only by their description, the same text that complete() parses
    // back into a job.
    const auto carried = [&](const Kind& kind) { return inFlight.contains(Job{record.id, kind}.description()); };

    std::vector<Kind> jobs;
    if (!record.audioUploaded) {
        // Holds in-flight parts too, so that the admit waits for them. With parts 1 to 3, where 1
        // is delivered and 2 is in flight, this is {2, 3} and only 3 is started; the admit is owed
        // once both files are gone.
        std::vector<Kind> remaining;
        for (const Kind& kind : stageTransit(record, *key)) {
            // A staged file that is gone was delivered.
            if (std::filesystem::exists(staged / "transit" / kind.text())) remaining.push_back(kind);
        }
        if (!remaining.empty()) {
            std::copy_if(remaining.begin(), remaining.end(), std::back_inserter(jobs),
                         [&](const Kind& kind) { return !carried(kind); });
        } else if (const Kind admit{Kind::Case::admit}; !carried(admit)) {
            jobs.push_back(admit);
        }
    }

    const Kind fill{Kind::Case::fill};
    const Kind create{Kind::Case::create};
    const Kind aside{Kind::Case::aside};
    if (record.noteCreated) {
        // A create still in flight may carry the transcript itself, so no fill is started beside
        // it.
        if (!record.noteFilled && fillable && !carried(fill) && !carried(create)) {
            jobs.push_back(fill);
        }
    } else {
        switch (notes_.noteStep(record, currentTime())) {
            case ServerNotes::NoteStep::ask:
                // An aside candidate is asked about only after its recording is uploaded; until
                // then the note side owes nothing. Other captures are asked about at once.
                if (!carried(aside) && !(!record.audioUploaded && ServerNotes::isAsideCandidate(record))) {
                    jobs.push_back(aside);
                }
                break;
            case ServerNotes::NoteStep::proceed:
                if (!carried(create)) jobs.push_back(create);
                break;
            // Nothing is started in this pass; the next one asks for the step again.
            case ServerNotes::NoteStep::wait:
            case ServerNotes::NoteStep::setAside:
                break;
        }
    }
    return jobs;
}

// Reuses the staged files while their plan names the current key and a plausible count, otherwise
// seals everything again. The returned kinds include parts already delivered, so the caller must
// check which files still exist.
std::vector<CaptureHandoff::Kind> CaptureHandoff::stageTransit(const CaptureRecord& record, const TransitKey& key) {
    const std::filesystem::path transit = folder(record.id) / "transit";
    const std::int64_t size = notes_.audioSize(record);
    const std::int64_t partSize = partBytes();
    // A plan naming more parts than the recording can need is no plan of it.
    const std::int64_t mostParts = AudioParts::partCount(size, partSize);
    // A plan made under another key is passed over, since its files were sealed with that key.
    if (const auto plan = stagedPlan(transit); plan && plan->keyID == key.keyID) {
        if (auto kinds = plan->kinds(mostParts)) return std::move(*kinds);
        // The recording is gone, so its size cannot bound the plan: what is
        // still staged of it can go all the same, and only that is owed.
        if (size == 0) return stagedParts(transit, *plan);
    }
    // Checked before the folder is cleared, so a refusal leaves the staged files as they were.
    if (!record.orgID || !record.noteID) throw Ineligible();
    const std::string& org = *record.orgID;
    const std::string& note = *record.noteID;

    // Parts of an earlier plan must not linger beside the new ones, where a differing key or count
    // would no longer fit.
    Platform::bestEffort("hand-off: clearing " + transit.string(), [&] { std::filesystem::remove_all(transit); });
    Platform::createPrivateFolder(transit);

    const std::filesystem::path recording = captures_.audioURL(record);
    TransitPlan plan{key.keyID, std::nullopt};
    // A recording of exactly the part size still goes whole: with parts of 8388608 bytes, 8388608
    // is one file and 8388609 is split.
    if (partSize < size) {
        const std::int64_t count = AudioParts::partCount(size, partSize);
        // Parts count from 1, and each is sealed under its own label, such as "<id>#2", while a
        // whole recording uses "<id>#audio".
        for (std::int64_t i = 1; i <= count; ++i) {
            // One part in memory at a time, with its sealed copy.
            const Platform::Bytes sealed = Seal::sealTransit(key, org, note, record.id + "#" + std::to_string(i),
                                                             AudioParts::readPart(recording, i, partSize));
            Platform::replaceFileAtomically(transit / Kind::transitPart(i, count).text(), asText(sealed));
        }
        plan.parts = count;
    } else {
        // The size is raised to at least 1 so that an empty recording does not ask for a part of
        // zero bytes.
        const Platform::Bytes sealed = Seal::sealTransit(
            key, org, note, record.id + "#audio", AudioParts::readPart(recording, 1, std::max<std::int64_t>(size, 1)));
        Platform::replaceFileAtomically(transit / Kind{Kind::Case::transit}.text(), asText(sealed));
    }
    // Written last, as the mark that staging is complete. A crash before this line leaves no plan,
    // so the next call clears the folder and starts over instead of taking missing parts for
    // delivered ones.
    Platform::replaceFileAtomically(transit / "plan.json", plan.json());
    // The count was computed from the same size and part size as the bound, so the plan stays
    // within it.
    return *plan.kinds(mostParts);
}

// Carries no body: perform() pairs the request with the staged file whose bytes are to be sent.
Platform::HttpRequest CaptureHandoff::storageRequest(const std::string& objectName, const std::string& token) const {
    const std::string path = ObjectPath::storePath(objectName);
    auto url = Platform::resolveURL(endpoint_.url, path);
    if (!url) throw WireError::shape("bad path " + path);
    Platform::HttpRequest request;
    request.method = "POST";
    request.url = std::move(*url);
    request.timeout = requestTimeout;
    request.headers = {{"apikey", endpoint_.anonKey},
                       {"Authorization", "Bearer " + token},
                       {"Content-Type", "application/octet-stream"}};
    return request;
}

Platform::HttpRequest CaptureHandoff::endpointRequest(const std::string& token) const {
    const std::string address = notes_.captureEndpoint();
    // The address serves as both base and reference, which for an absolute URL gives the same URL
    // back.
    auto url = Platform::resolveURL(address, address);
    if (!url) throw WireError::shape("bad path " + address);
    Platform::HttpRequest request;
    request.method = "POST";
    request.url = std::move(*url);
    request.timeout = requestTimeout;
    request.headers = {
        {"apikey", endpoint_.anonKey}, {"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
    return request;
}

std::filesystem::path CaptureHandoff::stageBody(const CaptureRecord& record, const Kind& kind, nlohmann::json body) {
    const std::filesystem::path staged = folder(record.id);
    // Serialised before anything touches the disk: dump() throws on text that is not valid UTF-8,
    // and then no file or folder is made.
    const std::string text = notes_.withReport(std::move(body)).dump();
    Platform::createPrivateFolder(staged);
    // The name is a contract: applyDone() and applyRefused() remove the body by it, and sweep()
    // parses the kind back out of it.
    const std::filesystem::path file = staged / (kind.text() + ".json");
    Platform::replaceFileAtomically(file, text);
    return file;
}

// Transit kinds only point at files that stageTransit() has already written, so jobsFor() must
// have run before; endpoint kinds write their body here.
CaptureHandoff::Prepared CaptureHandoff::perform(const CaptureRecord& record, const Kind& kind,
                                                 const std::string& token) {
    // Also guarantees that orgID is set, which the dereference below relies on.
    if (!isEligible(record) || !record.noteID) throw Ineligible();
    const std::string& note = *record.noteID;
    const auto key = captures_.transitKey(note);
    if (!key) throw Ineligible();
    const std::string& org = *record.orgID;
    if (!notes_.app()) throw ServerNotes::Refused::noApp();
    const std::filesystem::path staged = folder(record.id);

    const auto transitName = [&] { return ServerNotes::transitObjectName(org, note, record.id, *key); };
    const auto endpointJob = [&](nlohmann::json body) {
        // Built before the body is staged, so a bad address throws without leaving a file behind.
        Platform::HttpRequest request = endpointRequest(token);
        return Prepared{std::move(request), stageBody(record, kind, std::move(body))};
    };
    switch (kind.value) {
        case Kind::Case::transit:
            return {storageRequest(transitName(), token), staged / "transit" / kind.text()};
        case Kind::Case::transitPart:
            return {storageRequest(AudioParts::partName(transitName(), kind.index, kind.count), token),
                    staged / "transit" / kind.text()};
        case Kind::Case::admit: {
            // Null tells of a recording sent whole. The count comes from the staged plan, not from
            // partBytes(), which may have been changed since the files were sealed.
            nlohmann::json parts = nullptr;
            if (const auto plan = stagedPlan(staged / "transit"); plan && plan->parts) parts = *plan->parts;
            return endpointJob({{"op", "audio"},
                                {"capture_id", record.id},
                                {"org", org},
                                {"note_id", note},
                                {"key_id", key->keyID},
                                {"parts", parts}});
        }
        case Kind::Case::aside:
            return endpointJob(ServerNotes::asideBody(record, org, currentTime()));
        case Kind::Case::create:
            return endpointJob(ServerNotes::createBody(record, org, note, notes_.audioPath(record, org), *key));
        case Kind::Case::fill: {
            if (!record.rawTranscript) throw Ineligible();
            return endpointJob({{"op", "fill"},
                                {"capture_id", record.id},
                                {"org", org},
                                {"note_id", note},
                                {"key_id", key->keyID},
                                {"sealed_transcript", Seal::sealTransitTranscript(*key, org, note, record.id + "#fill",
                                                                                  *record.rawTranscript)}});
        }
        // These kinds are not started from here and end in the throw below, though applyDone()
        // still accepts their completions.
        case Kind::Case::audio:
        case Kind::Case::part:
        case Kind::Case::manifest:
            break;
    }
    throw Ineligible();
}

void CaptureHandoff::sweep(const CaptureRecord& record, const std::vector<Kind>& jobs,
                           const std::set<std::string>& inFlight) {
    const std::filesystem::path staged = folder(record.id);
    const auto carried = [&](const Kind& kind) { return inFlight.contains(Job{record.id, kind}.description()); };
    const auto owed = [&](const Kind& kind) { return std::find(jobs.begin(), jobs.end(), kind) != jobs.end(); };
    // Looks through all descriptions instead of the current plan's kinds, because a job in flight
    // may belong to an earlier plan with another part count.
    const auto transitCarried = [&] {
        return std::any_of(inFlight.begin(), inFlight.end(), [&](const std::string& description) {
            const auto job = Job::parse(description);
            return job && job->capture == record.id &&
                   (job->kind.value == Kind::Case::transit || job->kind.value == Kind::Case::transitPart ||
                    job->kind.value == Kind::Case::admit);
        });
    };
    Platform::bestEffort("hand-off: sweeping " + staged.string(), [&] {
        std::error_code missing;
        if (!std::filesystem::is_directory(staged, missing)) return;
        // Collected first and removed afterwards, as deleting entries during the walk leaves it
        // unspecified what the iterator still sees.
        std::vector<std::filesystem::path> leftovers;
        for (const auto& entry : std::filesystem::directory_iterator(staged)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".")) {
                // A body whose writer was cut off before its rename.
                leftovers.push_back(entry.path());
            } else if (name == "transit") {
                // Until the upload is admitted, the folder is the record of which parts were
                // delivered, so it stays even when no job is owed.
                if (record.audioUploaded && !transitCarried()) leftovers.push_back(entry.path());
            } else if (name.ends_with(".json")) {
                // Drops the 5 characters of ".json", so "fill.json" gives "fill". A name that is
                // no kind is left in place.
                const auto kind = Kind::parse(name.substr(0, name.size() - 5));
                if (kind && !owed(*kind) && !carried(*kind)) leftovers.push_back(entry.path());
            }
        }
        for (const auto& path : leftovers)
            std::filesystem::remove_all(path);
        // remove() fails on a folder with entries, hence the test first.
        if (std::filesystem::is_empty(staged)) std::filesystem::remove(staged);
    });
}

}  // namespace ZorurAza
