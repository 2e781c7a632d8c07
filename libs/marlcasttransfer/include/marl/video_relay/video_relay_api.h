#pragma once

// The client API of the video relay module, in the form of the TCP server's
// (tcp_server_api.h) with the tag "marl.video_relay", except that:
// - the synchronous functions wait without limit (monitor 50 ms);
// - the observer is called on the callback executor while the emitting
//   thread waits for it ("marl.api.observer.sync"); its exception is raised
//   again in the emitter, and an observer that has gone is skipped ("Sync
//   observer nullptr:[VideoRelayObserver.<event>]").

#include <functional>
#include <memory>
#include <string>

#include "marl/cast_transfer/marlcasttransfer_export.h"
#include "marl/response.h"
#include "marl/video_relay/video_relay.h"

namespace marl::video_relay {

class MARLCASTTRANSFER_EXPORT VideoRelayObserver {
 public:
  virtual void onFrame(int channelId, int frameId, const FrameData& frame) = 0;
  virtual void onError(int channelId, int error, const std::string& text) = 0;

 protected:
  VideoRelayObserver() = default;
  VideoRelayObserver(const VideoRelayObserver&) = default;
  VideoRelayObserver& operator=(const VideoRelayObserver&) = default;
  ~VideoRelayObserver() = default;
};

MARLCASTTRANSFER_EXPORT void VideoRelaySignalsRegister_AddObserver(VideoRelaySignals& signals,
                                                                   const std::weak_ptr<VideoRelayObserver>& observer);
MARLCASTTRANSFER_EXPORT void VideoRelaySignalsRegister_RemoveObserver(
    const std::weak_ptr<VideoRelayObserver>& observer) noexcept;

class MARLCASTTRANSFER_EXPORT VideoRelayApi {
 public:
  VideoRelayApi() = delete;

  using CreateChannelCallback = std::function<void(int code, const std::string& message, int channelId)>;
  using ResultCallback = std::function<void(int code, const std::string& message)>;

  static void CreateChannel(const VideoRelayInfo& info, const CreateChannelCallback& callback);
  static void ReleaseChannel(int channelId, const ResultCallback& callback);
  static void RequestKeyFrame(int channelId, const ResultCallback& callback);
  static void ReleaseFrame(int channelId, int frameId, const ResultCallback& callback);
  static void UpdateBitrate(int channelId, int bitrate, const ResultCallback& callback);
  static void AddVideoRelayObserver(const std::weak_ptr<VideoRelayObserver>& observer);
  static void RemoveVideoRelayObserver(const std::weak_ptr<VideoRelayObserver>& observer);
};

MARLCASTTRANSFER_EXPORT Response<int> CreateChannel(const VideoRelayInfo& info) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> ReleaseChannel(int channelId) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> RequestKeyFrame(int channelId) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> ReleaseFrame(int channelId, int frameId) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> UpdateBitrate(int channelId, int bitrate) noexcept;
MARLCASTTRANSFER_EXPORT void AddVideoRelayObserver(const std::weak_ptr<VideoRelayObserver>& observer);
MARLCASTTRANSFER_EXPORT void RemoveVideoRelayObserver(const std::weak_ptr<VideoRelayObserver>& observer);

}  // namespace marl::video_relay
