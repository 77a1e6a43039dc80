/*
 * Turns a caught failure into the one sentence to show, by rethrowing it and letting the first
 * catch clause that matches choose the text. The specific types stand before std::exception, which
 * would otherwise take those derived from it.
 */
#include "tavo_helper/Model/UnlockText.h"

#include "Platform/Http/HttpTransport.h"
#include "ZorurAza/Keys/PersonKey.h"
#include "ZorurAza/Network/NetworkFault.h"
#include "ZorurAza/Network/WireError.h"
#include "ZorurAza/Session/AuthError.h"
#include "tavo_helper/Core/ExplainedFailure.h"

namespace tavo_helper {

std::string UnlockText::of(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const ZorurAza::PersonKey::Failure& error) {
        // Only these two kinds blame the phrase; any other key failure gets the general text.
        if (error.kind() == ZorurAza::PersonKey::Failure::Case::wrongPassphrase ||
            error.kind() == ZorurAza::PersonKey::Failure::Case::passphrase)
            return wrongPhrase;
        return other;
    } catch (const ExplainedFailure& error) {
        // Its own words win even over "signedOut"; the code is looked at only when they are absent
        // or empty.
        auto text = error.explanation();
        if (text && !text->empty()) return *text;
        if (error.code() == "signedOut") return signIn;
        return other;
    } catch (const ZorurAza::AuthError& error) {
        if (ZorurAza::NetworkFault::isTransient(error)) return network;
        return signIn;
    } catch (const Platform::HttpError&) {
        return network;
    } catch (const std::exception& error) {
        return ZorurAza::NetworkFault::isTransient(error) ? network : other;
    } catch (...) {
        return other;  // no standard error: nothing more to say than that it failed
    }
    // Reached only for a null pointer, since each handler returns.
    return other;
}

}  // namespace tavo_helper
