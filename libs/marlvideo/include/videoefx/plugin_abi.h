/* The boundary between the effects host and its plug-in libraries. A plug-in
 * exports the entry points below as plain C symbols; only ModuleInit and
 * ModuleGetEncryptData are required. Frame handles are host objects that a
 * plug-in never dereferences, only passes back. Texts are NUL-terminated,
 * integers 32-bit. Shared by the host and by plug-ins built separately: keep
 * this header C and keep every type's shape. */
#ifndef VIDEOEFX_PLUGIN_ABI_H
#define VIDEOEFX_PLUGIN_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Host functions handed to a plug-in. */
typedef int (*EfxPluginLogFunc)(int level, const char* text, int length);
typedef void (*EfxProcessResultCallback)(void* callbackData, void* outputFrame);
typedef void* (*EfxRequestFrameBufCallback)(void* callbackData, int width, int height, void** dataY, void** dataU,
                                            void** dataV, int* strideY, int* strideUV);
typedef int (*EfxRequestExBufCallback)(void* callbackData, void* frame, int index, int second, int width, int height,
                                       void** data, int* stride);

/* Library entry points. */
typedef int (*EfxModuleInitFunc)(const char* initConfig);
typedef int (*EfxModuleGetEncryptDataFunc)(int challenge);
typedef int (*EfxModuleSetLogOutputFunc)(EfxPluginLogFunc log);
typedef void (*EfxModuleUninitFunc)(void);
typedef void (*EfxModuleQuitFunc)(void);
typedef int (*EfxModuleIsEfxSupportedFunc)(const char* query);
typedef void* (*EfxModuleCreateInstanceFunc)(void);
typedef void (*EfxModuleDestoryInstanceFunc)(void* instance);

/* Instance entry points. */
typedef int (*EfxStartFunc)(void* instance, const char* startConfig);
typedef void (*EfxStopFunc)(void* instance);
typedef int (*EfxSetConfigFunc)(void* instance, const char* config);
typedef int (*EfxSetParamFunc)(void* instance, const char* param);
typedef void (*EfxSetRequestFrameBufCallbackFunc)(void* instance, EfxRequestFrameBufCallback callback,
                                                  void* callbackData);
typedef void (*EfxSetRequestExBufCallbackFunc)(void* instance, EfxRequestExBufCallback callback, void* callbackData);
typedef int (*EfxProcessFunc)(void* instance, void* frame, int width, int height, void* dataY, void* dataU,
                              void* dataV, int strideY, int strideUV, EfxProcessResultCallback result,
                              void* callbackData);
typedef int (*EfxProcessExFunc)(void* instance, void* frame, int width, int height, void* dataY, void* dataU,
                                void* dataV, int strideY, int strideUV, void* userData,
                                EfxProcessResultCallback result, void* callbackData);

/* AI effect objects. A factory answers an object whose first member points at
 * its table of operations; every operation takes the object first. Slot 0
 * performs the effect, 1 releases its resources, 2 is kept for the plug-in,
 * 3 destroys the object. An owner always calls Uninit, then Release. */
typedef struct EfxAiMaskToGray EfxAiMaskToGray;
typedef struct EfxAiFaceDetect EfxAiFaceDetect;
typedef struct EfxAiEPlateCutter EfxAiEPlateCutter;

typedef struct EfxAiMaskToGraySlots {
  /* mask and gray are host pictures (EfxImageFrame); gray is written. */
  int (*Process)(EfxAiMaskToGray* self, void* mask, void* gray);
  void (*Uninit)(EfxAiMaskToGray* self);
  int (*Reserved)(EfxAiMaskToGray* self);
  void (*Release)(EfxAiMaskToGray* self);
} EfxAiMaskToGraySlots;
struct EfxAiMaskToGray {
  const EfxAiMaskToGraySlots* slots;
};

typedef struct EfxAiFaceDetectSlots {
  /* frame is a host video frame (EfxVideoFrame); roiResult the frame's ROI
   * result record (EfxRoiResult), filled up to its capacity. */
  int (*Process)(EfxAiFaceDetect* self, void* frame, void* roiResult);
  void (*Uninit)(EfxAiFaceDetect* self);
  int (*Reserved)(EfxAiFaceDetect* self);
  void (*Release)(EfxAiFaceDetect* self);
} EfxAiFaceDetectSlots;
struct EfxAiFaceDetect {
  const EfxAiFaceDetectSlots* slots;
};

