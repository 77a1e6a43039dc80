#include "ZorurAza/Recorder/CaptureRecorder.h"

#include <fstream>

#include "Platform/Log/BestEffort.h"
#include "ZorurAza/Recorder/SoundSpeechDetector.h"
#include "ZorurAza/Recording/PCM.h"

namespace ZorurAza {

CaptureRecorder::RecoveryError::RecoveryError(std::vector<CaptureRecord> recovered, std::vector<Failure> failures)
    : recovered(std::move(recovered)), failures(std::move(failures)) {
    description = "some recordings could not be recovered:";
    for (std::size_t i = 0; i < this->failures.size(); ++i) {
        description += (i == 0 ? " " : "; ") + this->failures[i].id + ": " + this->failures[i].description;
    }
}

std::shared_ptr<CaptureRecorder> CaptureRecorder::make(std::shared_ptr<CaptureStore> store, VoiceTiming timing,
                                                       DetectorMaker makeDetector, PCMWriter::Write write) {
    return std::make_shared<CaptureRecorder>(Token{}, std::move(store), timing, std::move(makeDetector),
                                             std::move(write));
}

CaptureRecorder::CaptureRecorder(Token, std::shared_ptr<CaptureStore> store, VoiceTiming timing,
                                 DetectorMaker makeDetector, PCMWriter::Write write)
    : store_(std::move(store)),
      timing_(timing),
      makeDetector_(std::move(makeDetector)),
      write_(std::move(write)),
      clock_(timing) {
    if (!makeDetector_) {
        double confidence = timing.speechConfidence;
        makeDetector_ = [confidence] { return std::make_shared<SoundSpeechDetector>(confidence); };
    }
}

CaptureRecorder::~CaptureRecorder() {
    std::optional<Active> running;
    {
        std::lock_guard guard(lock_);
        running = std::move(active_);
    }
    if (!running) return;
    running->source->stop();
    if (running->detector) running->detector->finish();
    // When this fails the next recover() closes the row with what reached the disk.
    Platform::bestEffort("recorder: finishing a recording left running", [&] { finishWriter(*running->feed); });
}

CaptureRecorder::EventHandler CaptureRecorder::onEvent() const {
    std::lock_guard guard(lock_);
    return onEvent_;
}

void CaptureRecorder::setOnEvent(EventHandler handler) {
    std::lock_guard guard(lock_);
    onEvent_ = std::move(handler);
}

std::optional<std::string> CaptureRecorder::activeID() const {
    std::lock_guard guard(lock_);
    if (!active_) return std::nullopt;
    return active_->id;
}

std::int64_t CaptureRecorder::activeDurationMs() const {
    std::lock_guard guard(lock_);
    if (!active_) return 0;
    return active_->feed->writer->durationMs();
}

std::exception_ptr CaptureRecorder::writeError() const {
    std::lock_guard guard(lock_);
    return writeError_;
}

std::int64_t CaptureRecorder::finishWriter(Feed& feed) {
    {
        std::lock_guard guard(feed.lock);
        feed.closed = true;
    }
    return feed.writer->finish();
}

std::string CaptureRecorder::start(std::shared_ptr<AudioSource> source, const std::string& id, CaptureTime at,
                                   std::optional<CaptureLanguage> language, std::optional<CaptureSurface> surface) {
    std::unique_lock guard(lock_);
    if (active_) return active_->id;

    // The id names the recording's file: it must stay inside the audio folder.
    const std::string fileName = id + ".wav";
    if (!CaptureStore::isPlainFileName(fileName)) throw CaptureFileNameError(fileName);

    store_->insertRecording(id, fileName, at, language, surface);

    auto feed = std::make_shared<Feed>();
    try {
        feed->writer = std::make_shared<PCMWriter>(store_->audioDir() / fileName, 16000, write_);
    } catch (const std::exception&) {
        Platform::bestEffort("recorder: undoing a start", [&] { store_->discard(id); });
        throw;
    }

    clock_ = SpeechClock(timing_);
    clockID_ = id;
    writtenSamples_ = 0;

    std::shared_ptr<SpeechDetector> detector;
    // Without a detector the recording runs on, with no speech detection.
    if (!Platform::bestEffort("recorder: starting speech detection", [&] {
            detector = makeDetector_();
            if (detector) detector->start(makeWindowHandler(id));
        })) {
        detector = nullptr;
    }

    try {
        source->start(makeSink(feed, detector, id));
    } catch (const std::exception&) {
        // Undone without the lock: the detector's last verdicts take it.
        guard.unlock();
        if (detector) detector->finish();
        Platform::bestEffort("recorder: undoing a start", [&] { finishWriter(*feed); });
        Platform::bestEffort("recorder: undoing a start", [&] { store_->discard(id); });
        throw;
    }

    active_ = Active{id, std::move(source), std::move(feed), std::move(detector)};
    return id;
}

AudioSink CaptureRecorder::makeSink(std::shared_ptr<Feed> feed, std::shared_ptr<SpeechDetector> detector,
                                    std::string id) {
    std::weak_ptr<CaptureRecorder> weak = weak_from_this();
    return [weak, feed = std::move(feed), detector = std::move(detector),
            id = std::move(id)](std::span<const std::int16_t> block) {
        std::exception_ptr failure;
        {
            std::lock_guard guard(feed->lock);
            if (feed->closed) return;  // the recording has ended: nothing more is written or heard
            if (!block.empty()) {
                try {
                    feed->writer->append(block);
                } catch (const std::exception&) {
                    // A recording that goes on past a failed write (a full
                    // disk) keeps a hole or nothing of what follows, while the
                    // person goes on speaking to it: it ends here instead,
                    // with what reached the file.
                    failure = std::current_exception();
                    feed->closed = true;
                }
            }
        }
        if (failure) Platform::logFailure("recorder: " + id + " cannot be written on", failure);
        if (detector && !failure) detector->feed(block);

        auto self = weak.lock();
        if (!self) return;
        std::optional<VoiceEvent> event;
        EventHandler handler;
        {
            std::lock_guard guard(self->lock_);
            if (failure) {
                self->writeError_ = failure;
                if (self->active_ && self->active_->id == id) {
                    event = VoiceEvent::writeFailed();
                    handler = self->onEvent_;
                }
            } else if (self->active_ && self->active_->id == id) {
                self->writtenSamples_ += static_cast<std::int64_t>(block.size());
                event = self->clock_.wrote(self->writtenSamples_ * 1000 / PCM::sampleRate);
                if (event) handler = self->onEvent_;
            }
        }
        if (event && handler) handler(id, *event);
    };
}

SpeechDetector::Window CaptureRecorder::makeWindowHandler(std::string id) {
    std::weak_ptr<CaptureRecorder> weak = weak_from_this();
    return [weak, id = std::move(id)](bool isSpeech, std::int64_t startMs, std::int64_t endMs) {
        auto self = weak.lock();
        if (!self) return;
        std::optional<VoiceEvent> event;
        EventHandler handler;
        {
            std::lock_guard guard(self->lock_);
            if (self->clockID_ != id) return;  // a window of an earlier recording
            auto heard = self->clock_.heard(isSpeech, startMs, endMs);
            if (heard && self->active_ && self->active_->id == id) {
                event = heard;
                handler = self->onEvent_;
            }
        }
        if (event && handler) handler(id, *event);
    };
}

std::optional<CaptureRecord> CaptureRecorder::stop() {
    std::optional<Active> ending;
    {
        std::lock_guard guard(lock_);
        ending = std::move(active_);
        active_.reset();
    }
    if (!ending) return std::nullopt;

    ending->source->stop();
    std::int64_t durationMs = 0;
    try {
        durationMs = finishWriter(*ending->feed);
    } catch (const std::exception&) {
        // The row stays "recording" for recover(); the detector must not run
        // on. The file is made a valid WAV of what it holds meanwhile.
        if (ending->detector) ending->detector->finish();
        Platform::bestEffort("recorder: repairing a recording not finished",
                             [&] { PCM::repair(ending->feed->writer->url()); });
        throw;
    }
    if (ending->detector) ending->detector->finish();

    std::optional<std::int64_t> speechEnd;
    std::optional<std::int64_t> cut;
    {
        std::lock_guard guard(lock_);
        speechEnd = clock_.speechEndMs(durationMs);
        cut = clock_.transcribeUntilMs(durationMs);
    }
    store_->closeRecording(ending->id, durationMs, CaptureStore::RecordingEnd::stopped, speechEnd);
    // Without the copy transcription reads the whole recording; a crash
    // before it is written is made good by recover().
    if (cut)
        Platform::bestEffort("recorder: writing a speech copy", [&] { store_->writeSpeechCopy(ending->id, *cut); });
    return store_->capture(ending->id);
}

void CaptureRecorder::discard() {
    std::optional<Active> ending;
    {
        std::lock_guard guard(lock_);
        ending = std::move(active_);
        active_.reset();
    }
    if (!ending) return;
    // The row goes first, before anything else that could be cut short: a
    // crash after it can leave files that recover() removes, never a capture
    // that comes back. Blocks arriving meanwhile find the feed closed. The
    // recording is thrown away, so its writer is dropped unfinished (which
    // closes the file).
    {
        std::lock_guard guard(ending->feed->lock);
        ending->feed->closed = true;
    }
    Platform::bestEffort("recorder: discarding a recording", [&] { store_->discard(ending->id); });
    ending->source->stop();
    if (ending->detector) ending->detector->finish();
}

std::vector<CaptureRecord> CaptureRecorder::recover() {
    std::optional<std::string> activeID = this->activeID();
    std::vector<CaptureRecord> recovered;
    std::vector<RecoveryError::Failure> failures;
    for (const auto& row : store_->inState(CaptureState::recording)) {
        if (row.id == activeID) continue;
        try {
            auto file = store_->audioURL(row);
            std::int64_t durationMs = 0;
            // Whatever is in the recording's place goes to the repair, which
            // refuses a link or a FIFO instead of writing through it.
            std::error_code absent;
            if (std::filesystem::exists(std::filesystem::symlink_status(file, absent))) durationMs = PCM::repair(file);
            // Cut off before any sound reached its file: there is nothing to
            // hand on, so it goes as a discarded recording goes (the row
            // first, then its files).
            if (durationMs == 0) {
                store_->discard(row.id);
                continue;
            }
            store_->closeRecording(row.id, durationMs, CaptureStore::RecordingEnd::recovered, std::nullopt);
            if (auto record = store_->capture(row.id)) recovered.push_back(*record);
        } catch (const std::exception& error) {
            failures.push_back({row.id, error.what()});
        }
    }
    writeDueSpeechCopies();
    Platform::bestEffort("recorder: removing recordings no capture names", [&] {
        store_->removeUnnamedRecordings(activeID ? std::optional<std::string>(*activeID + ".wav") : std::nullopt);
    });
    if (!failures.empty()) throw RecoveryError(std::move(recovered), std::move(failures));
    return recovered;
}

// A stop cut off between its row update and its speech copy leaves a row
// whose end of speech says a copy is due, with none written.
void CaptureRecorder::writeDueSpeechCopies() {
    std::vector<CaptureRecord> recorded;
    if (!Platform::bestEffort("recorder: reading recorded captures",
                              [&] { recorded = store_->inState(CaptureState::recorded); })) {
        return;
    }
    for (const auto& record : recorded) {
        if (record.recovered || !record.durationMs) continue;
        const auto cut = timing_.transcribeUntilMs(record.speechEndMs, *record.durationMs);
        if (!cut) continue;
        Platform::bestEffort("recorder: writing a due speech copy", [&] {
            if (store_->transcriptionURL(record) != store_->audioURL(record)) return;  // written already
            if (!std::filesystem::exists(store_->audioURL(record))) return;
            store_->writeSpeechCopy(record.id, *cut);
        });
    }
}

}  // namespace ZorurAza
