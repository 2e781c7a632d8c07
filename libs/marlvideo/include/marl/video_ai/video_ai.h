#pragma once

// The video AI module: a nameplate session per talk for face detection and
// face information on frames, the AI mask-to-gray conversion and the effect
// framework's per-frame user-data object. The video library's sessions,
// inputs and sinks call it directly by virtual slot, so the order below is a
// contract between deliverables. Every operation may be called from any
// thread.

#include "marl/base/module/module.h"
#include "marl/video/video_frame_types.h"

namespace marl::video_ai {

class __attribute__((visibility("default"))) VideoAi : public marl::base::module::Module {
 public:
  // The talk's session runs face detection on `frame` (the flags as the
  // session takes them); a talk without session only logs.
  virtual void FaceDetect(int talkId, const marl::video::VideoFrame& frame, bool useFrameFaces,
                          bool detect) = 0;                                                          // 6
  // Writes the gray picture of `mask` into `gray`'s memory: the converter's
  // result, -1 without a converter.
  virtual int MaskToGray(const marl::video::MaskInfo& mask, const marl::video::MaskInfo& gray) = 0;  // 7
  // The frame's user-data object takes the frame; a frame without one is
  // left alone.
  virtual void SetUserDataFrame(const marl::video::VideoFrame& frame) = 0;                          // 8
  // One user of the converter less; the converter goes with the last.
  virtual void ReleaseMaskToGray() = 0;                                                              // 9
  virtual int GetEfxUserDataSize() = 0;                                                              // 10
  // A fresh user-data object in place at `address`; an address that is no
  // frame's user-data object is refused.
  virtual void ReAllocUserData(long long address) = 0;                                               // 11
  // One user of the converter more; the first makes it.
  virtual void InitEfxPublic() = 0;                                                                  // 12
  // The frame the talk's session makes of `frame`; a copy of `frame` for a
  // talk without session.
  virtual marl::video::VideoFrame SetFaceInfo(int talkId, const marl::video::VideoFrame& frame,
                                              bool keepFaces) = 0;                                   // 13
  virtual void CreateSession(int talkId) = 0;                                                        // 14
  virtual void DestroySession(int talkId) = 0;                                                       // 15
};

}  // namespace marl::video_ai
