#pragma once

// The projection session with a room host reached by RPC login (protocol type
// 0, filed under handle 0). It offers a media description through the RPC
// client's projection service and follows the host's projection events: on
// start it builds two video and two audio channels, the AVC share session,
// the TVS audio session (or asks the manager for pod audio) and a touch task,
// and forwards the packets between the modules and the channels.
//
// Threads: operations come from the session manager on the framework's logic
// executor, where the 16 RPC handlers and the key-frame timer also run. The
// operations and the state-changing handlers hold m_sessionMutex (a fiber
// recursive mutex); the key-frame action and the log-only handlers run without
// it. The packet handlers run on the emitting modules' threads without a lock:
// the channel ids, cast id and counters they read are atomics, and the first
// video packet posts the key-frame timer start to the logic executor. Touch
// task creation and destruction run on the strand "marl.cast.rpc_session".
//
// Host events are checked against the request in flight: an init only for the
// request id just sent, start and restart only for that init's session id, a
// host stop or share stop only for the current session id; others are logged
// and ignored.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "marl/audio/audio_types.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/fiber_mutex.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/cast/sessions/cast_session.h"
#include "marl/cast/sessions/channel_sender_slot.h"
#include "marl/cast_transfer/cast_transfer_types.h"
#include "marl/rpc_client/rpc_client_types.h"
#include "marl/video/video_enums.h"

namespace marl::base::log {
class Logger;
}
namespace marl::base::threading {
class Executor;
class SteadyTimer;
}  // namespace marl::base::threading
namespace marl::cast_transfer {
class CastTransfer;
}
namespace marl::rpc_client {
class RpcClient;
}
namespace marl::video {
class Video;
}
namespace marl::video_profile {
class VideoProfile;
}
namespace marl::audio {
class Audio;
}
namespace marl::touch_control {
class TouchControl;
}

namespace marl::cast {

class RpcSession : public CastSession, public std::enable_shared_from_this<RpcSession> {
 public:
  // Looks the modules up once; any of them may be absent.
  RpcSession(long long handle, int kind, bool onPod);
  ~RpcSession() override;

  marl::base::threading::AsyncSignal<CastState> onCastStateChanged;
  marl::base::threading::AsyncSignal<int> onCastStartVideoCapture;
  marl::base::threading::AsyncSignal<int> onUpdateCastId;
  marl::base::threading::AsyncSignal<int> onCastRestartVideoCapture;
  marl::base::threading::AsyncSignal<bool> onCastAudioShareStateChanged;
  // start, ip, rtpPort, rtcpPort, key: the computer's sound through the pod.
  marl::base::threading::AsyncSignal<bool, std::string, int, int, std::string> DealReqPodAudioStateChanged;

  void Init() override;
  void UnInit() override;
  void SetCastId(int castId) override;
  bool StartCast() override;
  bool StopCast(bool notify) override;
  bool SetEnableCastVoice(bool enable) override;
  bool ReConnect() override;
  // Runs ConnectServer; always false.
  bool Connect() override;

  bool StartProjection();
  bool StopProjection(bool notify);
  void ConnectServer();
  bool ReConnectServer();
  void DisconnectServer();
  void UpdateCastConnectState(marl::rpc_client::ConnectState state);
  void UpdateCastState(CastState state, bool notify, bool force);

  // The RPC handlers (logic executor).
  void DealCastTransportStateChanged(marl::rpc_client::ConnectState state);
  void DealCastSessionInit(int reqId, int sessionId, const marl::rpc_client::MediaInfo& info);
  void DealCastStart(int sessionId);
  void DealCastRestart(int sessionId, const marl::rpc_client::MediaInfo& info);
  void DealCastStop(int sessionId);
  void DealCastReject(int reqId);
  void DealKeyFrameRequest(int reqId);
  void DealUpdateImageQuality(int reqId, int imageQuality);
  void DealSetResolution(marl::rpc_client::ResolutionType type, int fps);
  void DealSetIsTalking(bool isTalking);
  void DealUpdateVideoCapability(const std::string& param);
  void DealUpdateStatus(const marl::rpc_client::CastStatus& status);
  void DealShareIncoming(const marl::rpc_client::ShareInfo& info);
  void DealShareStop(int reqId);
  void DealShareStreamStart(int sessionId, const marl::rpc_client::MediaInfo& info);
  void DealRecvShareReqFailed(int sessionId, marl::rpc_client::RecvError error);

  // The packet handlers (emitting threads).
  void DealVideoDataToTransfer(int talkId, marl::video::VideoType type, const std::vector<unsigned char>& data,
                               marl::video::NetStreamType streamType);
  void DealAudioDataToTransfer(int talkId, const std::vector<uint8_t>& data, marl::audio::NetStreamType type);
  void DealTransferDataToVideo(int channelId, const std::vector<int8_t>& data);

  void StartReqKeyFrameTimerTask(int timeOutMs);
  void StopReqKeyFrameTimerTask();

