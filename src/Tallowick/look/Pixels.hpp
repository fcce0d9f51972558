#pragma once
// Geometry is worked out in fractional points; widgets take whole pixels, rounded up so
// that nothing drawn is clipped.
#include <cmath>

namespace Pixels {

inline int up(double value) { return static_cast<int>(std::ceil(value)); }

}  // namespace Pixels
