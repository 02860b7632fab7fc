#pragma once
// Kernel texts embedded from nimbra_filters/kernels at build time (the list
// is in CMakeLists.txt, NIMBRA_EMBEDDED_KERNELS).
namespace QEL::NimbraFilters::Embedded {

extern const char KVBlendModesRegistered[]; // kernels/KVBlendModes.vnklib
extern const char KVBlendModesFull[]; // kernels/blend/KVBlendModes.vnklib
extern const char BlendModeHarness[]; // kernels/blend/BlendModeHarness.vnk
extern const char Premultiply[];
extern const char Unpremultiply[];
extern const char Bilateral2D[];
extern const char LinearChannelSwizzle[]; // the host adapters' channel permutation
extern const char SingleBlur[]; // kernels/blur/SingleBlur.vnk
extern const char SingleChannelBlur[]; // kernels/blur/SingleChannelBlur.vnk
extern const char SingleBoxBlur[]; // kernels/blur/SingleBoxBlur.vnk
extern const char SinglePassFastBlur[]; // kernels/blur/SinglePassFastBlur.vnk
extern const char SingleBlurVariant[]; // kernels/blur/SingleBlurVariant.vnk
extern const char directionalBlur[]; // kernels/blur/directionalBlur.vnk
extern const char RadialBlur[]; // kernels/blur/RadialBlur.vnk
extern const char RadialBlurSpin[]; // kernels/blur/RadialBlurSpin.vnk
extern const char RadialBlurZoom[]; // kernels/blur/RadialBlurZoom.vnk
extern const char Simple1DGaussBlur[]; // kernels/blur/Simple1DGaussBlur.vnk
extern const char ChokeAlphaRemap[]; // kernels/blur/ChokeAlphaRemap.vnk
extern const char SingleDefringe[]; // kernels/defringe/SingleDefringe.vnk
// The body after "kernel NAME" of the defringe node's own text.
extern const char SingleDefringeNodeBody[]; // kernels/defringe/SingleDefringeNode.vnkbody

extern const char CompositeUnsharpMask[]; // kernels/sharpen/CompositeUnsharpMask.vnk
extern const char hueSatWithCol[]; // kernels/huesat/hueSatWithCol.vnk
extern const char huesatExitNode[]; // kernels/huesat/huesatExitNode.vnk
extern const char huesatExitNodeDeep32[]; // kernels/huesat/huesatExitNodeDeep32.vnk
extern const char huesatEntryNode[]; // kernels/huesat/huesatEntryNode.vnk
extern const char huesatRepeatNode[]; // kernels/huesat/huesatRepeatNode.vnk

// Colour, keying, ramp, keyer and liquify texts.
extern const char BC2Filter[]; // kernels/colour/BC2Filter.vnk
extern const char tintNew[]; // kernels/colour/tintNew.vnk
extern const char Curves[]; // kernels/colour/Curves.vnk
extern const char TNExposure[]; // kernels/colour/TNExposure.vnk
extern const char colorBalance2New[]; // kernels/colour/colorBalance2New.vnk
extern const char colorBalanceHLS[]; // kernels/colour/colorBalanceHLS.vnk
extern const char Invert[]; // kernels/colour/Invert.vnk
extern const char LinearCKTry[]; // kernels/colour/LinearCKTry.vnk
extern const char ColorMatrix[]; // kernels/colour/ColorMatrix.vnk
extern const char ChannelSwap[]; // kernels/colour/ChannelSwap.vnk
extern const char alphaLevelNew[]; // kernels/keying/alphaLevelNew.vnk
extern const char bevelAlpha[]; // kernels/keying/bevelAlpha.vnk
extern const char ColorDifferenceKey[]; // kernels/keying/ColorDifferenceKey.vnk
extern const char FindEdges[]; // kernels/keying/FindEdges.vnk
extern const char SimplifiedSharpenFilter[]; // kernels/keying/SimplifiedSharpenFilter.vnk
extern const char Ramp[]; // kernels/ramp/Ramp.vnk
extern const char SimpleComposite[]; // kernels/ramp/SimpleComposite.vnk
extern const char KravoAlphaRemap[]; // kernels/keyer/KravoAlphaRemap.vnk
extern const char KravoAlphaInterpMip[]; // kernels/keyer/KravoAlphaInterpMip.vnk
extern const char KravoChoke1[]; // kernels/keyer/KravoChoke1.vnk
extern const char KravoChoke2[]; // kernels/keyer/KravoChoke2.vnk
extern const char KravoComposite[]; // kernels/keyer/KravoComposite.vnk
extern const char KravoKeyer[]; // kernels/keyer/KravoKeyer.vnk
extern const char KravoAlphaMip[]; // kernels/keyer/KravoAlphaMip.vnk
extern const char liquifyK[]; // kernels/liquify/liquifyK.vnk
extern const char ChannelThreshold[]; // kernels/glow/ChannelThreshold.vnk
extern const char CompositeGlow[]; // kernels/glow/CompositeGlow.vnk
extern const char CompositeShadow[]; // kernels/glow/CompositeShadow.vnk
extern const char CompositeGlow2[]; // kernels/glow/CompositeGlow2.vnk

} // namespace QEL::NimbraFilters::Embedded
