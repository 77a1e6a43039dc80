// compact_lang_det.h uses FILE without including its header.
#include <cstdio>

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Speech/LanguageRecognizer.h"

namespace Platform {
namespace {

// CLD2's codes where they differ from the identifiers the speech code uses.
std::string identifierOf(std::string code) {
    if (code == "zh") return LanguageRecognizer::simplifiedChinese;
    if (code == "no") return LanguageRecognizer::norwegian;
    if (code == "iw") return "he";
    if (code == "jw") return "jv";
    // A code not listed above passes through unchanged.
    return code;
}

// Gathers text and runs the detection afresh over all of it at each query, so a query changes
// nothing and more text may follow it.
class Cld2LanguageRecognizer : public LanguageRecognizer {
public:
    // Pieces are joined with nothing between them, so a character split across two calls becomes
    // whole again.
    void processString(std::string_view text) override { text_.append(text); }

    std::map<std::string, double> languageHypotheses(int maximum) const override {
        std::map<std::string, double> hypotheses;
        if (maximum <= 0 || text_.empty()) return hypotheses;
        CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
        // CLD2 reports three languages at most, so a larger maximum brings no more than three
        // hypotheses.
        CLD2::Language languages[3] = {CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE};
        int percents[3] = {0, 0, 0};
        double scores[3] = {0, 0, 0};
        int textBytes = 0, validPrefix = 0;
        bool reliable = false;
        // Transcripts are outside input: the checking form stops at the first
        // byte that is not UTF-8 instead of reading past it.
        auto length = static_cast<int>(std::min<std::size_t>(text_.size(), 1 << 30));
        CLD2::ExtDetectLanguageSummaryCheckUTF8(text_.data(), length, true, &hints, 0, languages, percents, scores,
                                                nullptr, &textBytes, &reliable, &validPrefix);
        std::vector<std::pair<std::string, double>> found;
        for (int i = 0; i < 3; ++i) {
            // Slots that CLD2 did not fill keep the unknown language and are skipped, so the
            // shares returned may add up to less than 1.
            if (languages[i] == CLD2::UNKNOWN_LANGUAGE || percents[i] <= 0) continue;
            found.emplace_back(identifierOf(CLD2::LanguageCode(languages[i])), percents[i] / 100.0);
        }
        // CLD2 lists the largest share first, so stopping at the maximum keeps the strongest.
        // Shares of 60, 30 and 10 with a maximum of 2 give 0.6 and 0.3. The map itself is ordered
        // by identifier, not by share.
        for (auto& [language, probability] : found) {
            if (static_cast<int>(hypotheses.size()) >= maximum) break;
            hypotheses[language] += probability;
        }
        return hypotheses;
    }

private:
    std::string text_;
};

}  // namespace

std::unique_ptr<LanguageRecognizer> makeCld2LanguageRecognizer() { return std::make_unique<Cld2LanguageRecognizer>(); }

}  // namespace Platform
