// Mapping between a float in [minimum, maximum] and a slider position 0..100.
#pragma once

namespace SliderMapping {
// Bounds given in the wrong order are used in order; equal bounds give 0 or
// 100 without dividing by zero.
int ValueToPosition(float value, float minimum, float maximum);
float PositionToValue(int position, float minimum, float maximum);
// The position the slider control shows: within 0..100.
int ShownPosition(float value, float minimum, float maximum);
} // namespace SliderMapping
