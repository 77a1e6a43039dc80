/*
 * Builds a command line that drops privileges before the wanted program starts; it runs nothing
 * itself.
 */
#include "tests/Support/Unprivileged.h"

namespace TestSupport {

std::vector<std::string> asNobody(const std::map<std::string, std::string>& environment,
                                  const std::vector<std::string>& command) {
    const std::string id = std::to_string(nobodyID);
    // setpriv starts env, which applies the NAME=value words and then starts the command.
    std::vector<std::string> line = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "env"};
    for (const auto& [name, value] : environment)
        line.push_back(name + "=" + value);
    line.insert(line.end(), command.begin(), command.end());
    return line;
}

}  // namespace TestSupport
