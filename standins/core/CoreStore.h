#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// What the stand-in core keeps between runs, in one SQLite file in the folder
// that "start" names. Secrets it is handed (access tokens, key bytes, grant
// secrets) are never written here.
class CoreStore {
public:
    explicit CoreStore(const std::filesystem::path& folder);

    void setValue(const std::string& key, const std::string& value);
    std::optional<std::string> value(const std::string& key);
    void removeValue(const std::string& key);

    // One statement with text or null parameters (absent = null).
    void run(const std::string& sql, const std::vector<std::optional<std::string>>& parameters = {});
    // Rows as JSON objects of texts, integers and nulls.
    nlohmann::json rows(const std::string& sql, const std::vector<std::optional<std::string>>& parameters = {});
    long long count(const std::string& sql, const std::vector<std::optional<std::string>>& parameters = {});

private:
    struct Close {
        void operator()(sqlite3* db) const { sqlite3_close(db); }
    };
    std::unique_ptr<sqlite3, Close> db_;
};
