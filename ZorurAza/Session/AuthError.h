#pragma once

// The session's error lives beside the network code, so that telling a
// passing failure from a refusal (NetworkFault) needs nothing above it.
#include "ZorurAza/Network/AuthError.h"
