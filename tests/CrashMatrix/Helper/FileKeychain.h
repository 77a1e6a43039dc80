#pragma once

#include "Platform/Keychain/Keychain.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

namespace TestSupport {

// A keychain that one helper process hands to the next: it reads its items
// from a file when made, keeps every change in memory, and writes them back
// only when asked (so a helper killed mid-run never leaves half a file).
// The items are stand-in sessions of a test, in a test's own folder.
class FileKeychain final : public Platform::Keychain {
public:
    // A missing file is an empty keychain.
    explicit FileKeychain(std::filesystem::path file);

    std::optional<Platform::KeychainItem> read(const Platform::KeychainQuery& query) override;
    void write(const Platform::KeychainQuery& query, const Platform::KeychainItem& item) override;
    void remove(const Platform::KeychainQuery& query) override;

    // Writes every item to the file. Throws std::runtime_error.
    void save();

private:
    using Key = std::tuple<std::string, std::string, std::optional<std::string>>;

    std::filesystem::path file_;
    std::mutex lock_;
    std::map<Key, Platform::KeychainItem> items_;
};

}  // namespace TestSupport
