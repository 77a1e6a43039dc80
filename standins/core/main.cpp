#include "StandInCore.h"

#include <signal.h>

int main() {
    // A helper that has gone away must end us quietly through EPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    StandInCore core(StandInConfig::fromEnvironment());
    return core.run();
}
