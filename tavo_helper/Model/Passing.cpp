#include "tavo_helper/Model/Passing.h"

#include "tavo_helper/Core/HelperCore.h"

namespace tavo_helper {

bool isPassing(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HelperCore::Failure& refused) {
        const auto code = refused.code();
        return !code || *code == "transient" || *code == "signedOut" || *code == "timeout";
    } catch (...) {
        return true;  // not the core's answer: no process, a store write...
    }
}

}  // namespace tavo_helper
