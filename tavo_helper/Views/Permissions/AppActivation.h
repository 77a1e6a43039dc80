#pragma once

#include "tavo_helper/Permissions/PermissionWatch.h"

namespace tavo_helper {

// The app becoming the active one, as Qt tells it; a QGuiApplication must
// exist while subscriptions live.
ActivationSource appActivation();

}  // namespace tavo_helper
