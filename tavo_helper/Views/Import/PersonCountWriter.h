#pragma once

#include "tavo_helper/Import/ImportTexts.h"

namespace tavo_helper {

// Counts in the person's number format: the locale their environment names
// for numbers (LC_ALL, else LC_NUMERIC, else LANG), as the desktop's other
// windows write them, whichever locales this machine has installed.
CountWriter personCountWriter();

}  // namespace tavo_helper
