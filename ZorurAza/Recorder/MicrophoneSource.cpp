/*
 * Moves captured audio from an input engine through a converter to the sink, on the engine's
 * capture thread. Starting stores the sink, installs the tap and then registers an observer, which
 * on a configuration change tears the tap down and builds it again with a new converter. Tap and
 * observer hold the source weakly, so neither keeps it alive. The sink is shared between threads
 * and is read as a copy taken under the lock; clearing it is what makes late buffers and late
 * notifications fall through.
 */
#include "ZorurAza/Recorder/MicrophoneSource.h"

#include <cmath>

#include "Platform/Audio/AudioConverter.h"
#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/PulseAudioInput.h"
#include "ZorurAza/Recorder/AudioSourceError.h"
#include "ZorurAza/Recording/PCM.h"

namespace ZorurAza {

std::shared_ptr<MicrophoneSource> MicrophoneSource::make(std::shared_ptr<FixtureSamples> replacingWith) {
    return make(std::make_unique<Platform::PulseAudioInput>(), std::move(replacingWith));
}

std::shared_ptr<MicrophoneSource> MicrophoneSource::make(std::unique_ptr<Platform::AudioInput> engine,
                                                         std::shared_ptr<FixtureSamples> replacingWith) {
    // make_shared needs a public constructor; the private Token steers callers here, so that a
    // shared_ptr owns the source and weak_from_this works when the tap is installed.
    return std::make_shared<MicrophoneSource>(Token{}, std::move(engine), std::move(replacingWith));
}

MicrophoneSource::MicrophoneSource(Token, std::unique_ptr<Platform::AudioInput> engine,
                                   std::shared_ptr<FixtureSamples> replacement)
    : engine_(std::move(engine)), replacement_(std::move(replacement)) {}

MicrophoneSource::~MicrophoneSource() {
    for (auto id : observers_)
        engine_->removeConfigurationObserver(id);
    engine_->removeTap();
    engine_->stop();
}

void MicrophoneSource::start(AudioSink sink) {
    {
        std::lock_guard guard(lock_);
        // Set before the tap exists, so that the first buffer already finds it.
        sink_ = std::move(sink);
    }
    startTap();
    std::weak_ptr<MicrophoneSource> weak = weak_from_this();
    observers_.push_back(engine_->addConfigurationObserver([weak] {
        if (auto self = weak.lock()) self->configurationChanged();
    }));
}

void MicrophoneSource::stop() {
    {
        std::lock_guard guard(lock_);
        sink_ = nullptr;
    }
    for (auto id : observers_)
        engine_->removeConfigurationObserver(id);
    observers_.clear();
    engine_->removeTap();
    engine_->stop();
}

AudioSink MicrophoneSource::currentSink() {
    std::lock_guard guard(lock_);
    return sink_;
}

void MicrophoneSource::startTap() {
    auto format = engine_->inputFormat();
    // Written as a negation so that a NaN rate is refused along with zero and negative ones.
    if (!(format.sampleRate > 0)) throw AudioSourceError("MicrophoneSource", 1, "no input format");
    std::shared_ptr<Platform::AudioConverter> converter;
    try {
        converter = std::make_shared<Platform::AudioConverter>(format, static_cast<double>(PCM::sampleRate));
    } catch (const Platform::AudioError&) {
        throw AudioSourceError("MicrophoneSource", 1, "no input format");
    }
    double ratio = static_cast<double>(PCM::sampleRate) / format.sampleRate;
    std::weak_ptr<MicrophoneSource> weak = weak_from_this();
    // The conversion step, on the input's capture thread. It never waits: a
    // missing sink or a failed allocation drops the buffer.
    engine_->installTap(tapFrames, format, [weak, converter, ratio](const Platform::AudioBuffer& buffer) {
        auto self = weak.lock();
        if (!self) return;
        auto sink = self->currentSink();
        if (!sink) return;
        std::vector<std::int16_t> block;
        try {
            // Room for the converted buffer: 4096 frames at 48 kHz give floor(1365.33) + 64 = 1429
            // samples. It is cut to the converter's real count afterwards.
            block.resize(static_cast<std::size_t>(std::floor(static_cast<double>(buffer.frames) * ratio)) + 64);
        } catch (const std::bad_alloc&) {
            return;
        }
        auto count = converter->convert(buffer.samples, buffer.frames, block);
        if (self->replacement_) {
            // The microphone's audio is converted even when it is replaced, because its sample
            // count sets how many replacement samples are due.
            block = self->replacement_->next(count);
        } else {
            block.resize(count);
        }
        sink(block);
    });
    engine_->start();
}

void MicrophoneSource::configurationChanged() {
    // Without a sink the source has been stopped, and a late notification must not start the
    // capture again.
    if (!currentSink()) return;
    engine_->removeTap();
    engine_->stop();
    try {
        startTap();
    } catch (const std::exception&) {
        // No blocks arrive until the source is started again.
    }
}

}  // namespace ZorurAza
