/*
 * Decides whether a caller may act for an org; sign-in is tested first because the membership
 * check needs the user id.
 */
#include "standins/server/CaptureWorld.h"

#include "standins/server/ProcedureChecks.h"

namespace standins {

std::optional<Reply> refuseCaller(StandinServer& server, const Caller& caller, const std::string& org) {
    if (!caller.userID) return Reply::json(401, {{"error", "not signed in"}});
    if (!belongsTo(server, *caller.userID, org)) return Reply::json(403, {{"error", "not a member of this org"}});
    return std::nullopt;
}

}  // namespace standins
