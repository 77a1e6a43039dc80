#pragma once

namespace Platform {

// The desktop's dark or light appearance.
enum class Appearance { light, dark };
// The desktop's Reduce Motion setting.
enum class Motion { full, reduced };

}  // namespace Platform
