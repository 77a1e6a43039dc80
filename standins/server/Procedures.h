#pragma once

#include "standins/server/StandinServer.h"

namespace standins {

// Each adds one family of endpoints to the server.
void addAuthRoutes(StandinServer& server);
void addMemberRoutes(StandinServer& server);
void addMacSignInRoutes(StandinServer& server);
void addPersonKeyProcedures(StandinServer& server);
void addKeyPairProcedures(StandinServer& server);

}  // namespace standins
