// Flat function interface of the JPEG codec: plain records, plain functions,
// signed 32-bit status codes. Exported by name from the program.
#pragma once

#include <stdint.h>

#if defined(__GNUC__)
#define ZVJPEG_EXPORT __attribute__((visibility("default")))
#else
#define ZVJPEG_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

struct ZVJPEGDecoderCell;
struct ZVJPEGEncoderCell;
typedef struct ZVJPEGDecoderCell* ZVJPEGDecoderHandle;
typedef struct ZVJPEGEncoderCell* ZVJPEGEncoderHandle;

enum {
    ZVJPEG_OK = 0,
    ZVJPEG_ERR_DQT_SHORT = -1,
    ZVJPEG_ERR_DQT_TABLE = -2,
    ZVJPEG_ERR_HUFFMAN = -3,
    ZVJPEG_ERR_SOS = -4,
    ZVJPEG_ERR_SCAN_DATA = -5,
    ZVJPEG_ERR_SOF = -6,
    ZVJPEG_ERR_NO_FRAME = -7,
    ZVJPEG_ERR_DQT_PRECISION = -8,
    ZVJPEG_ERR_COMPONENTS = -9,
    ZVJPEG_ERR_ROTATE_REFUSED = -101,
    ZVJPEG_ERR_INVALID_ARGUMENT = -102,
    ZVJPEG_ERR_OUT_OF_MEMORY = -103,
    ZVJPEG_ERR_METADATA_AFTER_IMAGE = -104,
    ZVJPEG_WARN_BAD_AC_CODE = -300,
    ZVJPEG_WARN_DATA_ENDED = -301,
    ZVJPEG_ERR_CALLBACK = -350
};

// What kind of failure a decoder's last read met (ZVJPEGDecoderFailureDetail).
enum {
    ZVJPEG_FAILURE_NONE = 0,
    ZVJPEG_FAILURE_CORRUPT = 1, // the data breaks the JPEG format or ends early
    ZVJPEG_FAILURE_UNSUPPORTED = 2, // valid JPEG this codec does not decode (12-bit, arithmetic, lossless, hierarchical)
    ZVJPEG_FAILURE_OTHER = 3 // argument, memory or a callback of the caller
};

enum {
    ZVJPEG_CS_AUTO = 0,
    ZVJPEG_CS_RGB = 1,
    ZVJPEG_CS_GREY = 2,
    ZVJPEG_CS_CMYK = 4,
    ZVJPEG_CS_STORED = 5
};

typedef struct ZVJPEGReader {
    void* clientData;
    bool (*skip)(void* clientData, unsigned count);
    bool (*read)(void* clientData, void* destination, unsigned capacity, unsigned* delivered);
    void (*release)(void* clientData);
} ZVJPEGReader;

typedef struct ZVJPEGWriter {
    void* clientData;
    bool (*write)(void* clientData, const void* data, unsigned length, unsigned* written);
    void (*close)(void* clientData);
} ZVJPEGWriter;

typedef struct ZVJPEGDecodeOptions {
    uint8_t scaleX;
    uint8_t scaleY;
} ZVJPEGDecodeOptions;

typedef struct ZVJPEGEncodeOptions {
    int32_t quality;
    uint32_t frameType;
    int32_t huffmanMode;
} ZVJPEGEncodeOptions;

typedef struct ZVJPEGRotateOptions {
    int32_t rotation;
    ZVJPEGEncodeOptions encodeOptions;
    uint32_t reserved;
} ZVJPEGRotateOptions;

typedef struct ZVJPEGHeader {
    uint16_t width;
    uint16_t height;
    uint8_t componentCount;
    int32_t colorSpace;
} ZVJPEGHeader;

// Channel c of pixel (x, y) lies at planes[c] + x * pixelStride + y * rowStride.
// rowStride is 32 bits wide: a 16-bit stride cannot describe the rows of a
// wide colour image (65,535 pixels of 3 or 4 channels).
typedef struct ZVJPEGImageContent {
    uint8_t* planes[4];
    uint16_t pixelStride;
    uint32_t rowStride;
    uint8_t channelCount;
} ZVJPEGImageContent;

typedef struct ZVJPEGWarningHandler {
    void* clientData;
    bool (*warning)(void* clientData, int32_t status);
} ZVJPEGWarningHandler;

typedef struct ZVJPEGMetaDataHandler {
    void* clientData;
    void (*requestBuffer)(void* clientData, uint8_t appIndex, uint16_t length, void** buffer);
    void (*deliver)(void* clientData, uint8_t appIndex, uint16_t length, void* buffer, bool complete);
} ZVJPEGMetaDataHandler;

