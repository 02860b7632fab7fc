/* CLX, the colour engine: profiles, colour transforms and GPU shaders of
 * transforms, served through YOL's get-address procedure under the
 * interfaces "CLXInterface2", "CLXShaderInterface" and
 * "CLXBitDepthConverterInterface". Clients never link against it: they look
 * every procedure up by name. The colour science is LittleCMS 2's. */
#pragma once

#include "yol/YOL.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CLXProfileRec* CLXProfile;
typedef struct CLXTransformRec* CLXTransform;
typedef struct CLXStringRec* CLXString;

/* Four characters, the first in the most significant byte ('sRGB' = 0x73524742). */
typedef uint32_t CLX_ProfileCode;
/* ICC rendering intents: 0 perceptual, 1 relative colorimetric, 2 saturation,
 * 3 absolute colorimetric. */
typedef uint32_t CLX_RenderIntent;
/* Status of "CLXInterface2": 0 is success. */
typedef int32_t CLX_Status;

enum {
    CLX_StatusOK = 0,
    CLX_StatusBadArgument = 0x62617267, /* 'barg' */
    CLX_StatusUnknownProfile = 0x70726F66, /* 'prof' */
    CLX_StatusNoTransform = 0x78666D21, /* 'xfm!' */
    CLX_StatusNotSupported = 0x756E7370, /* 'unsp' */
    CLX_StatusOutOfMemory = 0x6D656D21 /* 'mem!' */
};

/* An unsigned count and up to ten (key, value) pairs; entries beyond the
 * count are ignored. The one key: 'flut' != 0 makes the shader a 3D lookup
 * table (given to MakeColorTransform or to NewShader). */
typedef struct _t_CLX_Options {
    uint32_t count;
    uint32_t pairs[10][2];
} _t_CLX_Options;

/* How a texture of a shader parameter is created (OpenGL enums). */
typedef struct _t_CGMTextureCreateParams {
    uint32_t target;
    int32_t level;
    uint32_t internalFormat;
    int32_t width;
    int32_t height;
    int32_t depth;
    int32_t unused;
    uint32_t format;
    uint32_t type;
    uint32_t filter1; /* minification */
    uint32_t filter2; /* magnification */
    uint32_t wrapR;
    uint32_t wrapS;
    uint32_t wrapT;
    const void* data; /* owned by the shader */
} _t_CGMTextureCreateParams;

enum {
    CLX_ParamMatrix33 = 0x736D3333, /* 'sm33' */
    CLX_ParamMatrix44 = 0x736D3434, /* 'sm44' */
    CLX_ParamTexture1D = 0x73743164, /* 'st1d' */
    CLX_ParamTexture2D = 0x73743264, /* 'st2d' */
    CLX_ParamTexture3D = 0x73743364 /* 'st3d' */
};

typedef struct _t_CLX_ShaderParameterData {
    uint32_t kind;
    CLXString name; /* the GLSL uniform name; the caller releases it */
    _t_CGMTextureCreateParams texture;
} _t_CLX_ShaderParameterData;

/* The only shader family: a GLSL function that converts a vec4 in place. */
enum { CLX_ShaderFamilyFunction = 0x73616673 /* 'safs' */ };

/* "CLXInterface2" procedures that clients call (procedure type "CLX_" +
 * selector + "Proc2"). Every other selector of the interface resolves to a
 * procedure that does nothing and reports CLX_StatusNotSupported. */
typedef CLX_Status (*CLX_ProfileFromDescriptionProc2)(CLXProfile* profile, CLXString description);
typedef CLX_Status (*CLX_ProfileFromCodeProc2)(CLXProfile* profile, CLX_ProfileCode code);
typedef CLX_Status (*CLX_ReferenceProfileProc2)(CLXProfile profile);
typedef CLX_Status (*CLX_UnReferenceProfileProc2)(CLXProfile profile);
typedef CLX_Status (*CLX_MakeStringProc2)(CLXString* string, const char* text, int32_t reserved);
typedef CLX_Status (*CLX_ReferenceStringProc2)(CLXString string);
typedef CLX_Status (*CLX_UnReferenceStringProc2)(CLXString string);
/* Copies the text with its terminator into buffer (within capacity); with a
 * null buffer stores the length the buffer needs (terminator included). */
typedef CLX_Status (*CLX_StringASCIIProc2)(CLXString string, char* buffer, uint32_t* length, uint32_t capacity);
typedef CLX_Status (*CLX_MakeColorTransformProc2)(CLXTransform* transform, CLXProfile source, CLXProfile destination,
                                                  CLX_RenderIntent intent, const _t_CLX_Options* options);
typedef CLX_Status (*CLX_ReferenceTransformProc2)(CLXTransform transform);
typedef CLX_Status (*CLX_UnReferenceTransformProc2)(CLXTransform transform);
typedef CLX_Status (*CLX_OptimizeTransformProc2)(CLXTransform* optimized, CLXTransform transform, int32_t reserved);
/* "CLXShaderInterface" (statuses are YOL error handles, null = success). */
typedef YOLStatus (*CLXNewShaderProc)(uint32_t family, CLXTransform transform, const _t_CLX_Options* options,
                                      YOLContainerRef* shader);
typedef YOLStatus (*CLXFamilyProc)(YOLContainerRef shader, uint32_t* family);
typedef YOLStatus (*CLXStringsProc)(YOLContainerRef shader, CLXString* functionName, CLXString* code,
                                    CLXString* third);
typedef YOLStatus (*CLXNumParametersProc)(YOLContainerRef shader, int32_t* count);
typedef YOLStatus (*CLXParameterProc)(YOLContainerRef shader, int32_t index, _t_CLX_ShaderParameterData* record);
/* Copies a matrix parameter's floats, column after column (as OpenGL takes a
 * matrix that is not transposed); with a null buffer stores the byte size. */
typedef YOLStatus (*CLXCopyDataProc)(YOLContainerRef shader, int32_t index, float* buffer, uint32_t* size);

/* Start and stop. The start registers the interfaces with YOL (returns 0 on
 * success); starts are counted and the last stop unregisters them. */
int32_t CLXStartup(YOLGetAddressProc getAddress, int32_t reserved);
int32_t CLXShutdown(void);

#ifdef __cplusplus
}
#endif
