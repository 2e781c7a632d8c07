#pragma once

// The BYOD session: one BYOD link to one room host, known by the client
// handle the session manager made it for. The manager calls the virtual
// operations below; the kinds (soft BYOD over UCP, the pod, the RPC client)
// override them. A session never sends: requests, replies and channel bytes
// leave through its signals, which the manager sends. Everything runs on the
// framework's logic executor unless a signal says otherwise; the session
// takes no locks. Owned by the manager through a shared_ptr made for its
// kind; handlers it registers elsewhere hold it weakly.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/signal.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/base/threading/timer.h"
#include "marl/byod/byod_types.h"
#include "marl/byod/driver.h"

namespace marl::audio {
class Audio;
struct AudioRtpExtendInfo;
enum class NetStreamType : int;
}
namespace marl::cast_transfer {
class CastTransfer;
}
namespace marl::video {
class Video;
struct VideoFrame;
enum class VideoType : int32_t;
}
namespace marl::cast_transfer {
struct ChannelInfo;
struct StpFrame;
}

namespace marl::byod {

// A message the room sent on the session's link.
struct ByodMessage {
  std::string url;
  std::string data;  // the JSON body
  std::string reqid;
};

class ByodSession : public std::enable_shared_from_this<ByodSession> {
 public:
  template <typename... Args>
  using AsyncSignal = base::threading::AsyncSignal<Args...>;
  template <typename Signature>
  using Signal = base::threading::Signal<Signature>;

  AsyncSignal<long long, ReplyData> onReply;
  AsyncSignal<long long, RequestData, ByodChannelType> onRequest;
  AsyncSignal<bool> onByodAvailable;
  // Synchronous: run on the thread of the operation that emits them.
  Signal<void(long long, bool)> onHostByodState;
  Signal<void(long long, ByodState, ByodErrorState)> onByodState;
  AsyncSignal<int, std::vector<int8_t>> onChannelSendData;  // channel id, bytes
  AsyncSignal<long long, ByodStatusInfo> onByodStatusChanged;
  AsyncSignal<int> onAudioTalkIdChanged;
  AsyncSignal<ConnectServerState, int> onByodConnectState;  // state, channel id
  AsyncSignal<long long, ByodAvailableState> onByodAvailableState;

  // Look up the neighbour modules (absent ones stay empty) and read the
  // "media.trpt_enable" switch (default false).
  ByodSession(long long clientHandle, const std::string& hostIp);
  ByodSession(long long clientHandle, const std::string& hostIp, ByodChannelType type);
  virtual ~ByodSession();
  ByodSession(const ByodSession&) = delete;
  ByodSession& operator=(const ByodSession&) = delete;

  // Connects the driver's and the transport's events, starts the capability
  // time-out (10 s, then every 10 s) and publishes the status read from the
  // driver.
  virtual void Init();
  // Drops the session's connections and stops the time-out, then emits
  // onByodState(handle, 2, m_errorState); m_byodState itself stays. No event
  // reaches the session afterwards.
  virtual void UnInit();
  virtual void StartByod() {}
  virtual void StopByod(int /*reason*/) {}
  virtual void OnRequest(const ByodMessage& /*message*/) {}
  virtual void ControlByod(const ByodStatusInfo& /*status*/) {}
  virtual void GetUcpClientByodCapability() {}
  // The link came back: sets m_bReconnected and restarts the time-out.
  virtual void Reconnected();
  virtual void ControlByodVideo(const ByodStatusInfo& /*status*/) {}
  virtual void ControlByodAudio(const ByodStatusInfo& status);
  virtual void OpenByodCamera() {}
  virtual void OpenByodVideo() {}
  virtual void OnAudioDriverInfoChanged(const AudioDriverInfo& /*info*/) {}
  virtual void OnTelStateChanged(TelState state, int value);
  // Store the volume and publish the status.
  virtual void OnMicVol(int volume);
  virtual void OnSpkVol(int volume);
  // Type 1 the speaker, 2 the microphone; published only when it changes.
  virtual void OnAudioDriverState(AudioDriverType type, bool open);
  virtual void OnSpkMute(bool mute);
  // Received bytes of the video and microphone channels to their sessions;
  // direct, on the receiving thread. Kinds that override it call it first.
  virtual void OnRecvChannelData(int channelId, const std::vector<int8_t>& data);
  // The BYOD server channel: every kind keeps the one ConnectByodServer made,
  // so that it is released and watched.
  virtual void SetByodChannelId(int channelId) { m_byodServerChannelId = channelId; }
  virtual int GetByodChannelId() { return m_byodServerChannelId; }
  // Answers to the room's requests, from the request's JSON body.
  virtual bool OnCapabilityRequest(const std::string& /*body*/, ReplyData& /*reply*/) { return false; }
  virtual std::string OnStartByod(const std::string& /*body*/) { return {}; }
  virtual int OnStopByod(const std::string& /*body*/) { return 0; }
  virtual int OnControlBYOD(const std::string& /*body*/) { return 0; }
  virtual std::string OnGetBYODState(const std::string& /*body*/) { return {}; }

