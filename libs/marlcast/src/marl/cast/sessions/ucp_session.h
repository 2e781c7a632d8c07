#pragma once

// The share session with a room over UCP, of protocol type 1 or 4. With 1 the
// room connects to the UCP server here and sends leave through its server
// side; with 4 this computer connects to the room as a UCP client and sends
// take the client link, whose id is the handle's low 32 bits.
//
// Threads: operations come from the session manager on the framework's logic
// executor, where the UCP, stream-transport and audio-relay handlers run too.
// UnInit, StartCast, StopCast, SetEnableCastVoice, UpdateConnectstate,
// ReConnect, the retry timer task and the start, reform, stop and relay
// handlers hold m_sessionMutex (a fiber recursive mutex) for their whole run.
// The base-information query waits up to 300 ms suspending only its fiber, so
// the dispatcher on the same executor can hand it the room's report. The
// encoded video, audio and cursor packets are forwarded on the threads of the
// modules that emit them, without a lock: the ids and counters they read are
// atomics. Touch-control steps run on the strand "marl.cast.upc_session.remoteCtrl",
// the cursor-channel timer on "marl.cast.upc_session.cursor_split" (both on the
// worker executor).
//
// On the type-4 road the acknowledgements of the room's start, reform and stop,
// and the capability reply, go through the cast-transfer module's server-side
// reply and never reach the room: rooms must not wait for them (the room
// learns the capability from the notice after each base-information exchange).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "marl/audio/audio_types.h"
#include "marl/audio_relay/audio_relay.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/fiber_mutex.h"
#include "marl/base/threading/promise.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/cast/sessions/cast_session.h"
#include "marl/cast/sessions/channel_sender_slot.h"
#include "marl/cast/sessions/local_video_capability.h"
#include "marl/cast/sessions/share_media_info.h"
#include "marl/cast_transfer/cast_transfer_event_types.h"
#include "marl/touch_control/touch_control_types.h"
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

class UcpSession : public CastSession, public std::enable_shared_from_this<UcpSession> {
 public:
  UcpSession(long long clientHandle, ProtocolType protocolType, bool isDpxDev);
  ~UcpSession() override;

  marl::base::threading::AsyncSignal<CastState> onCastStateChanged;
  marl::base::threading::AsyncSignal<std::string, ShareMediaInfo> onCastStartInfo;
  marl::base::threading::AsyncSignal<std::string, ShareReformInfo> onCastReformInfo;
  marl::base::threading::AsyncSignal<std::string, ShareStopReason> onCastStopInfo;
  marl::base::threading::AsyncSignal<bool> onCastAudioShareStateChanged;
  marl::base::threading::AsyncSignal<int> onCastStartVideoCapture;
  marl::base::threading::AsyncSignal<int> onUpdateCastId;
  marl::base::threading::AsyncSignal<int> onCastRestartVideoCapture;

  void Init() override;
  void UnInit() override;
  // Also publishes the id to the packet threads.
  void SetCastId(int castId) override;
  void UpdateCastVideoInfo(const VideoCastInfo& info) override;
  bool StartCast() override;
  bool StopCast(bool notify) override;
  bool SetEnableCastVoice(bool enable) override;
  void NotifyShareCapability() override;
  bool ReConnect() override;
  void UpdateConnectstate(ConnectionState state) override;
  virtual void SetNetType(NetType netType);

  // The dispatcher of both UCP receive signals.
  void DealUcpRecvData(long long clientHandle, const marl::cast_transfer::UcpMessageInfo& message);
  void DealCastStartInfo(const std::string& uuid, const ShareMediaInfo& info);
  void DealCastReformInfo(const std::string& uuid, const ShareReformInfo& info);
  void DealCastStopInfo(const std::string& uuid, ShareStopReason reason);
  void DealAudioRelayRequestStart(const marl::audio_relay::AudioRelayInfo& request);
  void DealAudioRelayRequestStop(const std::string& uuid);
  void DealChannelConnectStatus(int channelId, marl::cast_transfer::ConnectStatus status);
  void DealVideoStpEvent(int channelId, marl::cast_transfer::StpEvent event,
                         const marl::cast_transfer::StpEventInfo& info);
  void DealVideoDataToTransfer(int talkId, const std::vector<unsigned char>& data, marl::video::NetStreamType type);
  void DealAudioDataToTransfer(int talkId, const std::vector<uint8_t>& data, marl::audio::NetStreamType type,
                               const marl::audio::AudioRtpExtendInfo& extendInfo);
  void DealCursorDataToTransfer(int talkId, const std::vector<int8_t>& data);
  void DealCursorChannelConnect();

  // Delay before base-information retry n+1 after n retries: 200 ms for n < 5,
  // 800 ms below 30, 1200 ms below 50, then (5n - 245) s, without bound.
  static std::chrono::milliseconds InitBaseInfoRetryDelay(long long n);
  // The requested picture fitted to the smallest 16:9 frame around it (or the
  // capability's, when the request exceeds it), height even; fps capped.
  static VideoCastInfo FitVideoInfo(const VideoCastInfo& requested, const LocalVideoCapability& capability);

  CastState GetCastState() const { return m_castState; }
  const std::string& GetShareUuid() const { return m_strUUID; }
  const std::string& GetCastUuid() const { return m_strCastUUID; }
  int GetVideoChannelId() const { return m_iVideoChannelId.load(); }
  int GetCursorChannelId() const { return m_iCursorChannelId.load(); }
  int GetAudioChannelId() const { return m_iAudioChannelId.load(); }
  int GetAudioTalkId() const { return m_iAudioTalkId.load(); }
  int GetRemoteCtrlId() const { return m_iRemoteCtrlId; }
  int GetInitBaseInfoRetryCount() const { return m_iInitBaseInfoRetryCount; }
  uint64_t GetSendFailures() const { return m_sendFailures.load(); }

