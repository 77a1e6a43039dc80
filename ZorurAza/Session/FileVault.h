#pragma once

#include "ZorurAza/Session/TokenVault.h"

#include <filesystem>

namespace ZorurAza {

// The tokens in one JSON file, written atomically. The file holds secrets:
// it is made readable by its owner only (0600) in a folder made 0700.
class FileVault : public TokenVault {
public:
    explicit FileVault(std::filesystem::path url);

    const std::filesystem::path& url() const { return url_; }

    std::optional<Tokens> load() noexcept override;
    // Throws std::system_error (or std::filesystem::filesystem_error).
    void save(const Tokens& tokens) override;
    void clear() noexcept override;

private:
    std::filesystem::path url_;
};

}  // namespace ZorurAza
