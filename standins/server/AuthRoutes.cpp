#include "standins/server/Procedures.h"

namespace standins {

void addAuthRoutes(StandinServer& /*server*/) {}
void addMemberRoutes(StandinServer& /*server*/) {}
void addMacSignInRoutes(StandinServer& /*server*/) {}

}  // namespace standins
