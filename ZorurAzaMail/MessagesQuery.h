#pragma once

#include <string>
#include <string_view>

namespace ZorurAzaMail {

// The statement that reads recent Messages rows: ?1 is the bound in
// nanoseconds, ?2 in seconds (rows may hold either), ?3 the row limit.
inline constexpr std::string_view messagesQuery =
    "select text, attributedBody, date from message\n"
    "where (date >= ?1 or date >= ?2) and (length(text) > 0 or attributedBody is not null)\n"
    "order by date desc limit ?3";

// The read-only SQLite address of a database file: "file:", the path with
// every character a URL path may not hold percent-encoded, "?mode=ro".
std::string readOnlyDatabaseUri(std::string_view path);

}  // namespace ZorurAzaMail
