#include "tavo_helper/App/Launch/LoginLaunch.h"

namespace tavo_helper {

bool launchedAsLoginItem(const std::map<std::string, std::string>& environment) {
    const auto found = environment.find(loginLaunchVariable);
    return found != environment.end() && found->second == "1";
}

}  // namespace tavo_helper
