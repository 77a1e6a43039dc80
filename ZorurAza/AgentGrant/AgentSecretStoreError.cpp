/*
 * Fixes the text once at construction, so `what()` merely returns a pointer: code 7 gives
 * "status(7)".
 */
#include "ZorurAza/AgentGrant/AgentSecretStoreError.h"

namespace ZorurAza {

AgentSecretStoreError::AgentSecretStoreError(Kind kind, std::int32_t code)
    : kind_(kind),
      code_(code),
      description_(kind == Kind::unavailable ? std::string("unavailable") : "status(" + std::to_string(code) + ")") {}

}  // namespace ZorurAza
