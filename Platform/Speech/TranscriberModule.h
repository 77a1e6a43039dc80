#pragma once

#include <memory>
#include <string>

#include "Platform/Speech/Channel.h"
#include "Platform/Speech/Locale.h"

namespace Platform {

// One result a transcriber module reports while it analyses: volatile
// guesses (not final) and settled text (final), in order.
struct TranscriptionResult {
    bool isFinal = false;
    std::string text;
};

using TranscriptionResults = Channel<TranscriptionResult>;

// A transcriber module handed to an analyser: the general speech transcriber
// (preset "transcription") or the dictation transcriber (with punctuation),
// for one locale. The analyser reports into `results`, which ends when the
// analyser finishes (with an error when the analysis broke).
struct TranscriberModule {
    enum class Kind { speech, dictation };

    Kind kind;
    Locale locale;
    std::shared_ptr<TranscriptionResults> results = std::make_shared<TranscriptionResults>();

    static std::shared_ptr<TranscriberModule> speech(Locale locale) {
        return std::make_shared<TranscriberModule>(TranscriberModule{Kind::speech, std::move(locale)});
    }
    // No content hints, punctuation on, no reporting or attribute options:
    // the only dictation set-up the speech code asks for.
    static std::shared_ptr<TranscriberModule> dictation(Locale locale) {
        return std::make_shared<TranscriberModule>(TranscriberModule{Kind::dictation, std::move(locale)});
    }
};

}  // namespace Platform
