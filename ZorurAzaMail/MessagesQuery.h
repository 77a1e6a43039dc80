#pragma once

#include <string_view>

namespace ZorurAzaMail {

// The statement that reads recent Messages rows: ?1 is the bound in
// nanoseconds, ?2 in seconds (rows may hold either), ?3 the row limit.
inline constexpr std::string_view messagesQuery =
    "select text, attributedBody, date from message\n"
    "where (date >= ?1 or date >= ?2) and (length(text) > 0 or attributedBody is not null)\n"
    "order by date desc limit ?3";

}  // namespace ZorurAzaMail
