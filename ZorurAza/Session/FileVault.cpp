#include "ZorurAza/Session/FileVault.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/WholeFile.h"
#include "Platform/Log/BestEffort.h"

#include <nlohmann/json.hpp>

namespace ZorurAza {

namespace {
// One person's tokens: a few kilobytes.
constexpr std::size_t largestVaultFile = 1 << 20;
}  // namespace

FileVault::FileVault(std::filesystem::path url) : url_(std::move(url)) {}

std::optional<Tokens> FileVault::load() noexcept {
    try {
        const auto text = Platform::readWholeFile(url_, Platform::FollowLinks::no, largestVaultFile);
        if (!text) return std::nullopt;
        return Tokens::fromStoredBytes(Platform::asBytes(*text));
    } catch (const std::exception&) {
        // Whatever cannot be read reads as signed out.
        Platform::logFailure("session vault: reading the file", std::current_exception());
        return std::nullopt;
    }
}

void FileVault::save(const Tokens& tokens) {
    if (url_.has_parent_path()) Platform::createPrivateFolder(url_.parent_path());
    Platform::replaceFileAtomically(url_, tokens.stored().dump(),
                                    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

void FileVault::clear() noexcept {
    // No file is fine; a file that cannot be removed is left as it is.
    std::error_code error;
    std::filesystem::remove(url_, error);
    if (error) {
        Platform::logFailure("session vault: removing the file",
                             std::make_exception_ptr(std::filesystem::filesystem_error("remove", url_, error)));
    }
}

}  // namespace ZorurAza
