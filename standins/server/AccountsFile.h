#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace standins {

class Accounts;

// Keeps the people and the live tokens of `accounts` in a JSON file, so a
// person signed in against one run of the stand-in server is still signed
// in against the next: the file is read once when this is made (a missing
// file is an empty one) and rewritten in one step whenever the accounts
// change, looked at a few times a second by a thread of its own, and once
// more by `save` (on the server's way out).
class AccountsFile {
public:
    // Throws std::runtime_error when the file is there but cannot be read.
    AccountsFile(Accounts& accounts, std::filesystem::path path);
    ~AccountsFile();
    AccountsFile(const AccountsFile&) = delete;
    AccountsFile& operator=(const AccountsFile&) = delete;

    // Writes the accounts when they differ from what the file holds; a
    // failed write is logged to standard error and tried again next time.
    void save();

private:
    std::string snapshot() const;
    void load();

    Accounts& accounts_;
    std::filesystem::path path_;
    std::mutex lock_;
    std::string written_;
    std::jthread watcher_;
};

}  // namespace standins
