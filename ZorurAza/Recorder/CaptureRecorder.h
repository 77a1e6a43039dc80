#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ZorurAza/Capture/CaptureLanguage.h"
#include "ZorurAza/Capture/CaptureRecord.h"
#include "ZorurAza/Capture/CaptureStore.h"
#include "ZorurAza/Capture/CaptureSurface.h"
#include "ZorurAza/Recorder/AudioSource.h"
#include "ZorurAza/Recorder/SpeechDetector.h"
#include "ZorurAza/Recording/PCMWriter.h"
#include "ZorurAza/Recording/SpeechClock.h"
#include "ZorurAza/Recording/VoiceEvent.h"
#include "ZorurAza/Recording/VoiceTiming.h"

namespace ZorurAza {

// Records one voice capture at a time: blocks from an audio source go to the
// capture's WAV file and to a speech detector, and a speech clock raises the
// check-in and silence events. It inserts the capture row when a recording
// starts, moves it to "recorded" when it stops (with a shorter speech copy
// when the recording ran on long after the speech), throws an abandoned
// recording away and closes rows that a crash left recording.
//
// Threads: the sink runs on the source's thread, window verdicts on the
// detector's; both take the recorder's lock to touch the clock. The
// recorder's lock comes before a writer's. onEvent is called on those
// threads and never while the recorder's lock is held.
class CaptureRecorder : public std::enable_shared_from_this<CaptureRecorder> {
    struct Token {};

public:
    // Makes the detector of a new recording, or none; callable from any thread.
    using DetectorMaker = std::function<std::shared_ptr<SpeechDetector>()>;
    using EventHandler = std::function<void(const std::string& id, VoiceEvent event)>;

    // Some captures left recording could not be closed; every other one was.
    class RecoveryError : public std::exception {
    public:
        struct Failure {
            std::string id;
            std::string description;
        };
        RecoveryError(std::vector<CaptureRecord> recovered, std::vector<Failure> failures);
        const char* what() const noexcept override { return description.c_str(); }

        std::vector<CaptureRecord> recovered;  // the captures that were closed, oldest first
        std::vector<Failure> failures;
        std::string description;
    };

    // Without a detector maker every recording gets a SoundSpeechDetector
    // with the timing's speechConfidence. Samples reach the recording's file
    // through `write` (none: the system's).
    static std::shared_ptr<CaptureRecorder> make(std::shared_ptr<CaptureStore> store, VoiceTiming timing,
                                                 DetectorMaker makeDetector = nullptr,
                                                 PCMWriter::Write write = nullptr);
    CaptureRecorder(Token, std::shared_ptr<CaptureStore> store, VoiceTiming timing, DetectorMaker makeDetector,
                    PCMWriter::Write write);
    // A recording still running is ended without a stop: its file is closed
    // and its row stays "recording" for the next recover().
    ~CaptureRecorder();
    CaptureRecorder(const CaptureRecorder&) = delete;
    CaptureRecorder& operator=(const CaptureRecorder&) = delete;

    const std::shared_ptr<CaptureStore>& store() const { return store_; }
    const VoiceTiming& timing() const { return timing_; }
    EventHandler onEvent() const;
    void setOnEvent(EventHandler handler);

    // The recording in progress; none when idle.
    std::optional<std::string> activeID() const;
    // Milliseconds written so far; 0 when idle.
    std::int64_t activeDurationMs() const;
    // The latest failure to append to a recording's file (never cleared).
    // The recording it struck writes and hears nothing more: its owner is
    // told by a writeFailed event and stops it, which keeps what reached
    // the file before the failure.
    std::exception_ptr writeError() const;

    // Starts a recording, or returns the id of the one already running.
    // Throws the row's SQLiteError, the writer's or the source's error (then
    // nothing is left behind), or CaptureFileNameError for an id that cannot
    // name a file in the audio folder.
    std::string start(std::shared_ptr<AudioSource> source, const std::string& id, CaptureTime at,
                      std::optional<CaptureLanguage> language = std::nullopt,
                      std::optional<CaptureSurface> surface = std::nullopt);
    // Ends the recording in progress and returns its row as stored; none
    // when idle. The recording is no longer active whatever happens.
    std::optional<CaptureRecord> stop();
    // Ends the recording in progress and throws it away; never fails.
    void discard();
    // Closes the rows that an earlier run left "recording" and returns them,
    // oldest first. One whose recording holds no sound (cut off in its first
    // moment, before a sample reached its file) is discarded instead, as
    // discard() would have, and not returned. A row that cannot be closed does not stop the others: the
    // pass goes on and then throws RecoveryError naming what failed. Reading
    // the rows at all is the one failure that ends it at once. It also makes
    // good what a crash cut short: the speech copy a stopped recording was
    // due, and the files of a discarded one (never the recording in progress).
    std::vector<CaptureRecord> recover();

private:
    // What the sink writes through; closed before the writer is finished so
    // that a block arriving late never reaches a closed file descriptor.
    struct Feed {
        std::mutex lock;
        std::shared_ptr<PCMWriter> writer;
        bool closed = false;
    };
    struct Active {
        std::string id;
        std::shared_ptr<AudioSource> source;
        std::shared_ptr<Feed> feed;
        std::shared_ptr<SpeechDetector> detector;
    };

    AudioSink makeSink(std::shared_ptr<Feed> feed, std::shared_ptr<SpeechDetector> detector, std::string id);
    SpeechDetector::Window makeWindowHandler(std::string id);
    static std::int64_t finishWriter(Feed& feed);
    void writeDueSpeechCopies();

    std::shared_ptr<CaptureStore> store_;
    VoiceTiming timing_;
    DetectorMaker makeDetector_;
    PCMWriter::Write write_;
    mutable std::mutex lock_;
    std::optional<Active> active_;
    std::exception_ptr writeError_;
    SpeechClock clock_;
    std::optional<std::string> clockID_;
    std::int64_t writtenSamples_ = 0;
    EventHandler onEvent_;
};

}  // namespace ZorurAza
