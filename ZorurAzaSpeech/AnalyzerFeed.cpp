/*
 * Reads a recording in chunks of about one second, converts them to the analyser's format where
 * needed, and yields them in order. With gating on, a chunk is passed on only if it or a direct
 * neighbour is loud, which drops long silences but keeps the quiet edges of speech. The same level
 * measure serves the gate and loudestSecond, from which a caller can derive a floor. Feed owns the
 * converter, whose input must be closed by a last call marked ended.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "Platform/Audio/SampleScale.h"
#include "Platform/Speech/PcmConverter.h"
#include "ZorurAzaSpeech/SpeechLeg.h"
#include "ZorurAzaSpeech/SpeechLegError.h"

namespace ZorurAzaSpeech {

using Platform::PcmBuffer;
using Platform::PcmFormat;
using InputEnd = Platform::PcmConverter::Input;
using Platform::SampleType;

namespace {

// A second of frames at the rate, or none when the rate is outside what a
// chunk can hold.
std::optional<std::uint32_t> framesPerSecond(double sampleRate) {
    // The upper bound is 2^32, so the cast below is always in range. A rate between 0 and 1
    // truncates to 0 frames, which callers must treat as nothing to read.
    if (!std::isfinite(sampleRate) || sampleRate < 0 || sampleRate >= 4294967296.0) return std::nullopt;
    return static_cast<std::uint32_t>(sampleRate);
}

class Feed {
public:
    // All three arguments are kept by reference and must outlive the Feed.
    Feed(Platform::PcmFileReader& file, const PcmFormat& format, const std::function<void(PcmBuffer)>& yield)
        : file_(file), format_(format), yield_(yield) {}

    // False when there is nothing to feed (a chunk of no frames).
    bool setUp() {
        auto source = file_.processingFormat();
        auto chunk = framesPerSecond(source.sampleRate);
        if (!chunk) throw SpeechLegError::outOfRange();
        chunkFrames_ = *chunk;
        if (chunkFrames_ == 0) return false;
        // Equal formats need no converter; a null converter_ is what marks pass-through in the
        // other methods.
        if (source == format_) return true;
        converter_ = Platform::PcmConverter::make(source, format_);
        if (!converter_) throw SpeechLegError::cannotConvert(source.description(), format_.description());
        // Room for one converted chunk plus a margin of 1024 frames. From 44100 to 22050 Hz a
        // chunk of 44100 frames gives 22050 + 1024 = 23074.
        double capacity = std::floor(format_.sampleRate / source.sampleRate * chunkFrames_) + 1024;
        // Written as a negated range test so that NaN is refused too, before the cast below.
        if (!(capacity >= 0 && capacity <= std::numeric_limits<std::uint32_t>::max())) {
            throw SpeechLegError::outOfRange();
        }
        outputFrames_ = static_cast<std::uint32_t>(capacity);
        return true;
    }

    std::uint32_t chunkFrames() const { return chunkFrames_; }
    bool converting() const { return converter_ != nullptr; }

    std::optional<PcmBuffer> read() {
        if (file_.framePosition() >= file_.length()) return std::nullopt;
        PcmBuffer chunk(file_.processingFormat(), chunkFrames_);
        file_.read(chunk, chunkFrames_);
        // An empty read ends the feed even if the position is still short of the length; otherwise
        // the loops could go on without progress.
        if (chunk.frameLength() == 0) return std::nullopt;
        return chunk;
    }

    bool atEnd() const { return file_.framePosition() >= file_.length(); }

    // Without a converter the chunk is yielded as it is and inputEnd has no effect. With one, a
    // call may produce no frames, and then nothing is yielded.
    void handOver(const PcmBuffer& chunk, InputEnd inputEnd) {
        if (!converter_) {
            if (chunk.frameLength() > 0) yield_(chunk);
            return;
        }
        PcmBuffer output(format_, outputFrames_);
        converter_->convert(chunk.frameLength() > 0 ? &chunk : nullptr, inputEnd, output);
        if (output.frameLength() > 0) yield_(std::move(output));
    }

    // What the converter still holds, at the end of input.
    void drain() {
        PcmBuffer output(format_, outputFrames_);
        converter_->convert(nullptr, InputEnd::ended, output);
        if (output.frameLength() > 0) yield_(std::move(output));
    }

private:
    Platform::PcmFileReader& file_;
    const PcmFormat& format_;
    const std::function<void(PcmBuffer)>& yield_;
    std::uint32_t chunkFrames_ = 0;
    std::uint32_t outputFrames_ = 0;
    std::unique_ptr<Platform::PcmConverter> converter_;
};

}  // namespace

void SpeechLeg::feedAnalyzer(Platform::PcmFileReader& file, const PcmFormat& format, bool gated,
                             const std::function<void(PcmBuffer)>& yield, float floor) {
    Feed feed(file, format, yield);
    if (!feed.setUp()) return;

    if (!gated) {
        while (auto chunk = feed.read()) {
            // A short chunk is the last one, but a recording of exactly two seconds ends on a full
            // chunk, which only atEnd reveals. The converter must learn of the end with that
            // chunk, as no later call follows.
            const bool last = chunk->frameLength() < feed.chunkFrames() || feed.atEnd();
            feed.handOver(*chunk, last ? InputEnd::ended : InputEnd::continues);
        }
        return;
    }

    // Either measure is enough. At a floor of 0.0005 a short click peaking at 0.002 passes
    // although its average over the second is lower.
    auto loud = [floor](const PcmBuffer& chunk) {
        auto level = bufferLevel(chunk);
        return level.rms >= floor || level.peak >= 4 * floor;
    };
    // A window of three: whether the chunk before was loud, the held chunk,
    // and the chunk just read. The first chunk is kept until something has
    // been handed over, for a recording in which nothing is loud.
    auto held = feed.read();
    if (!held) return;
    std::optional<PcmBuffer> first = *held;
    bool heldLoud = loud(*held);
    bool beforeLoud = false;
    bool handedAny = false;
    while (auto next = feed.read()) {
        bool nextLoud = loud(*next);
        // The held chunk is decided only once its successor is known. For quiet, quiet, loud,
        // quiet, quiet, chunks two to four are handed over and the first and last are dropped.
        if (beforeLoud || heldLoud || nextLoud) {
            feed.handOver(*held, InputEnd::continues);
            handedAny = true;
            first.reset();
        }
        beforeLoud = heldLoud;
        held = std::move(next);
        heldLoud = nextLoud;
    }
    // The last chunk has no successor, so only it and the one before count.
    if (beforeLoud || heldLoud) {
        feed.handOver(*held, InputEnd::ended);
    } else if (handedAny) {
        // The final chunk is dropped, but the earlier ones were handed over as continuing, so the
        // converter still has to be told that input ended. Without a converter nothing is held
        // back.
        if (feed.converting()) feed.drain();
    } else {
        // Nothing was handed over, so first has not been reset and still holds a chunk.
        feed.handOver(*first, InputEnd::ended);
    }
}

// Gives the root mean square and the peak of the first channel; the index steps over the samples
// of the other channels.
SpeechLeg::Level SpeechLeg::bufferLevel(const PcmBuffer& buffer) {
    auto frames = buffer.frameLength();
    // Also keeps the division by the frame count below from dividing by zero.
    if (frames == 0) return {0, 0};
    auto channels = buffer.format().channels;
    double sum = 0;
    float peak = 0;
    auto add = [&](float sample) {
        sum += static_cast<double>(sample) * sample;
        peak = std::max(peak, std::fabs(sample));
    };
    switch (buffer.format().sampleType) {
        case SampleType::float32: {
            auto samples = buffer.floatSamples();
            for (std::uint32_t frame = 0; frame < frames; ++frame)
                add(samples[std::size_t{frame} * channels]);
            break;
        }
        case SampleType::int16: {
            auto samples = buffer.int16Samples();
            for (std::uint32_t frame = 0; frame < frames; ++frame) {
                add(Platform::floatSample(samples[std::size_t{frame} * channels]));
            }
            break;
        }
        case SampleType::other:
            return {1.0f, 1.0f};  // counts as loud for every floor up to 1
    }
    return {static_cast<float>(std::sqrt(sum / frames)), peak};
}

// The highest root mean square of any one-second chunk. A file that cannot be opened, or a rate
// that gives no usable chunk, yields 0, which callers see as silence.
float SpeechLeg::loudestSecond(const std::filesystem::path& audio) {
    std::unique_ptr<Platform::PcmFileReader> file;
    try {
        file = std::make_unique<Platform::PcmFileReader>(audio);
    } catch (const std::exception&) {
        return 0;
    }
    auto chunk = framesPerSecond(file->processingFormat().sampleRate);
    if (!chunk || *chunk == 0) return 0;
    float loudest = 0;
    PcmBuffer buffer(file->processingFormat(), *chunk);
    while (file->framePosition() < file->length()) {
        try {
            file->read(buffer, *chunk);
        } catch (const std::exception&) {
            // A read failure midway keeps the loudest value found so far.
            break;
        }
        if (buffer.frameLength() == 0) break;
        loudest = std::max(loudest, bufferLevel(buffer).rms);
    }
    return loudest;
}

}  // namespace ZorurAzaSpeech
