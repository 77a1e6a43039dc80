/*
 * Gathers the text it is fed and, each time hypotheses are asked for, runs the caller's function
 * over all of it.
 */
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "Platform/Speech/LanguageRecognizer.h"

namespace Platform {

// A recogniser for tests: its hypotheses are a function of the text it saw.
class ScriptedLanguageRecognizer : public LanguageRecognizer {
public:
    using Script = std::function<std::map<std::string, double>(const std::string& text)>;

    explicit ScriptedLanguageRecognizer(Script script) : script_(std::move(script)) {}

    void processString(std::string_view text) override { text_.append(text); }
    std::map<std::string, double> languageHypotheses(int maximum) const override {
        std::map<std::string, double> all = script_(text_), kept;
        for (auto& [language, probability] : all) {
            // A maximum of zero or less stops here at once and gives an empty map; the cast keeps
            // the comparison signed, so -1 is not taken for a huge count.
            if (static_cast<int>(kept.size()) >= maximum) break;
            kept.emplace(language, probability);
        }
        return kept;
    }

private:
    Script script_;
    std::string text_;
};

}  // namespace Platform
