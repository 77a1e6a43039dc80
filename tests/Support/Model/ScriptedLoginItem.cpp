/*
 * Hands out a login item whose three callbacks work on this object's fields through its address,
 * so changes the test makes later take effect at the next call.
 */
#include "tests/Support/Model/ScriptedLoginItem.h"

#include <stdexcept>

namespace TestSupport {

tavo_helper::LoginItem ScriptedLoginItem::item() {
    return tavo_helper::LoginItem{[this] { return status; },
                                  [this] {
                                      // Counted before the failure, which leaves status as it was.
                                      ++registrations;
                                      if (fails) throw std::runtime_error("login items refused");
                                      status = registered;
                                  },
                                  [this] {
                                      ++unregistrations;
                                      if (fails) throw std::runtime_error("login items refused");
                                      status = tavo_helper::LoginItem::Status::notRegistered;
                                  }};
}

}  // namespace TestSupport
