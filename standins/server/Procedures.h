#pragma once

#include "standins/server/StandinServer.h"

namespace standins {

// Each adds one family of endpoints to the server.
void addAuthRoutes(StandinServer& server);           // AuthRoutes.cpp
void addMemberRoutes(StandinServer& server);         // MemberRoutes.cpp
void addMacSignInRoutes(StandinServer& server);      // MacSignInRoutes.cpp
void addPersonKeyProcedures(StandinServer& server);  // PersonKeyProcedures.cpp
void addKeyPairProcedures(StandinServer& server);    // KeyPairProcedures.cpp
void addWatchSignInRoutes(StandinServer& server);    // WatchSignInRoutes.cpp

}  // namespace standins
