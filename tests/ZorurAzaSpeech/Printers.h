#pragma once

#include <ostream>

#include "ZorurAza/Transcription/LegOutcome.h"

namespace ZorurAza {

inline void PrintTo(const LegOutcome& outcome, std::ostream* out) {
    static const char* kinds[] = {"text", "unavailable", "failed"};
    *out << kinds[static_cast<int>(outcome.kind)] << "(\"" << outcome.value << "\")";
}

}  // namespace ZorurAza
