/*
 * Turns the login item's argument into an environment mark, so that both ways of starting at login
 * are read by one test.
 */
#include "tavo_helper/App/Launch/LoginLaunch.h"

#include "Platform/Desktop/AutostartLoginItem.h"

#include <algorithm>

namespace tavo_helper {

std::map<std::string, std::string> loginMarked(std::map<std::string, std::string> environment,
                                               const std::vector<std::string>& arguments) {
    // The name at the front is skipped; the size test keeps begin() + 1 valid for an empty list.
    if (arguments.size() > 1 && std::find(arguments.begin() + 1, arguments.end(),
                                          Platform::AutostartLoginItem::loginArgument) != arguments.end())
        environment[loginLaunchVariable] = "1";
    return environment;
}

bool launchedAsLoginItem(const std::map<std::string, std::string>& environment) {
    const auto found = environment.find(loginLaunchVariable);
    return found != environment.end() && found->second == "1";
}

}  // namespace tavo_helper
