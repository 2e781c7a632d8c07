/* Effect plug-ins for the host's tests, one source built once per kind:
 *   EFX_KIND_PASS      hands the given frame back
 *   EFX_KIND_INVERT    255 - Y into a borrowed output frame, U and V copied
 *   EFX_KIND_MASK      fills the frame's extra buffer, hands the frame back
 *   EFX_KIND_AI        a pass plug-in that also exports CreateMaskToGray
 * and the misbehaving ones (EFX_NO_CHALLENGE, EFX_BAD_ANSWER, EFX_INIT_FAIL,
 * EFX_NO_CREATE, EFX_NO_RESULT, EFX_SLOW, EFX_BOTH_PROCESS). Each records its
 * calls, comma-separated, in EfxTestCallLog(). */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "videoefx/plugin_abi.h"

#define EXPORT __attribute__((visibility("default")))

static pthread_mutex_t g_logMutex = PTHREAD_MUTEX_INITIALIZER;
static char g_calls[16384];
static EfxPluginLogFunc g_hostLog;

static void Record(const char* call) {
  pthread_mutex_lock(&g_logMutex);
  size_t used = strlen(g_calls);
  size_t need = strlen(call) + 2;
  if (used + need < sizeof(g_calls)) {
    if (used > 0) strcat(g_calls, ",");
    strcat(g_calls, call);
  }
  pthread_mutex_unlock(&g_logMutex);
}

EXPORT const char* EfxTestCallLog(void) { return g_calls; }

EXPORT void EfxTestClearCallLog(void) {
  pthread_mutex_lock(&g_logMutex);
  g_calls[0] = '\0';
  pthread_mutex_unlock(&g_logMutex);
}

struct Instance {
  char config[256];
  EfxRequestFrameBufCallback requestFrame;
  void* requestFrameData;
  EfxRequestExBufCallback requestEx;
  void* requestExData;
};

EXPORT int ModuleInit(const char* initConfig) {
  Record("ModuleInit");
  if (g_hostLog) {
    char line[300];
    int length = snprintf(line, sizeof(line), "plug-in init (%s)", initConfig ? initConfig : "");
    g_hostLog(EFX_LOG_INFO, line, length);
  }
#ifdef EFX_INIT_FAIL
  return -7;
#else
  return 0;
#endif
}

#ifndef EFX_NO_CHALLENGE
EXPORT int ModuleGetEncryptData(int challenge) {
  Record("ModuleGetEncryptData");
  int answer = EfxChallengeAnswer(challenge, (const void*)(uintptr_t)&ModuleInit);
#ifdef EFX_BAD_ANSWER
  answer += 1;
#endif
  return answer;
}
#endif

EXPORT int ModuleSetLogOutput(EfxPluginLogFunc log) {
  Record("ModuleSetLogOutput");
  g_hostLog = log;
  return 0;
}

EXPORT void ModuleUninit(void) { Record("ModuleUninit"); }
EXPORT void ModuleQuit(void) { Record("ModuleQuit"); }

EXPORT int ModuleIsEfxSupported(const char* query) {
  Record("ModuleIsEfxSupported");
  return query != NULL && strcmp(query, "unsupported") == 0 ? 1 : 0;
}

#ifndef EFX_NO_CREATE
EXPORT void* ModuleCreateInstance(void) {
  Record("ModuleCreateInstance");
  return calloc(1, sizeof(struct Instance));
}
#endif

EXPORT void ModuleDestoryInstance(void* instance) {
  Record("ModuleDestoryInstance");
  free(instance);
}

EXPORT int Start(void* instance, const char* startConfig) {
  Record("Start");
  if (instance == NULL) return -5;
  struct Instance* self = (struct Instance*)instance;
  snprintf(self->config, sizeof(self->config), "%s", startConfig ? startConfig : "");
  return 0;
}

EXPORT void Stop(void* instance) {
  (void)instance;
  Record("Stop");
}

EXPORT int SetConfig(void* instance, const char* config) {
  Record("SetConfig");
  if (instance == NULL || config == NULL) return -1;
  snprintf(((struct Instance*)instance)->config, sizeof(((struct Instance*)instance)->config), "%s", config);
  return strcmp(config, "refuse") == 0 ? -9 : 0;
}

EXPORT int SetParam(void* instance, const char* param) {
  (void)instance;
  Record("SetParam");
  return param != NULL && strcmp(param, "refuse") == 0 ? -9 : 0;
}

EXPORT void SetRequestFrameBufCallback(void* instance, EfxRequestFrameBufCallback callback, void* data) {
  Record("SetRequestFrameBufCallback");
  if (instance == NULL) return;
  ((struct Instance*)instance)->requestFrame = callback;
  ((struct Instance*)instance)->requestFrameData = data;
}

EXPORT void SetRequestExBufCallback(void* instance, EfxRequestExBufCallback callback, void* data) {
  Record("SetRequestExBufCallback");
  if (instance == NULL) return;
  ((struct Instance*)instance)->requestEx = callback;
  ((struct Instance*)instance)->requestExData = data;
}

