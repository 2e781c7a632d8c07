#pragma once

// The video relay module's interface, records and signal group. The library
// declares it for its clients but holds no implementation and registers no
// module, so its client API answers the module lookup's failure until one is
// registered. Other libraries call the operations by their virtual slot (the
// module base 0-5, then GetVideoRelaySignals 6 to UpdateBitrate 11).

#include <string>

#include "marl/base/module/module.h"
#include "marl/base/threading/signal.h"

namespace marl::video_relay {

// The request of CreateChannel, copied whole by the client API. What its
// fields mean is the implementation's.
struct VideoRelayInfo {
  std::string uuid;
  std::string source;
  std::string destination;
  struct Parameters {
    int port = 0;
    int bitrate = 0;
    bool enabled = false;
  } parameters;
  std::string options;
};

// A frame of a relay channel, valid while onFrame runs and until
// ReleaseFrame gives it back; its content is the implementation's.
struct FrameData {};

// Synchronous: each connected function runs before the emission returns.
// The module emits them on one of its own threads, not the callback executor.
struct __attribute__((visibility("default"))) VideoRelaySignals {
  marl::base::threading::Signal<void(int, int, const FrameData&)> onFrame;  // channel id, frame
  marl::base::threading::Signal<void(int, int, const std::string&)> onError;
};

class __attribute__((visibility("default"))) VideoRelay : public marl::base::module::Module {
 public:
  virtual VideoRelaySignals& GetVideoRelaySignals() = 0;
  virtual int CreateChannel(const VideoRelayInfo& info) = 0;
  virtual void ReleaseChannel(int channelId) = 0;
  virtual void RequestKeyFrame(int channelId) = 0;
  virtual void ReleaseFrame(int channelId, int frameId) = 0;
  virtual void UpdateBitrate(int channelId, int bitrate) = 0;
};

}  // namespace marl::video_relay
