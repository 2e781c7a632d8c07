#pragma once
// libcamextreader: what a local camera application links to read
// "Corvane Room Camera": 1280 x 720 UYVY pictures from the camera extension.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define CAMREADER_EXPORT __attribute__((visibility("default")))
#else
#define CAMREADER_EXPORT
#endif

typedef struct CamReader CamReader;

// Connects to the camera and starts streaming; NULL when no camera answers.
CAMREADER_EXPORT CamReader* CamReaderOpen(void);
// The next picture into `buffer` (at least 1280 x 720 x 2 bytes): 1 for a
// picture, 0 when none came within `timeoutMs`, -1 when the camera went away
// or the buffer is too small.
CAMREADER_EXPORT int CamReaderNextFrame(CamReader* reader, void* buffer, size_t size, int timeoutMs);
// Stops streaming and disconnects.
CAMREADER_EXPORT void CamReaderClose(CamReader* reader);

#ifdef __cplusplus
}
#endif