  long long GetClientHandle() const { return m_clientHandle; }
  void SetClientHandle(long long handle) { m_clientHandle = handle; }
  ByodChannelType GetChannelType() const { return m_channelType; }
  void SetChannelType(ByodChannelType type) { m_channelType = type; }
  std::string GetHostIp();
  // Sets the host and the BYOD server's address.
  void SetHostIp(const std::string& ip);
  HostInfo GetHostInfo();
  void SetHostInfo(const HostInfo& host);
  bool GetByodAvailable();  // the host offers BYOD
  ByodAvailableState GetByodAvailableState();
  void SetHardAudioEnable(bool enable);
  bool GetHardAudioEnable() const { return m_hardAudioEnable; }
  // With an audio session, its direction follows: 2 while sharing, else 3.
  void SetShareAudioEnable(bool enable);
  bool GetShareAudioEnable() const { return m_bShareAudioEnable; }
  int GetVideoTalkId() const { return m_videoTalkId; }
  ByodStatusInfo GetByodStatusInfo() const { return m_status; }
  int GetAudioTalkId() const { return m_audioTalkId; }
  ByodState GetByodState() const { return m_byodState; }
  // The room's BYOD server channel: a second connect releases the first. A
  // failed channel reports availability 4.
  bool ConnectByodServer(const ChannelInfo& info);
  bool DisconnectByodServer();
  CameraInfo GetCameraInfo() const { return m_camInfo; }

  // The one talk-id source of the library: 1001 to 2001, then 1001 again.
  // Thread-safe.
  static int GetNextTalkId();

 protected:
  // The media path. Channels open only without one and with their port;
  // releases reset the id first. Sessions take talk ids from GetNextTalkId;
  // module failures are caught and logged, a failed start is released.
  void CreateVideoChannel();
  void ReleaseVideoChannel();
  // The id of a new cast-transfer channel; 0 when the module made none.
  int OpenChannel(const cast_transfer::ChannelInfo& info, const char* what);
  void CreateAudioSpkChannel();
  void ReleaseAudioSpkChannel();
  void CreateAudioMicChannel();
  void ReleaseAudioMicChannel();
  void CreateVideoSession();
  void ReleaseVideoSession();
  void CreateAudioSession();
  void ReleaseAudioSession();
  // Direct handlers: they read only the atomic ids and flags.
  void OnVideoFrame(int talkId, const video::VideoFrame& frame);
  void OnSendAudioNetData(int talkId, const std::vector<uint8_t>& data, audio::NetStreamType type,
                          const audio::AudioRtpExtendInfo& info);
  // Logic executor.
  void OnRecvStpFrame(int channelId, const cast_transfer::StpFrame& frame);
  // The virtual camera changed: video on or off as applications open and
  // close it, the waiting picture meanwhile.
  void OnCameraInfoChanged(const CameraInfo& info);
  // While BYOD runs: the mute picture of the camera's size when muted and
  // loaded, else black; refused above 1280 x 720.
  void PutWaitingFrame(const ByodStatusInfo& status);
  // "720.yuv" and "360.yuv" of exactly their sizes from `folder` (by default
  // Resources/theme/default/draw/VideoMute two levels above the program).
  void ReadMutePic();
  void ReadMutePic(const std::string& folder);
  void OnRequestKeyFrame(int talkId, video::VideoType type);

  // Still no capability from the room: availability 0 becomes 5.
  void OnCapabilityTimeout();
  // A disconnect (status 3) of the BYOD server channel ends the host's offer.
  void OnConnectStatusChanged(int channelId, int status);
  void StartCapabilityTimer();
  void StopCapabilityTimer();
  // Whether UnInit has run; read by handlers on any thread.
  bool Closed() const { return m_closed.load(std::memory_order_acquire); }

  ByodChannelType m_channelType = ChannelUcpServer;
  std::vector<base::threading::ScopedSignalConnection> m_connections;
  std::shared_ptr<base::log::Logger> m_logger;
  std::shared_ptr<video::Video> m_video;
  std::shared_ptr<audio::Audio> m_audio;
  std::shared_ptr<Driver> m_driver;
  std::shared_ptr<cast_transfer::CastTransfer> m_castTransfer;
  long long m_clientHandle = 0;
  std::string m_hostIp;
  bool m_hostByodState = false;
  HostInfo m_serverInfo;
  std::atomic<ByodState> m_byodState{ByodStateOff};
  ByodErrorState m_errorState = ByodErrorIdle;
  ByodStatusInfo m_status;
  std::atomic<bool> m_hardAudioEnable{false};
  bool m_bReconnected = false;
  ByodAvailableState m_availableState = AvailableUnknown;
  bool m_bTrptEnable = false;
  std::atomic<bool> m_bShareAudioEnable{false};
  std::atomic<int> m_audioTalkId{0};
  int m_byodServerChannelId = -1;
  std::atomic<int> m_videoTalkId{0};
  std::atomic<int> m_videoChannelId{0};
  std::string m_codec = "H264";
  int m_videoPort = 0;
  std::string m_videoKey;
  std::string m_cameraState;
  std::string m_transport = "stp";
  std::atomic<int> m_audioChannelId{0};
  std::atomic<int> m_audioMicChannelId{0};
  int m_audioRecvPort = 0;
  int m_audioSendPort = 0;
  std::string m_audioKey;
  int m_localAudioPayload = 1;
  int m_audioPayload = 107;
  int m_audioPort = 0;
  std::atomic<bool> m_bMarkerSent{false};
  std::string m_fixedKeyParam;  // read once, at construction
  std::atomic<uint64_t> m_sendAudioCount{0};
  std::atomic<uint64_t> m_recvVideoCount{0};
  std::atomic<uint64_t> m_recvAudioCount{0};
  std::atomic<uint64_t> m_stpFrameCount{0};
  std::atomic<uint64_t> m_directFailures{0};
  std::vector<uint8_t> m_mutePic720;
  std::vector<uint8_t> m_mutePic360;
  CameraInfo m_camInfo{0, 0, 2, 1};
  AudioDriverInfo m_audioDriverInfo;
  std::shared_ptr<base::threading::SteadyTimer> m_capabilityTimer;
  std::atomic<bool> m_closed{false};
};

}  // namespace marl::byod