static int Work(struct Instance* self, void* frame, int width, int height, void* dataY, void* dataU, void* dataV,
                int strideY, int strideUV, EfxProcessResultCallback result, void* callbackData) {
#ifdef EFX_SLOW
  struct timespec span = {2, 100000000};
  nanosleep(&span, NULL);
#endif
#if defined(EFX_KIND_INVERT)
  if (self == NULL || self->requestFrame == NULL) return -1;
  void* outY = NULL;
  void* outU = NULL;
  void* outV = NULL;
  int outStrideY = 0;
  int outStrideUV = 0;
  void* out = self->requestFrame(self->requestFrameData, width, height, &outY, &outU, &outV, &outStrideY,
                                 &outStrideUV);
  if (out == NULL) return -1;
  for (int row = 0; row < height; ++row) {
    const unsigned char* in = (const unsigned char*)dataY + (size_t)row * strideY;
    unsigned char* to = (unsigned char*)outY + (size_t)row * outStrideY;
    for (int col = 0; col < width; ++col) to[col] = (unsigned char)(255 - in[col]);
  }
  const int chromaWidth = (width + 1) / 2;
  const int chromaHeight = (height + 1) / 2;
  for (int row = 0; row < chromaHeight; ++row) {
    memcpy((unsigned char*)outU + (size_t)row * outStrideUV, (const unsigned char*)dataU + (size_t)row * strideUV,
           (size_t)chromaWidth);
    memcpy((unsigned char*)outV + (size_t)row * outStrideUV, (const unsigned char*)dataV + (size_t)row * strideUV,
           (size_t)chromaWidth);
  }
  result(callbackData, out);
  return 0;
#else
  (void)width;
  (void)height;
  (void)dataY;
  (void)dataU;
  (void)dataV;
  (void)strideY;
  (void)strideUV;
#if defined(EFX_KIND_MASK)
  if (self == NULL || self->requestEx == NULL) return -1;
  /* A mask of half the frame's size each way: one as large as the frame
     would not be recorded in the frame. */
  const int maskWidth = width > 1 ? width / 2 : 1;
  const int maskHeight = height > 1 ? height / 2 : 1;
  void* mask = NULL;
  int maskStride = 0;
  if (self->requestEx(self->requestExData, frame, 0, 0, maskWidth, maskHeight, &mask, &maskStride) != 0) return -1;
  for (int row = 0; row < maskHeight; ++row) {
    memset((unsigned char*)mask + (size_t)row * maskStride, 0xA5, (size_t)maskWidth);
  }
#else
  (void)self;
#endif
#ifndef EFX_NO_RESULT
  result(callbackData, frame);
#else
  (void)result;
  (void)callbackData;
#endif
  return 0;
#endif
}

EXPORT int Process(void* instance, void* frame, int width, int height, void* dataY, void* dataU, void* dataV,
                   int strideY, int strideUV, EfxProcessResultCallback result, void* callbackData) {
  Record("Process");
  return Work((struct Instance*)instance, frame, width, height, dataY, dataU, dataV, strideY, strideUV, result,
              callbackData);
}

#ifdef EFX_BOTH_PROCESS
EXPORT int ProcessEx(void* instance, void* frame, int width, int height, void* dataY, void* dataU, void* dataV,
                     int strideY, int strideUV, void* userData, EfxProcessResultCallback result, void* callbackData) {
  (void)userData;
  Record("ProcessEx");
  return Work((struct Instance*)instance, frame, width, height, dataY, dataU, dataV, strideY, strideUV, result,
              callbackData);
}
#endif

#ifdef EFX_KIND_AI
/* A threshold standing in for a mask-to-gray model: gray = mask >= 128 ? 255 : 0,
 * over the smaller of the two pictures. */
struct MaskToGray {
  EfxAiMaskToGray base;
  int threshold;
};

static int MaskToGrayProcess(EfxAiMaskToGray* self, void* maskFrame, void* grayFrame) {
  Record("MaskToGray.Process");
  const struct MaskToGray* object = (const struct MaskToGray*)self;
  const EfxImageFrame* mask = (const EfxImageFrame*)maskFrame;
  const EfxImageFrame* gray = (const EfxImageFrame*)grayFrame;
  const unsigned char* in = (const unsigned char*)mask->slots->GetData(mask);
  unsigned char* out = (unsigned char*)gray->slots->GetData(gray);
  if (in == NULL || out == NULL) return -1;
  const int width = mask->slots->GetWidth(mask) < gray->slots->GetWidth(gray) ? mask->slots->GetWidth(mask)
                                                                              : gray->slots->GetWidth(gray);
  const int height = mask->slots->GetHeight(mask) < gray->slots->GetHeight(gray) ? mask->slots->GetHeight(mask)
                                                                                 : gray->slots->GetHeight(gray);
  const int inStride = mask->slots->GetStride(mask);
  const int outStride = gray->slots->GetStride(gray);
  const long long inSize = mask->slots->GetDataSize(mask);
  const long long outSize = gray->slots->GetDataSize(gray);
  if (width <= 0 || height <= 0 || (long long)inStride * (height - 1) + width > inSize ||
      (long long)outStride * (height - 1) + width > outSize)
    return -1;
  for (int row = 0; row < height; ++row)
    for (int col = 0; col < width; ++col)
      out[(size_t)row * outStride + col] = in[(size_t)row * inStride + col] >= object->threshold ? 255 : 0;
  return 0;
}

static void MaskToGrayUninit(EfxAiMaskToGray* self) {
  (void)self;
  Record("MaskToGray.Uninit");
}

static int MaskToGrayReserved(EfxAiMaskToGray* self) {
  (void)self;
  return 0;
}

static void MaskToGrayRelease(EfxAiMaskToGray* self) {
  Record("MaskToGray.Release");
  free(self);
}

static const EfxAiMaskToGraySlots g_maskToGraySlots = {MaskToGrayProcess, MaskToGrayUninit, MaskToGrayReserved,
                                                       MaskToGrayRelease};

EXPORT EfxAiMaskToGray* CreateMaskToGray(void) {
  Record("CreateMaskToGray");
  struct MaskToGray* object = (struct MaskToGray*)calloc(1, sizeof(struct MaskToGray));
  if (object == NULL) return NULL;
  object->base.slots = &g_maskToGraySlots;
  object->threshold = 128;
  return &object->base;
}
#endif
