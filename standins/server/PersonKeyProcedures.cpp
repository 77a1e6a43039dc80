#include "standins/server/Procedures.h"

namespace standins {

void addPersonKeyProcedures(StandinServer& /*server*/) {}

}  // namespace standins