typedef struct EfxAiEPlateCutterSlots {
  /* images: one host picture buffer (EfxDeliveryImageFrame) per ROI entry. */
  int (*Process)(EfxAiEPlateCutter* self, void* frame, void* roiResult, void** images);
  void (*Uninit)(EfxAiEPlateCutter* self);
  int (*Reserved)(EfxAiEPlateCutter* self);
  void (*Release)(EfxAiEPlateCutter* self);
} EfxAiEPlateCutterSlots;
struct EfxAiEPlateCutter {
  const EfxAiEPlateCutterSlots* slots;
};

/* AI effect factories some plug-ins export besides the entry points. */
typedef EfxAiMaskToGray* (*EfxCreateMaskToGrayFunc)(void);
typedef EfxAiFaceDetect* (*EfxCreateFaceDetectFunc)(void);
typedef EfxAiEPlateCutter* (*EfxCreateEPlateCutterFunc)(void);

/* One face region of a ROI result record (20 bytes). */
typedef struct EfxRoiEntry {
  int32_t x, y, width, height, faceId;
} EfxRoiEntry;
typedef struct EfxRoiResult {
  EfxRoiEntry* entries;
  int32_t capacity;
  int32_t count;
} EfxRoiResult;

/* The host's pictures are C++ objects of the platform's C++ ABI (Itanium):
 * the first word points at the virtual table, whose first two entries are
 * the destructors. A C plug-in calls them through these views, passing the
 * object first; it never destroys them. */
typedef struct EfxImageFrameSlots {
  void* destructors[2];
  int (*GetWidth)(const void* self);
  int (*GetHeight)(const void* self);
  int (*GetStride)(const void* self);
  void* (*GetData)(const void* self);
  int (*GetDataSize)(const void* self);
  int (*Reserved)(const void* self);
} EfxImageFrameSlots;
typedef struct EfxImageFrame {
  const EfxImageFrameSlots* slots;
} EfxImageFrame;

typedef struct EfxVideoFrameSlots {
  void* destructors[2];
  int (*GetWidth)(const void* self);
  int (*GetHeight)(const void* self);
  int (*GetStrideY)(const void* self);
  int (*GetStrideUV)(const void* self);
  void* (*GetDataY)(const void* self);
  void* (*GetDataU)(const void* self);
  void* (*GetDataV)(const void* self);
  int (*GetDataSize)(const void* self);
  long long (*GetHardwareBuffer)(const void* self);
} EfxVideoFrameSlots;
typedef struct EfxVideoFrame {
  const EfxVideoFrameSlots* slots;
} EfxVideoFrame;

typedef struct EfxDeliveryImageFrameSlots {
  void* destructors[2];
  void (*SetDataSize)(void* self, int size);
  int (*GetWidth)(const void* self);
  int (*GetHeight)(const void* self);
  int (*GetStride)(const void* self);
  void* (*GetData)(const void* self);
  int (*GetBufferSize)(const void* self);
  int (*GetDataSize)(const void* self);
  int (*GetFormat)(const void* self);
} EfxDeliveryImageFrameSlots;
typedef struct EfxDeliveryImageFrame {
  const EfxDeliveryImageFrameSlots* slots;
} EfxDeliveryImageFrame;

/* Log levels of the host's sink. */
enum { EFX_LOG_TRACE = 0, EFX_LOG_DEBUG = 1, EFX_LOG_INFO = 2, EFX_LOG_WARN = 3, EFX_LOG_ERROR = 4, EFX_LOG_CRITICAL = 5 };

/* The conformance handshake (not a verification of origin): the host asks
 * ModuleGetEncryptData with a random challenge in 1..65535 and compares the
 * answer with EfxChallengeAnswer of the same challenge and the address at
 * which it found ModuleInit. */
#define EFX_CHALLENGE_MAKER "corvane"
#define EFX_CHALLENGE_MULTIPLIER 0x9E3779B1u

static inline uint32_t EfxFnv1a32(const char* text) {
  uint32_t hash = 2166136261u;
  for (; *text; ++text) {
    hash ^= (uint8_t)*text;
    hash *= 16777619u;
  }
  return hash;
}

static inline int EfxChallengeAnswer(int challenge, const void* moduleInit) {
  const uint32_t answer = ((uint32_t)challenge * EFX_CHALLENGE_MULTIPLIER) ^ (uint32_t)(uintptr_t)moduleInit ^
                          EfxFnv1a32(EFX_CHALLENGE_MAKER);
  return (int)answer;
}

#ifdef __cplusplus
}
#endif

#endif
