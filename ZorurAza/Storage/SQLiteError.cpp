/*
 * Composes the description once, from code_ and message_, which must stay declared before it.
 */
#include "ZorurAza/Storage/SQLiteError.h"

namespace ZorurAza {

SQLiteError::SQLiteError(std::int32_t code, std::string message)
    : code_(code), message_(std::move(message)), description_("sqlite " + std::to_string(code_) + ": " + message_) {}

}  // namespace ZorurAza
