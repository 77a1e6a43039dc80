/*
 * Each pass of handOff compares the stored captures with the jobs the transport already carries
 * and starts the uploads that are still due. A job's description is the only link between passes:
 * it is given to the transport with the upload and parsed back from the in-flight set later.
 * Captures whose jobs have gone stale have them cancelled and started again, with a restart mark
 * kept in the capture store. Settings sit behind one lock and are copied out before use, so
 * callbacks run without it.
 */
#include "ZorurAza/CaptureHandoff/CaptureHandoff.h"

#include "Platform/Log/BestEffort.h"
#include "ZorurAza/Capture/CaptureRowDecoder.h"
#include "ZorurAza/Network/SupabaseHTTP.h"
#include "ZorurAza/ServerNotes/ServerNotes.h"
#include "ZorurAza/ServerNotes/ServerNotesSupport.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace ZorurAza {

namespace {

constexpr const char* restartPrefix = "handoff_restart:";
constexpr const char* upsertMetaSQL =
    "insert into capture_meta (key, value) values (?, ?) on conflict (key) do update set value = excluded.value";

// A double's shortest decimal text, always with a fraction or an exponent,
// so the mark reads back as the same time.
std::string decimalText(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc{} ? end : buffer);
    // A whole number prints bare, so 5 becomes "5.0"; 1e+22 already has its exponent and stays.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::optional<double> finiteNumber(const std::string& text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so "12x" would pass as 12 without the
    // end check. It also accepts "inf" and "nan", hence the finiteness check.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::string describe(const std::exception& error) { return error.what(); }

}  // namespace

CaptureHandoff::CaptureHandoff(CaptureStore& captures, ServerNotes& notes, const SupabaseHTTP& http,
                               std::shared_ptr<HandoffTransport> transport, std::filesystem::path staging)
    : captures_(captures),
      notes_(notes),
      endpoint_(http.endpoint()),
      transport_(std::move(transport)),
      staging_(std::move(staging)),
      now_([] { return std::chrono::system_clock::now(); }) {
    // The member is checked because the parameter has already been moved from.
    if (!transport_) throw std::invalid_argument("the hand-off needs a transport");
}

CaptureHandoff::Log CaptureHandoff::log() const {
    std::lock_guard lock(settingsLock_);
    return log_;
}

void CaptureHandoff::setLog(Log log) {
    std::lock_guard lock(settingsLock_);
    log_ = std::move(log);
}

std::int64_t CaptureHandoff::partBytes() const {
    std::lock_guard lock(settingsLock_);
    return partBytes_;
}

void CaptureHandoff::setPartBytes(std::int64_t bytes) {
    if (bytes <= 0) throw std::invalid_argument("a part size must be a positive number of bytes");
    std::lock_guard lock(settingsLock_);
    partBytes_ = bytes;
}

CaptureHandoff::Clock CaptureHandoff::now() const {
    std::lock_guard lock(settingsLock_);
    return now_;
}

void CaptureHandoff::setNow(Clock now) {
    if (!now) throw std::invalid_argument("the hand-off needs a clock");
    std::lock_guard lock(settingsLock_);
    now_ = std::move(now);
}

void CaptureHandoff::emit(const std::string& event, const nlohmann::json& fields) const {
    // Called outside the settings lock: the callback may read the settings.
    if (const Log callback = log()) callback(event, fields);
}

// now() returns a copy of the clock, and the copy is called after the lock is released, so a clock
// may use the settings too.
CaptureTime CaptureHandoff::currentTime() const { return now()(); }

// A missing, unreadable or malformed mark all give none, the same as a capture that was never
// restarted.
std::optional<CaptureTime> CaptureHandoff::restartMark(const std::string& captureID) {
    std::optional<std::string> text;
    try {
        text = captures_.meta(restartPrefix + captureID);
    } catch (const std::exception&) {
        Platform::logFailure("hand-off: restart mark of " + captureID, std::current_exception());
        return std::nullopt;
    }
    if (!text) return std::nullopt;
    const auto seconds = finiteNumber(*text);
    if (!seconds) return std::nullopt;
    return captureTimeFromSeconds(*seconds);
}

void CaptureHandoff::writeRestartMark(const std::string& captureID, CaptureTime at) {
    Platform::bestEffort("hand-off: restart mark of " + captureID, [&] {
        captures_.db()->run(upsertMetaSQL, {restartPrefix + captureID, decimalText(secondsSince1970(at))});
    });
}