 private:
  struct SyncReqWaiter {
    std::string url;
    std::shared_ptr<marl::base::threading::Promise<std::string>> promise;
  };

  void InitSignal();
  bool QueryHostBaseInfo();
  void StartInitBaseInfoTimer();
  void StopInitBaseInfoTimer(bool reset);
  void DealInitBaseInfoTimerTimeout();
  void UpdateCastState(CastState state, bool notify);
  void BaseInfoSucceeded(bool force);

  bool SendUcpData(const std::string& url, const std::string& data);
  bool SyncReqData(const std::string& url, const std::string& data, const std::string& replyUrl, std::string& reply,
                   int timeoutMs);
  std::shared_ptr<marl::base::threading::Promise<std::string>> TakeSyncReqWaiter(const std::string& url);
  bool ShareIncoming();
  bool ShareRelease(const std::string& uuid);
  bool ShareUpdate(bool mute);
  bool ParseQueryHostBaseInfoResult(const std::string& body, HostBaseInfo& info);
  void Reply(const marl::cast_transfer::UcpMessageInfo& message, const std::string& body, const char* warnFormat);

  void CreateCastShareSession(int castId, const ShareMediaInfo& info);
  void CreateCastShareChannel(int castId, const ShareMediaInfo& info);
  void CreateTouchControlSession(int castId, int remoteCtrlId, const ShareMediaInfo& info);
  void UpdateTouchControlTalkId();
  void UpdateTouchCastCodeInfo(const marl::touch_control::RemoteInputCodecInfo& info);
  void CreateCastCursorChannel(const ShareMediaInfo& info);
  void DestroyCastCursorChannel();
  void CreateCastAudioChannel(int talkId, const std::string& host, int port);
  void CreateCastAudioSession(int talkId, const marl::audio_relay::AudioRelayInfo& request);
  void DestroyCastAudioChannel(int talkId);
  void DestroyCastAudioSession(int talkId);
  // Shares the computer's sound on the talk; under m_sessionMutex, throws what the audio module throws.
  void StartCastSoundShare(int talkId);
  void DestroyCastShareSession(int castId);
  void DestroyCastShareChannel(int castId);
  void DestroyTouchControlSession(int remoteCtrlId);
  void TearDownAll();
  // Takes a fresh id from the shared counter into `slot` (held while it is there).
  int TakeId(int& slot);
  void WarnUnencrypted(const std::string& medium);
  void Forward(int channelId, const std::vector<int8_t>& packet, std::atomic<uint32_t>& counter, const char* format,
               int talkId, std::size_t size);
  void CountSendFailure(const char* handler, const std::exception& error);

  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::list<marl::base::threading::ScopedSignalConnection> m_connections;
  std::shared_ptr<marl::cast_transfer::CastTransfer> m_castTransfer;
  std::shared_ptr<marl::rpc_client::RpcClient> m_rpcClient;
  std::shared_ptr<marl::video::Video> m_video;
  std::shared_ptr<marl::video_profile::VideoProfile> m_videoProfile;
  std::shared_ptr<marl::audio_relay::AudioRelay> m_audioRelay;
  std::shared_ptr<marl::audio::Audio> m_audio;
  std::shared_ptr<marl::touch_control::TouchControl> m_touchControl;

  ShareMediaInfo m_stShareMediaInfo;
  std::atomic<int> m_aCastId{0};
  std::atomic<int> m_iVideoChannelId{0};
  // The video channel's sender, made with the channel: every packet goes to
  // it as it is, without the id lookup and without a lock.
  ChannelSenderSlot m_videoSender;
  std::atomic<int> m_iCursorChannelId{0};
  marl::audio_relay::AudioRelayInfo m_stAudioRelayInfo;
  std::atomic<int> m_iAudioChannelId{0};
  std::atomic<int> m_iAudioTalkId{0};
  int m_iAudioTalkIdHeld = 0;
  int m_iRemoteCtrlId = 0;
  std::atomic<uint32_t> iVideoRtpSendDataCount{0};
  std::atomic<uint32_t> iAudioRtpSendDataCount{0};
  std::atomic<uint32_t> m_iCursorSendDataCount{0};
  std::atomic<bool> m_bAudioDataStarted{false};
  bool m_bSoundShareStarted = false;  // the audio session's talk shares the computer's sound
  std::atomic<uint64_t> m_sendFailures{0};
  std::atomic<int64_t> m_lastSendFailureLogMs{-1000000};

  LocalVideoCapability m_localCapability;
  std::string m_strUUID;
  std::string m_strCastUUID;
  std::list<SyncReqWaiter> m_listSyncReqWaiter;
  NetType m_eNetType = NetTypeNormal;
  std::set<std::string> m_warnedUnencrypted;  // media warned about in this cast
  marl::base::threading::FiberRecursiveMutex m_sessionMutex;
  std::shared_ptr<marl::base::threading::SteadyTimer> m_pInitBaseInfoTimer;
  std::shared_ptr<marl::base::threading::Executor> m_remoteCtrlStrand;
  std::shared_ptr<marl::base::threading::Executor> m_cursorStrand;
  std::shared_ptr<marl::base::threading::Executor> m_roomSteps;  // the room's start, reform and stop, in order
  std::shared_ptr<marl::base::threading::SteadyTimer> m_pCursorChannelTimer;
  int m_iInitBaseInfoRetryCount = 0;
};

}  // namespace marl::cast
