/*
 * Gives GoogleTest readable text for transcription outcomes in failure messages; it finds these
 * functions because they sit in the same namespace as the types.
 */
#pragma once

#include <ostream>

#include "ZorurAza/Transcription/ChainResult.h"
#include "ZorurAza/Transcription/LegOutcome.h"

namespace ZorurAza {

inline void PrintTo(const LegOutcome& outcome, std::ostream* out) {
    // Indexed by the numeric value of kind, so the order must match the enum.
    static const char* kinds[] = {"text", "unavailable", "failed"};
    *out << kinds[static_cast<int>(outcome.kind)] << "(\"" << outcome.value << "\")";
}

inline void PrintTo(const ChainResult& result, std::ostream* out) {
    *out << "text \"" << result.text.value_or("(none)") << "\", trail";
    for (const auto& entry : result.trail)
        *out << " [" << entry << "]";
}

}  // namespace ZorurAza
