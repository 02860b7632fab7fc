#pragma once
// GLSL of the GPU utility filters and the keyer, embedded from
// filters/shaders at build time (the list is in UtilityNodes.cmake). Each
// text is its file without the final line end.
namespace QEL::LumetraUtils::Shaders {

extern const char SimpleVertex[]; // texture coordinate set 0 and the position
extern const char BoxBlurExact[];
extern const char BoxBlurFast[];
extern const char Tint[];
extern const char BrightnessContrast[];
extern const char ColorFilter[];
// Texture coordinate set 1 carries the front image's coordinates in the key
// pass, whose two inputs need not lie at the same place.
extern const char KeyerVertex[];
// A pixel of exactly the backing's chromaticity has no direction (its limit
// is 0), not the NaN of 0 * inversesqrt(0).
extern const char Keyer[];
extern const char KeyerChoke[];
extern const char KeyerCopy[];
extern const char KeyerLerp[];
extern const char KeyerLerp01[];
extern const char KeyerBox[];
extern const char KeyerRemap[];
extern const char KeyerOutput[];

} // namespace QEL::LumetraUtils::Shaders
