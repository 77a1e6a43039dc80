#include "tavo_helper/Import/ImportStopText.h"

#include "ZorurAza/Network/AuthError.h"
#include "tavo_helper/Core/HelperCore.h"

namespace tavo_helper {

namespace {
constexpr const char* signedOutText =
    "tavo helper is signed out, so the import paused. nothing is lost. sign in from the tavo helper menu, then "
    "continue the import.";
constexpr const char* stoppedText =
    "the import stopped before it finished. nothing is lost: what arrived is kept, and continuing picks up where it "
    "stopped.";
}  // namespace

std::string importStopText(const std::exception_ptr& error) {
    // Rethrowing an empty pointer is undefined; a run stopped without an
    // error still gets the general sentence.
    if (!error) return stoppedText;
    try {
        std::rethrow_exception(error);
    } catch (const HelperCore::Failure& failure) {
        // Only the explanation's presence counts: an empty one is shown as it is.
        if (auto explanation = failure.explanation()) return *explanation;
    } catch (const ZorurAza::AuthError& auth) {
        if (auth.kind() == ZorurAza::AuthError::Case::signedOut) return signedOutText;
    } catch (...) {
        // Any other error, standard or not, gets the general sentence; the
        // caller keeps the error and logs it.
    }
    return stoppedText;
}

}  // namespace tavo_helper
