#pragma once
// The observer of the capture module's signal block: six of its fourteen
// members (0, 1 and 10 to 13), in that order. onKeepAliveTimeOut is delivered
// on the framework's callback executor; the other five also run there while
// the emitting thread waits, so the frame is valid only during the call and
// an exception reaches the emitter. An observer is held weakly; remove it
// while still owning it.

#include <memory>

#include "marl/capture/capture.h"

namespace marl::capture {

class CaptureObserver {
 public:
  virtual void onKeepAliveTimeOut() {}
  virtual void onCaptureFrame(int /*id*/, marl::video::VideoType /*type*/, const marl::video::VideoFrame& /*frame*/) {}
  virtual void onCapturePause(int /*id*/, marl::video::VideoType /*type*/) {}
  virtual void onCaptureResume(int /*id*/, marl::video::VideoType /*type*/) {}
  virtual void onCaptureFailed(int /*id*/, marl::video::VideoType /*type*/) {}
  virtual void onCaptureMagFailed(int /*id*/, marl::video::VideoType /*type*/) {}

 protected:
  ~CaptureObserver() = default;
};

// Connects the six members to the observer, filed under its address
// ("addObserver, observer=[..]" on "marl.capture"); an expired observer
// connects nothing.
__attribute__((visibility("default"))) void CaptureSignalsRegister_AddObserver(
    CaptureSignals& signals, const std::weak_ptr<CaptureObserver>& observer);
// Ends every connection of a live observer ("removeObserver, observer=[..]").
__attribute__((visibility("default"))) void CaptureSignalsRegister_RemoveObserver(
    const std::weak_ptr<CaptureObserver>& observer);

}  // namespace marl::capture
