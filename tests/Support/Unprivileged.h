#pragma once

// Commands run as an account without privileges, for tests (run as root)
// of what an ordinary person's process may and may not open.

#include <map>
#include <string>
#include <vector>

namespace TestSupport {

// The account "nobody" has on Debian: its user and group id.
inline constexpr unsigned nobodyID = 65534;

// `command` as nobody, with no supplementary groups, `environment` added to
// its environment: the argument vector to hand to runTool.
std::vector<std::string> asNobody(const std::map<std::string, std::string>& environment,
                                  const std::vector<std::string>& command);

}  // namespace TestSupport
