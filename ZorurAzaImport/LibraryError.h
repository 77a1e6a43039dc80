#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace ZorurAzaImport {

// A failure of the Apple Notes reader; its description is shown to the
// person as it is.
class LibraryError : public std::exception {
public:
    enum class Kind { script, shape };

    // The script ended with `status`; `text` is its trimmed standard error.
    static LibraryError script(std::int32_t status, std::string text);
    // Apple Notes answered something the reader cannot use.
    static LibraryError shape(std::string text);

    // Whether an error text is Apple Notes refusing automation: it carries
    // "-1743" or, in any letter case, "not authorized". The one rule for
    // every caller that tells a refusal from other failures.
    static bool refusesAutomation(std::string_view text);

    Kind kind() const { return kind_; }
    std::int32_t status() const { return status_; }
    const std::string& text() const { return text_; }
    bool refusesAutomation() const { return kind_ == Kind::script && refusesAutomation(text_); }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const LibraryError& other) const {
        return kind_ == other.kind_ && status_ == other.status_ && text_ == other.text_;
    }

private:
    LibraryError(Kind kind, std::int32_t status, std::string text);
    Kind kind_;
    std::int32_t status_;
    std::string text_;
    std::string description_;
};

}  // namespace ZorurAzaImport