typedef struct ZVJPEGTiledContentWriter {
    void* clientData;
    bool (*begin)(void* clientData, int32_t bandHeight, int32_t width);
    bool (*getTile)(void* clientData, uint32_t position, uint32_t size, ZVJPEGImageContent* content);
    bool (*tileDone)(void* clientData, uint32_t position, uint32_t size, ZVJPEGImageContent content);
    void (*end)(void* clientData);
} ZVJPEGTiledContentWriter;

typedef struct ZVJPEGTiledContentReader {
    void* clientData;
    bool (*begin)(void* clientData, int32_t bandHeight, int32_t width);
    bool (*getTile)(void* clientData, uint32_t position, uint32_t size, ZVJPEGImageContent* content);
    void (*end)(void* clientData);
} ZVJPEGTiledContentReader;

typedef struct ZVJPEGRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
} ZVJPEGRect;

typedef struct ZVJPEGData {
    const void* data;
    uint32_t size;
} ZVJPEGData;

typedef struct ZVJPEGMetaData {
    uint8_t appIndex;
    uint16_t length;
    const void* data;
} ZVJPEGMetaData;

ZVJPEG_EXPORT int32_t ZVJPEGLibInit(void);
ZVJPEG_EXPORT void ZVJPEGLibTerminate(void);

ZVJPEG_EXPORT int32_t ZVJPEGDecodeOptionsInitDefault(ZVJPEGDecodeOptions* options);
ZVJPEG_EXPORT int32_t ZVJPEGEncodeOptionsInitDefault(ZVJPEGEncodeOptions* options);
ZVJPEG_EXPORT int32_t ZVJPEGRotateOptionsInitDefault(ZVJPEGRotateOptions* options);

ZVJPEG_EXPORT int32_t ZVJPEGDecoderCreate(ZVJPEGReader reader, ZVJPEGDecodeOptions options, bool lenient,
                                          ZVJPEGWarningHandler* handler, ZVJPEGDecoderHandle* out);
ZVJPEG_EXPORT int32_t ZVJPEGDecoderCreateUsingData(const void* data, unsigned size, ZVJPEGDecodeOptions options,
                                                   bool lenient, ZVJPEGWarningHandler* handler,
                                                   ZVJPEGDecoderHandle* out);
ZVJPEG_EXPORT int32_t ZVJPEGDecoderReadHeader(ZVJPEGDecoderHandle decoder, ZVJPEGMetaDataHandler* metadata,
                                              ZVJPEGHeader* header);
ZVJPEG_EXPORT int32_t ZVJPEGDecoderReadContent(ZVJPEGDecoderHandle decoder, int32_t colorSpace,
                                               ZVJPEGImageContent content);
ZVJPEG_EXPORT int32_t ZVJPEGDecoderReadTiledContent(ZVJPEGDecoderHandle decoder, int32_t colorSpace,
                                                    ZVJPEGTiledContentWriter writer);
ZVJPEG_EXPORT void ZVJPEGDecoderRelease(ZVJPEGDecoderHandle decoder);
// The kind of the failure behind the status that the decoder's last header
// or content read returned (a ZVJPEG_FAILURE_ value; -102 for a null
// handle), and a short static message in *text when text is not null.
ZVJPEG_EXPORT int32_t ZVJPEGDecoderFailureDetail(ZVJPEGDecoderHandle decoder, const char** text);

// Bound inside the program only.
int32_t ZVJPEGEncoderCreate(ZVJPEGWriter writer, ZVJPEGEncodeOptions options, ZVJPEGEncoderHandle* out);
ZVJPEG_EXPORT int32_t ZVJPEGEncoderWriteContent(ZVJPEGEncoderHandle encoder, uint32_t size, int32_t channels,
                                                int32_t colorSpace, ZVJPEGImageContent content);
ZVJPEG_EXPORT int32_t ZVJPEGEncoderWriteTiledContent(ZVJPEGEncoderHandle encoder, uint32_t size, int32_t channels,
                                                     int32_t colorSpace, ZVJPEGTiledContentReader reader);
ZVJPEG_EXPORT int32_t ZVJPEGEncoderWriteMetaData(ZVJPEGEncoderHandle encoder, const void* data,
                                                 uint32_t lengthAndMarker);
ZVJPEG_EXPORT int32_t ZVJPEGEncoderBulkWriteMetaData(ZVJPEGEncoderHandle encoder, const void* bytes,
                                                     unsigned length);
ZVJPEG_EXPORT void ZVJPEGEncoderRelease(ZVJPEGEncoderHandle encoder);

ZVJPEG_EXPORT int32_t ZVJPEGRotateImage(ZVJPEGReader reader, ZVJPEGWriter writer, ZVJPEGRotateOptions options);

#ifdef __cplusplus
}
#endif
