// "rest/v1/member": the organisations a person belongs to, with the data
// service's filters "eq.", "order" and "limit". A caller sees only its own rows.
#include "standins/server/Accounts.h"
#include "standins/server/Procedures.h"

#include <algorithm>

namespace standins {

namespace {

// Answers with the signed-in person's membership rows, working on copies so that filtering and
// sorting leave the account's own list alone. Each "eq." filter thins the rows as the query is
// walked, while "order" and "limit" are only remembered and applied afterwards, so their place in
// the query does not matter. A caller whose id has no account gets an empty array, not an error.
Reply members(StandinServer& server, const Request& request) {
    if (!request.caller.userID) return Reply::error(401, "invalid jwt");
    auto person = server.accounts().byID(*request.caller.userID);
    if (!person) return Reply::json(200, nlohmann::json::array());

    std::vector<nlohmann::json> rows;
    for (auto row : person->memberships) {
        // Set before the filters run, so that "user_id=eq.<id>" has a cell to match.
        row["user_id"] = person->id;
        rows.push_back(row);
    }
    std::optional<std::size_t> limit;
    std::optional<std::pair<std::string, bool>> order;  // column, ascending
    for (const auto& [name, value] : request.query) {
        if (name == "select") continue;
        if (name == "limit") {
            limit = static_cast<std::size_t>(std::stoul(value));
        } else if (name == "order") {
            // "name.desc" gives {"name", false}; plain "name" has no dot, so the whole text is the
            // column, ascending.
            auto dot = value.rfind('.');
            order = {value.substr(0, dot), dot == std::string::npos || value.substr(dot + 1) != "desc"};
        } else if (value.starts_with("eq.")) {
            std::string wanted = value.substr(3);
            std::erase_if(rows, [&](const nlohmann::json& row) {
                auto cell = row.find(name);
                // A row without the column, or with a cell that is not a string, never matches.
                return cell == row.end() || !cell->is_string() || cell->get<std::string>() != wanted;
            });
        } else {
            return Reply::error(400, "unsupported filter on " + name);
        }
    }
    if (order) {
        // A missing column compares as empty text; ties keep their order.
        std::stable_sort(rows.begin(), rows.end(), [&](const nlohmann::json& a, const nlohmann::json& b) {
            std::string x = a.value(order->first, "");
            std::string y = b.value(order->first, "");
            return order->second ? x < y : y < x;
        });
    }
    // Without the size check, resize would pad a short list with nulls.
    if (limit && rows.size() > *limit) rows.resize(*limit);
    nlohmann::json answer = nlohmann::json::array();
    for (const auto& row : rows)
        answer.push_back(row);
    return Reply::json(200, answer);
}

}  // namespace

void addMemberRoutes(StandinServer& server) {
    StandinServer* s = &server;
    server.addRoute("GET", "rest/v1/member", [s](const Request& r) { return members(*s, r); });
}

}  // namespace standins
