#pragma once
// libcamextclient: activates the user's camera extension and feeds it the
// room camera's pictures (1280 x 720 UYVY). The callers serialise the calls.

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define CAMEXT_EXPORT __attribute__((visibility("default")))
#else
#define CAMEXT_EXPORT
#endif

// Starts the extension when none answers and reports, on a thread of the
// library, 0 once it greets, -1 when it is missing, exits or stays silent for
// 10 s (never 1). Always answers 0.
CAMEXT_EXPORT int CameraExtensionInitWithCallBack(void (*callback)(int));
// The same activation without a callback. Always 0.
CAMEXT_EXPORT int CameraExtensionInit(void);
// Nothing. Always 0.
CAMEXT_EXPORT int CameraExtensionUnInit(void);
// Connects to the extension's sink: 0, or -1 when no extension answers.
CAMEXT_EXPORT int CameraExtensionStart(void);
// Stops the sink: the extension shows its placeholder again.
CAMEXT_EXPORT void CameraExtensionStop(void);
// Hands one picture of width x height x 2 bytes over without waiting; dropped
// while not started, when shorter than one 1280 x 720 picture, or while the
// previous one is still being sent ("error enqueuing"). Arguments after the
// third are ignored.
CAMEXT_EXPORT void CameraExtensionPushFrame(const void* data, int width, int height, ...);
// 1 while some reader streams from the camera, else 0; never blocks.
CAMEXT_EXPORT int CameraExtensionClientCount(void);

#ifdef __cplusplus
}
#endif