CaptureHandoff::Report CaptureHandoff::handOff(const std::string& token) {
    // One snapshot serves the whole pass; jobs started or cancelled below do not change it.
    const std::set<std::string> inFlight = transport_->inFlight();
    // The captures with a job in flight: only their staleness matters.
    std::set<std::string> carrying;
    for (const std::string& description : inFlight)
        if (const auto job = Job::parse(description)) carrying.insert(job->capture);
    // The capture folders of the staging area, read once for the sweep.
    std::set<std::string> stagedFolders;
    Platform::bestEffort("hand-off: listing " + staging_.string(), [&] {
        // With an error code, a staging folder that does not exist gives an empty walk instead of
        // an exception.
        std::error_code missing;
        for (const auto& entry : std::filesystem::directory_iterator(staging_, missing))
            stagedFolders.insert(entry.path().filename().string());
    });
    std::vector<CaptureRecord> records;
    try {
        records = captures_.all();
    } catch (const std::exception&) {
        Platform::logFailure("hand-off: reading the captures", std::current_exception());
    }

    std::int64_t started = 0;
    for (const CaptureRecord& record : records) {
        // This updates only the row. The record in hand keeps its old flag for the rest of this
        // pass.
        if (record.noteCreated && !record.noteFilled && record.rawTranscript &&
            ServerNotesSupport::isBlank(record.rawTranscript)) {
            // Nothing will ever fill it: the note is as full as it gets.
            Platform::bestEffort("hand-off: blank transcript of " + record.id, [&] {
                captures_.db()->run("update capture set note_filled = 1 where id = ?", {record.id});
            });
        }
        const CaptureTime now = currentTime();
        const bool carried = carrying.contains(record.id);
        // The mark is read only for a capture with a job in flight, which spares a query for the
        // others.
        const bool stale = carried && isStale(record, now, restartMark(record.id)).stale;

        std::vector<Kind> jobs;
        try {
            if (stale) {
                // The stale capture's own jobs are removed from the copy, so jobsFor chooses as if
                // none of them were running. Jobs of other captures stay in it.
                std::set<std::string> considered = inFlight;
                std::erase_if(considered, [&](const std::string& description) {
                    const auto job = Job::parse(description);
                    return job && job->capture == record.id;
                });
                jobs = jobsFor(record, considered);
            } else {
                jobs = jobsFor(record, inFlight);
            }
        } catch (const std::exception& error) {
            emit("handoff_failed", {{"capture", record.id}, {"error", describe(error)}});
            continue;
        }

        // If the listing failed, the set is empty or partial and the unlisted captures simply go
        // without a sweep this time.
        if (stagedFolders.contains(record.id)) sweep(record, jobs, inFlight);

        if (stale) {
            std::vector<Kind> toCancel;
            // Only jobs that are both due again and really in flight are cancelled. This must come
            // before the uploads below, which reuse the same descriptions: a later cancel would
            // hit the new job.
            for (const Kind& kind : jobs)
                if (inFlight.contains(Job{record.id, kind}.description())) toCancel.push_back(kind);
            if (!toCancel.empty()) {
                nlohmann::json kinds = nlohmann::json::array();
                for (const Kind& kind : toCancel) {
                    transport_->cancel(Job{record.id, kind}.description());
                    kinds.push_back(kind.text());
                }
                // The mark holds the time of this restart, and the next pass hands it to isStale
                // along with the record.
                writeRestartMark(record.id, now);
                emit("handoff_stale", {{"capture", record.id}, {"kinds", kinds}});
            }
        }

        for (const Kind& kind : jobs) {
            Prepared prepared;
            try {
                prepared = perform(record, kind, token);
            } catch (const std::exception& error) {
                // A kind that cannot be prepared is reported and skipped, so the capture's other
                // kinds and the later captures still get their turn.
                emit("handoff_failed", {{"capture", record.id}, {"kind", kind.text()}, {"error", describe(error)}});
                continue;
            }
            transport_->upload(prepared.request, prepared.file, Job{record.id, kind}.description());
            ++started;
        }
    }

    // Counts the snapshot from the start of the pass, so new jobs are left out and cancelled ones
    // included: with three in flight and one of them restarted, the report says 1 started and 3 in
    // flight.
    const auto inFlightCount = static_cast<std::int64_t>(inFlight.size());
    if (started > 0) emit("handoff", {{"started", started}, {"in_flight", inFlightCount}});
    return Report{started, inFlightCount};
}

}  // namespace ZorurAza
