/*
 * Scales a float linearly onto a whole-number slider position and back again, with ShownPosition
 * adding a clamp for display.
 */
#include "utilities/wxqelwidgets/nodeeditor/SliderMapping.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace SliderMapping {

int ValueToPosition(float value, float minimum, float maximum) {
    if (minimum > maximum)
        std::swap(minimum, maximum);
    // Both ends are matched exactly before any division, so rounding cannot miss 100 or 0.
    if (value == maximum)
        return 100;
    if (value == minimum)
        return 0;
    if (!(maximum > minimum)) // equal bounds (or NaN): no span to divide by
        return value > maximum ? 100 : 0;
    const float distance = std::fabs(static_cast<float>(value - minimum));
    const double position = static_cast<double>(distance) / (static_cast<double>(maximum) - minimum) * 100.0;
    // The negated test also catches NaN, which must not reach the cast to int.
    if (!(position < std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    // The cast truncates: 1 in 0..3 gives 33.33 and so 33, which PositionToValue turns into 0.99.
    return static_cast<int>(position);
}

float PositionToValue(int position, float minimum, float maximum) {
    if (minimum > maximum)
        std::swap(minimum, maximum);
    if (position == 100)
        return maximum;
    if (position == 0)
        return minimum;
    return static_cast<float>(minimum + (static_cast<double>(maximum) - minimum) * (position / 100.0));
}

int ShownPosition(float value, float minimum, float maximum) {
    return std::clamp(ValueToPosition(value, minimum, maximum), 0, 100);
}

} // namespace SliderMapping
