#include "standins/server/Procedures.h"

namespace standins {

void addKeyPairProcedures(StandinServer& /*server*/) {}

}  // namespace standins
