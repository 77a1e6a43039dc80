#pragma once

#include "Platform/Bytes.h"
#include "Platform/Sqlite/DatabaseSnapshots.h"
#include "ZorurAzaImport/ObjectID.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ZorurAzaImport {

// Apple Notes' own database, read without writing anything, not even the
// side files SQLite keeps beside a database (Platform::ForeignDatabase). Every
// question opens its own connection and closes it before it returns, so calls
// may run on any thread at the same time. While a "-wal" lies beside the
// database, questions read one private copy of both, taken again whenever
// either file has changed; copies of this value share that copy.
struct NoteStoreStyles {
    // Why a question could not be answered.
    class Failure : public std::exception {
    public:
        enum class Kind { unreadable, otherStore, noRow };

        // The database did not open, a statement did not prepare or a step
        // failed; `message` is SQLite's ("open failed" without a connection).
        static Failure unreadable(std::string message) { return Failure(Kind::unreadable, std::move(message)); }
        // The id names another store than this database.
        static Failure otherStore() { return Failure(Kind::otherStore, {}); }
        // The id is not of the asked entity, or the row or its value is missing.
        static Failure noRow() { return Failure(Kind::noRow, {}); }

        Kind kind() const { return kind_; }
        const std::string& message() const { return message_; }
        const char* what() const noexcept override { return description_.c_str(); }
        bool operator==(const Failure& other) const { return kind_ == other.kind_ && message_ == other.message_; }

    private:
        Failure(Kind kind, std::string message);
        Kind kind_;
        std::string message_;
        std::string description_;
    };

    std::filesystem::path path;
    // The copy the questions read, shared by copies of this value.
    std::shared_ptr<Platform::DatabaseSnapshots> snapshots = std::make_shared<Platform::DatabaseSnapshots>();

    // ~/Library/Group Containers/group.com.apple.notes/NoteStore.sqlite
    static std::filesystem::path defaultPath();

    // "x-coredata://" + store + "/" + entity + "/p" + key, with `entity`
    // ("ICFolder", "ICNote") exactly; none for anything else.
    static std::optional<ObjectID> parseObjectID(std::string_view id, std::string_view entity);

    // Whether the database opens and records its store UUID: the
    // probe for Full Disk Access. Every failure gives false.
    bool readable() const;

    // Throw Failure. The id forms parse the id first (no parse: noRow).
    bool isTrash(std::string_view folderID) const;
    bool isDefault(std::string_view folderID) const;
    Platform::Bytes storedBody(std::string_view noteID) const;
    bool isTrash(const ObjectID& folder) const;
    bool isDefault(const ObjectID& folder) const;
    // The note's stored data, byte for byte; never empty.
    Platform::Bytes storedBody(const ObjectID& note) const;
};

}  // namespace ZorurAzaImport
