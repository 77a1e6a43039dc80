#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace ZorurAza {

// The failure of every database operation: SQLite's result code of the
// connection (-1 when the database could not be opened) and its message.
class SQLiteError : public std::exception {
public:
    SQLiteError(std::int32_t code, std::string message);

    std::int32_t code() const { return code_; }
    const std::string& message() const { return message_; }
    // "sqlite " + code + ": " + message
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::int32_t code_;
    std::string message_;
    std::string description_;
};

}  // namespace ZorurAza
