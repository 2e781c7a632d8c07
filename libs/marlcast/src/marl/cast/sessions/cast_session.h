#pragma once

// Base of the cast session kinds. The session manager calls sessions only
// through the virtual operations below, in this fixed order, on the framework's
// logic executor; the base takes no lock. The seven signals are asynchronous:
// each connection receives its calls on its own executor.

#include <cstdint>
#include <string>

#include "marl/base/threading/async_signal.h"
#include "marl/cast/cast_types.h"

namespace marl::cast {

// What the room reported about itself.
struct HostBaseInfo {
  std::string uuid;
  std::string name;
  std::string mac;
  int netField = 0;
};

// Log forms: "marl::cast::CastState::CastStateIdle" and so on; a value outside
// the enumeration prints as "(marl::cast::CastState::<n>" (no closing
// parenthesis).
std::string ToString(CastState state);
std::string ToString(ConnectionState state);
std::string ToString(CastType type);

class CastSession {
 public:
  CastSession(long long clientHandle, ProtocolType protocolType, bool isDpxDev);
  virtual ~CastSession();
  CastSession(const CastSession&) = delete;
  CastSession& operator=(const CastSession&) = delete;

  marl::base::threading::AsyncSignal<int> onCastReject;
  marl::base::threading::AsyncSignal<int> onCastStopVideoCapture;
  marl::base::threading::AsyncSignal<> onCastRequest;
  // Only while the session is active.
  marl::base::threading::AsyncSignal<ConnectionState> onConnectionStateChanged;
  // On every change, active or not.
  marl::base::threading::AsyncSignal<ConnectionState, ProtocolType, bool> onConnectionStateChanged2;
  marl::base::threading::AsyncSignal<long long, bool> onActiveChanged;
  marl::base::threading::AsyncSignal<> onHostInfoChanged;

  virtual void Init();
  virtual void UnInit();
  virtual void SetCastId(int castId);
  virtual void UpdateCastType(CastType type);
  virtual void UpdateCastVideoInfo(const VideoCastInfo& info);
  virtual void SetDpxAudioInfo(const AudioInfo& info);
  virtual void SetBsdType(bool bsd);
  virtual void SetSoftCastState(bool on);
  virtual bool StartCast();
  virtual bool StopCast(bool notify);
  virtual bool IsMatchType(ProtocolType type, bool isDpxDev);
  virtual int GetCastId();
  virtual long long GetClientHandle();
  virtual bool IsDpxDev();
  virtual bool SetEnableCastVoice(bool enable);
  virtual bool GetEnableCastVoice();
  virtual void NotifyShareCapability();
  virtual bool SetLocalDevInfo(const std::string& name, const std::string& mac);
  virtual bool ReConnect();
  virtual bool Connect();
  virtual void UpdateConnectstate(ConnectionState state);
  virtual void SetClientHandle(long long clientHandle);
  virtual bool GetActiveStatus();
  virtual void SetActiveStatus(bool active, bool force);
  virtual ConnectionState GetConnectState();
  virtual void DealReqPodAudioStateChanged(bool start, const std::string& ip, int rtpPort, int rtcpPort,
                                           const std::string& key);
  virtual void SetPodDevExist(bool exist);
  virtual void SetHostConfigInfo(const HostDevConfigInfo& info);

  void SetAudioTalkId(int talkId) { m_iAudioTalkIdOfManager = talkId; }
  int GetAudioTalkIdOfManager() const { return m_iAudioTalkIdOfManager; }
  ProtocolType GetProtocolType() const { return m_eProtocolType; }
  const std::string& GetDevIp() const { return strDevIp; }
  const HostBaseInfo& GetHostBaseInfo() const { return m_stHostBaseInfo; }
  bool IsSupportByod() const { return true; }

  // The next id of the process-wide counter (1 to 100, then 1 again), skipping
  // ids still held (an id wrapped onto a live cast would key two casts' video
  // and audio sessions alike); 0, with an error line, when all 100 are held. Callers treat
  // 0 as failure.
  static int NextCastId();
  // Ids held by live sessions (their cast, touch task and audio talk). A hold
  // of 0 or of an id outside 1..100 does nothing.
  static void HoldCastId(int id);
  static void ReleaseCastId(int id);
  // "H264" 1, "H265" 2, "MJPEG" 3, "YUV" 4 (letter case ignored); other names 1.
  static int GetCodecType(const std::string& codecName);

 protected:
  // Replaces the id held in `slot` by `id`.
  static void ReplaceHeldId(int& slot, int id);

  bool m_bIsDpxDev;
  bool m_bEnableCastVoice = false;
  bool m_bPatentEvasion = false;  // the UCP link runs on the ordinary network
  long long m_lClientHandle;
  int m_castId = 0;
  int m_iAudioTalkIdOfManager = 0;
  ProtocolType m_eProtocolType;
  CastType m_castType = SOFTWARE_CODED;
  VideoCastInfo m_stVideoCastInfo;
  CastState m_castState = CastStateIdle;
  AudioInfo m_stDpxAudioInfo;
  std::string m_strLocalName;
  std::string m_strLocalMac;
  HostBaseInfo m_stHostBaseInfo;
  bool bAudioSessionCreated = false;
  ConnectionState m_eConnectState = ConStateNotConnected;
  std::string strDevIp;
  bool m_bMainActiveStatus = false;
  bool m_bPodDevExist = false;
  HostDevConfigInfo m_stHostConfigInfo;
  bool m_bSupportByod = true;
};

}  // namespace marl::cast
