/*
 * libnerk_tnr: temporal noise reduction for semi-planar YUV camera frames.
 *
 * One handle per frame stream. Calling order:
 *   nerkTnrCreate -> nerkTnrInit -> nerkTnrProcess* -> nerkTnrUninit [-> nerkTnrInit ...]
 *   -> nerkTnrDestroy
 * A handle is used by one thread at a time. Every call runs on the caller's thread and
 * nerkTnrProcess returns only after the GPU has finished the frame.
 *
 * Return codes: 0 success; 2 wrong state; 3 missing or invalid argument; 5 handle without
 * engine; 8 an internal error was caught; 9 (nerkTnrProcess) the GPU work of a filtered frame
 * failed: the destination luma is a copy of the source luma (the chroma is copied as always)
 * and the next frame restarts the sequence; other values are passed up from the share-buffer
 * service or from OpenCL (negative OpenCL statuses).
 */
#ifndef NERK_TNR_H_
#define NERK_TNR_H_

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define NERK_TNR_API __attribute__((visibility("default")))
#else
#define NERK_TNR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Sample format of a frame: 16-bit little-endian samples. Any other value means 8-bit. */
#define NERK_TNR_FORMAT_16BIT 0x2001

typedef struct TnrHandle {
  void* engine;        /* the engine owned by the handle */
  uint8_t reserved[8]; /* zero, never used */
} TnrHandle;

typedef struct TnrVersion {
  int32_t major;
  int32_t minor;
  int32_t patch;
  int32_t build;
  const char* versionString; /* "TNR_1.0.0.7", static */
  const char* buildDate;     /* "Apr 13 2026", static */
} TnrVersion;

typedef struct TnrCreateParam {
  const char* configPath; /* XML tuning file */
  const char* workDir;    /* directory of the OpenCL program-binary cache file */
} TnrCreateParam;

typedef struct TnrInitParam {
  int32_t width;
  int32_t height;
} TnrInitParam;

typedef struct TnrProcessParam {
  uint8_t bypass; /* non-zero: copy source to destination unchanged */
  /* reserved[0], reserved[1]: the luma noise sigma of this frame if the caller knows it (for
   * instance from the ISP's noise model for the current gain), on the 8-bit scale, as a
   * little-endian count of 1/256 steps: sigma = (reserved[0] | reserved[1] << 8) / 256.
   * 0 lets the library estimate it from the frames. Used only by the noise-adaptive mode of
   * the tuning file. reserved[2]: zero. */
  uint8_t reserved[3];
  int32_t frameIndex; /* caller's sequence number; a jump of 2 or more restarts the filter */
} TnrProcessParam;

/* One semi-planar YUV frame (luma plane, then interleaved U,V pairs at half height) in DMA
 * share buffers. Row pitch of a plane = size / max(rows, plane height). */
typedef struct TnrImage {
  int32_t format; /* NERK_TNR_FORMAT_16BIT, or 8-bit samples */
  int32_t width;  /* luma samples per row; a chroma row holds as many samples */
  int32_t height; /* luma rows; the chroma plane has height / 2 rows */
  uint8_t reserved0[4];
  void* planeY;  /* CPU address of the first luma sample */
  void* planeUV; /* CPU address of the first chroma sample (two buffers and bypass; must be
                    non-null, but a filtered one-buffer frame uses planeY + sizeY) */
  uint8_t reserved1[32];
  int32_t rowsY;  /* rows of the luma allocation (scanlines) */
  int32_t rowsUV; /* rows of the chroma allocation */
  uint8_t reserved2[8];
  int32_t sizeY;  /* bytes of the luma plane */
  int32_t sizeUV; /* bytes of the chroma plane */
  uint8_t reserved3[8];
  int32_t fdY;  /* dma-buf descriptor of the luma plane, >= 1 */
  int32_t fdUV; /* descriptor of the chroma plane; < 1 or == fdY: one buffer, chroma
                   starting sizeY bytes after the luma */
  uint8_t reserved4[32];
} TnrImage;

NERK_TNR_API TnrVersion nerkTnrGetVersion(void);
NERK_TNR_API TnrHandle* nerkTnrCreate(const TnrCreateParam* param);
NERK_TNR_API int32_t nerkTnrInit(TnrHandle* handle, const TnrInitParam* param);
NERK_TNR_API int32_t nerkTnrProcess(TnrHandle* handle, const TnrImage* src,
                                    const TnrProcessParam* param, TnrImage* dst);
NERK_TNR_API int32_t nerkTnrUninit(TnrHandle* handle);
NERK_TNR_API int32_t nerkTnrDestroy(TnrHandle* handle);

/* Log function of the library: prefixes the tag with "EKT_", echoes the line on standard
 * output and hands it to the platform log library. */
NERK_TNR_API int ektAndroidLogPrint(int priority, const char* tag, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The layouts are part of the interface (AArch64 and x86-64 LP64 ABI). */
#if defined(__cplusplus)
#define NERK_TNR_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define NERK_TNR_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
NERK_TNR_STATIC_ASSERT(sizeof(TnrHandle) == 16, "TnrHandle is 16 bytes");
NERK_TNR_STATIC_ASSERT(sizeof(TnrVersion) == 32, "TnrVersion is 32 bytes");
NERK_TNR_STATIC_ASSERT(offsetof(TnrVersion, versionString) == 16, "versionString at 16");
NERK_TNR_STATIC_ASSERT(offsetof(TnrVersion, buildDate) == 24, "buildDate at 24");
NERK_TNR_STATIC_ASSERT(offsetof(TnrCreateParam, workDir) == 8, "workDir at 8");
NERK_TNR_STATIC_ASSERT(offsetof(TnrInitParam, height) == 4, "height at 4");
NERK_TNR_STATIC_ASSERT(offsetof(TnrProcessParam, frameIndex) == 4, "frameIndex at 4");
NERK_TNR_STATIC_ASSERT(sizeof(TnrImage) == 136, "TnrImage is 136 bytes");
NERK_TNR_STATIC_ASSERT(offsetof(TnrImage, planeY) == 16, "planeY at 16");
NERK_TNR_STATIC_ASSERT(offsetof(TnrImage, planeUV) == 24, "planeUV at 24");
NERK_TNR_STATIC_ASSERT(offsetof(TnrImage, rowsY) == 64, "rowsY at 64");
NERK_TNR_STATIC_ASSERT(offsetof(TnrImage, rowsUV) == 68, "rowsUV at 68");
NERK_TNR_STATIC_ASSERT(offsetof(TnrImage, sizeY) == 80, "sizeY at 80");
NERK_TNR_STATIC_ASSERT(offsetof(TnrImage, sizeUV) == 84, "sizeUV at 84");
NERK_TNR_STATIC_ASSERT(offsetof(TnrImage, fdY) == 96, "fdY at 96");
NERK_TNR_STATIC_ASSERT(offsetof(TnrImage, fdUV) == 100, "fdUV at 100");
#endif
#undef NERK_TNR_STATIC_ASSERT

#endif /* NERK_TNR_H_ */