  // "H.264"/"H.265"/"H.263"/"MJPEG"/"YUV" (letter case ignored) to
  // "H264"/"H265"/"H263"/"MJPEG"/"YUV"; any other name "H264".
  static std::string GetVideoCodecName(const std::string& codecName);
  // 8388608 .. 20971520.
  static int ClampBandwidth(int bitrate);

  CastState GetCastState() const { return m_castState; }
  int GetLastSessionId() const { return m_iLastSessionId; }
  int GetVideoRtpChannelId() const { return m_iVideoRtpChId.load(); }
  int GetVideoRtcpChannelId() const { return m_iVideoRtcpChId.load(); }
  int GetAudioRtpChannelId() const { return m_iAudioRtpChId.load(); }
  int GetAudioRtcpChannelId() const { return m_iAudioRtcpChId.load(); }
  int GetKeyFrameRequestCount() const { return m_iKeyFrameReqCount.load(); }
  const marl::rpc_client::MediaInfo& GetLocalMediaInfo() const { return m_stLocalMediaInfo; }
  const marl::rpc_client::MediaInfo& GetPeerMediaInfo() const { return m_stPeerMediaInfo; }

 private:
  void InitTimerTask();
  void RegisterSignals();
  void RegisterRpcSignals();
  void RegisterTransferSignals();
  void RegisterVideoSignals();
  void RegisterAudioSignals();
  void DealKeyFrameTimeout();

  void CreateCastShareChannel(int castId);
  void CreateCastShareSession(int castId);
  void CreateCastAudioChannel(int castId);
  void CreateCastAudioSession(int castId);
  void CreateTouchControlSession(int castId);
  void DestroyCastShareSession(int castId);
  void DestroyCastShareChannel(int castId);
  void DestroyCastAudioSession(int castId);
  void DestroyCastAudioChannel(int castId);
  void DestroyTouchControlSession(int castId);
  // castStop / StopProjection order.
  void TearDownMedia(int castId);
  // Creates one channel into `slot`; `what` names it in the log lines.
  void CreateChannel(const char* op, const char* what, const char* slotName,
                     const marl::cast_transfer::ChannelInfo& info, std::atomic<int>& slot, int castId);
  void ReleaseChannels(const char* op, std::atomic<int>& first, std::atomic<int>& second);
  void Forward(int channelId, const std::vector<int8_t>& packet, std::atomic<uint32_t>& counter, const char* format,
               int talkId, std::size_t size);
  // Video: through the channel's sender when one is published, as the bytes
  // are; else by id.
  void ForwardVideo(const ChannelSenderSlot& sender, int channelId, const std::vector<unsigned char>& data,
                    std::atomic<uint32_t>& counter, const char* format, int talkId);
  void PublishSender(ChannelSenderSlot& slot, int channelId);
  void WarnUnencrypted(int castId, const char* medium);
  // Takes a new id from the shared counter, announces and stores it.
  int RenewCastId();

  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::shared_ptr<marl::cast_transfer::CastTransfer> m_castTransfer;
  std::shared_ptr<marl::rpc_client::RpcClient> m_rpcClient;
  std::shared_ptr<marl::video::Video> m_video;
  std::shared_ptr<marl::video_profile::VideoProfile> m_videoProfile;
  std::shared_ptr<marl::audio::Audio> m_audio;
  std::list<marl::base::threading::ScopedSignalConnection> m_connections;
  std::shared_ptr<marl::touch_control::TouchControl> m_touchControl;
  std::shared_ptr<marl::base::threading::SteadyTimer> m_pReqKeyFrameTimer;
  marl::rpc_client::HostInfo m_stHostInfo;
  marl::rpc_client::MediaInfo m_stLocalMediaInfo;
  marl::rpc_client::MediaInfo m_stPeerMediaInfo;
  std::atomic<int> m_iVideoRtpChId{0};
  std::atomic<int> m_iVideoRtcpChId{0};
  ChannelSenderSlot m_videoRtpSender;
  ChannelSenderSlot m_videoRtcpSender;
  marl::rpc_client::ConnectState m_eCastConnectState = marl::rpc_client::ConnectState::Disconnected;
  std::atomic<int> m_iAudioRtpChId{0};
  std::atomic<int> m_iAudioRtcpChId{0};
  std::atomic<uint32_t> iVideoRtpSendDataCount{0};
  std::atomic<uint32_t> iVideoRtcpSendDataCount{0};
  std::atomic<uint32_t> iAudioRtpSendDataCount{0};
  std::atomic<uint32_t> iAudioRtcpSendDataCount{0};
  std::atomic<bool> m_bAudioDataStarted{false};
  std::atomic<int> m_aCastId{0};
  std::shared_ptr<marl::base::threading::Executor> m_strand;
  int m_iLastSessionId = 0;
  int m_iInitSessionId = 0;  // session id of the init accepted for the request in flight
  std::atomic<int> m_iKeyFrameReqCount{0};
  marl::base::threading::FiberRecursiveMutex m_sessionMutex;
};

}  // namespace marl::cast
