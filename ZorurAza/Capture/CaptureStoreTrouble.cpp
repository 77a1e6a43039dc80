/*
 * Sorts the exception from a failed store opening into a trouble a person can act on. The
 * exception is rethrown so that its type picks the branch, and the free space settles errors that
 * do not name their cause. A null failure or an unknown type falls through to the last line, where
 * only the free space counts.
 */
#include "ZorurAza/Capture/CaptureStoreTrouble.h"

#include "ZorurAza/Capture/CaptureStore.h"
#include "ZorurAza/Storage/SQLiteError.h"

#include <sqlite3.h>

#include <cerrno>
#include <system_error>

namespace ZorurAza {

CaptureStoreTrouble captureStoreTrouble(const std::exception_ptr& failure,
                                        std::optional<std::uintmax_t> availableBytes) {
    // Unknown free space counts as enough, so it never turns an error into diskFull.
    const bool roomless = availableBytes && *availableBytes < storeRoomBytes;
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const NewerCaptureStoreError&) {
        return CaptureStoreTrouble::newer;
    } catch (const NotACaptureStoreError&) {
        return CaptureStoreTrouble::notOurs;
    } catch (const SQLiteError& error) {
        // The low byte is the primary code of an extended one: SQLITE_IOERR_WRITE is 778, and 778
        // & 0xFF is 10, SQLITE_IOERR.
        switch (error.code() & 0xFF) {
            case SQLITE_FULL:
                return CaptureStoreTrouble::diskFull;
            case SQLITE_CORRUPT:
            case SQLITE_NOTADB:
                return CaptureStoreTrouble::damaged;
            case SQLITE_IOERR:
            case SQLITE_CANTOPEN:
                return roomless ? CaptureStoreTrouble::diskFull : CaptureStoreTrouble::other;
            default:
                return CaptureStoreTrouble::other;
        }
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::no_space_on_device || error.code().value() == EDQUOT || roomless)
            return CaptureStoreTrouble::diskFull;
        return CaptureStoreTrouble::other;
    } catch (...) {
    }
    return roomless ? CaptureStoreTrouble::diskFull : CaptureStoreTrouble::other;
}

}  // namespace ZorurAza
