#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace Platform {

// Guesses the language of a text. Languages are named by their BCP 47
// identifiers ("en", "de", "zh-Hans"), as the speech code compares them
// with language codes.
class LanguageRecognizer {
public:
    static constexpr const char* simplifiedChinese = "zh-Hans";
    static constexpr const char* traditionalChinese = "zh-Hant";
    // Norwegian Bokmål: the language the recogniser means by Norwegian.
    static constexpr const char* norwegian = "nb";

    virtual ~LanguageRecognizer() = default;
    // Adds text to what the recogniser has seen.
    virtual void processString(std::string_view text) = 0;
    // Up to `maximum` likely languages of everything seen, each with its
    // probability between 0 and 1.
    virtual std::map<std::string, double> languageHypotheses(int maximum) const = 0;
};

// The recogniser over CLD2.
std::unique_ptr<LanguageRecognizer> makeCld2LanguageRecognizer();

}  // namespace Platform
