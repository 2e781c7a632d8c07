#include "marl/cast/sessions/cast_session.h"

#include <array>
#include <atomic>

#include <fmt/format.h>

#include "marl/base/algorithm/string_util.h"
#include "marl/base/log/log_manager.h"

namespace marl::cast {

namespace {

constexpr int kMaxCastId = 100;

std::atomic<int>& Counter() {
  static std::atomic<int> counter{0};
  return counter;
}

std::array<std::atomic<int>, kMaxCastId + 1>& Holds() {
  static std::array<std::atomic<int>, kMaxCastId + 1> holds{};
  return holds;
}

template <std::size_t N>
std::string Print(const char* enumName, int value, const std::array<const char*, N>& names) {
  if (value >= 0 && static_cast<std::size_t>(value) < N) return fmt::format("marl::cast::{}::{}", enumName, names[value]);
  return fmt::format("(marl::cast::{}::{}", enumName, value);
}

}  // namespace

std::string ToString(CastState state) {
  static constexpr std::array<const char*, 5> names{"CastStateIdle", "CastStateWaitResInit", "CastStateWaitResStart",
                                                    "CastStateStart", "CastStateWaitResStart2"};
  return Print("CastState", static_cast<int>(state), names);
}

std::string ToString(ConnectionState state) {
  static constexpr std::array<const char*, 5> names{"ConStateNotConnected", "ConStateConnecting", "ConStateConnected",
                                                    "ConStateReconnecting", "ConStateNotConnected2"};
  return Print("ConnectionState", static_cast<int>(state), names);
}

std::string ToString(CastType type) {
  static constexpr std::array<const char*, 2> names{"SOFTWARE_CODED", "HARDWARE_CODED"};
  return Print("CastType", static_cast<int>(type), names);
}

CastSession::CastSession(long long clientHandle, ProtocolType protocolType, bool isDpxDev)
    : m_bIsDpxDev(isDpxDev), m_lClientHandle(clientHandle), m_eProtocolType(protocolType) {}

CastSession::~CastSession() { ReleaseCastId(m_castId); }

void CastSession::Init() {}
void CastSession::UnInit() {}
void CastSession::SetCastId(int castId) { ReplaceHeldId(m_castId, castId); }
void CastSession::UpdateCastType(CastType type) { m_castType = type; }
void CastSession::UpdateCastVideoInfo(const VideoCastInfo& info) { m_stVideoCastInfo = info; }
void CastSession::SetDpxAudioInfo(const AudioInfo& info) { m_stDpxAudioInfo = info; }
void CastSession::SetBsdType(bool bsd) { m_bPatentEvasion = bsd; }
void CastSession::SetSoftCastState(bool) {}
bool CastSession::StartCast() { return false; }
bool CastSession::StopCast(bool) { return false; }
bool CastSession::IsMatchType(ProtocolType type, bool isDpxDev) {
  return m_eProtocolType == type && m_bIsDpxDev == isDpxDev;
}
int CastSession::GetCastId() { return m_castId; }
long long CastSession::GetClientHandle() { return m_lClientHandle; }
bool CastSession::IsDpxDev() { return m_bIsDpxDev; }
bool CastSession::SetEnableCastVoice(bool enable) {
  m_bEnableCastVoice = enable;
  return true;
}
bool CastSession::GetEnableCastVoice() { return m_bEnableCastVoice; }
void CastSession::NotifyShareCapability() {}
bool CastSession::SetLocalDevInfo(const std::string& name, const std::string& mac) {
  m_strLocalName = name;
  m_strLocalMac = mac;
  return true;
}
bool CastSession::ReConnect() { return false; }
bool CastSession::Connect() { return false; }

void CastSession::UpdateConnectstate(ConnectionState state) {
  if (state == m_eConnectState) return;
  m_eConnectState = state;
  if (m_bMainActiveStatus) onConnectionStateChanged(state);
  onConnectionStateChanged2(state, m_eProtocolType, m_bMainActiveStatus);
}

void CastSession::SetClientHandle(long long clientHandle) { m_lClientHandle = clientHandle; }
bool CastSession::GetActiveStatus() { return m_bMainActiveStatus; }

void CastSession::SetActiveStatus(bool active, bool force) {
  if (m_bMainActiveStatus != active) {
    m_bMainActiveStatus = active;
    onActiveChanged(m_lClientHandle, active);
  } else if (force) {
    onActiveChanged(m_lClientHandle, active);
  }
}

ConnectionState CastSession::GetConnectState() { return m_eConnectState; }
void CastSession::DealReqPodAudioStateChanged(bool, const std::string&, int, int, const std::string&) {}
void CastSession::SetPodDevExist(bool exist) { m_bPodDevExist = exist; }
void CastSession::SetHostConfigInfo(const HostDevConfigInfo& info) { m_stHostConfigInfo = info; }

int CastSession::NextCastId() {
  auto& counter = Counter();
  for (int attempt = 0; attempt < kMaxCastId; ++attempt) {
    int previous = counter.load();
    int next = 0;
    do {
      next = previous < kMaxCastId ? previous + 1 : 1;
    } while (!counter.compare_exchange_weak(previous, next));
    if (Holds()[next].load() == 0) return next;
  }
  marl::base::log::LogManager::GetCommonLogger("marl.cast")->Error("NextCastId all {} ids are held", kMaxCastId);
  return 0;
}

void CastSession::HoldCastId(int id) {
  if (id >= 1 && id <= kMaxCastId) ++Holds()[id];
}

void CastSession::ReleaseCastId(int id) {
  // A release without its hold stays at 0: a count below it would keep the id
  // from ever being given again.
  if (id >= 1 && id <= kMaxCastId && Holds()[id].load() > 0) --Holds()[id];
}

void CastSession::ReplaceHeldId(int& slot, int id) {
  if (slot == id) return;
  ReleaseCastId(slot);
  HoldCastId(id);
  slot = id;
}

int CastSession::GetCodecType(const std::string& codecName) {
  static constexpr std::array<const char*, 4> names{"H264", "H265", "MJPEG", "YUV"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (marl::base::algorithm::EqualIgnoreCase(codecName, names[i])) return static_cast<int>(i) + 1;
  }
  return 1;
}

}  // namespace marl::cast
