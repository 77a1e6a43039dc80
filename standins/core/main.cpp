#include "StandInCore.h"

#include <signal.h>
#include <sys/prctl.h>

int main() {
    // A test that crashes takes us with it instead of leaving us running.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A helper that has gone away must end us quietly through EPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    StandInCore core(StandInConfig::fromEnvironment());
    return core.run();
}
