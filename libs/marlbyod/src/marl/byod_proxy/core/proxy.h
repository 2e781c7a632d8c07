#pragma once

// One BYOD relay between an RX9's UCP client connection and the host's: the
// /byod/v1 messages of one side go to the other (the status query and
// control rewritten, a capability turned into a capability notify), and a
// video-on control opens a video channel on each side with the cast-transfer
// module forwarding between them. It never answers a message itself.
//
// Threads: the message and close handlers run on the framework's logic
// executor, one at a time; the media handler runs on the cast-transfer
// module's receiving thread and reads only the atomic channel ids and its
// own counters. Handlers hold the proxy weakly.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/byod/records/byod_records.h"

namespace marl::cast_transfer {
class CastTransfer;
}

namespace marl::byod_proxy {

// A received message: path, JSON body, request id.
struct ProxyMessage {
  std::string url;
  std::string data;
  std::string reqid;
};

class Proxy : public std::enable_shared_from_this<Proxy> {
 public:
  Proxy(int rx9ChannelId, int hostChannelId, int proxyId);
  ~Proxy();
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  // Looks the cast-transfer module up and connects; without it the proxy
  // relays nothing.
  void Init();
  // Disconnects the handlers; open video channels stay.
  void UnInit();

  void RecvControlData(int channelId, const ProxyMessage& message);
  void OnRecvChannelData(int channelId, const std::vector<int8_t>& data);
  void OnClientClose(int channelId);

  // The other side of `channelId`, or -1.
  int GetAnotherChannelId(int channelId);

  int VideoChannel4RX9() const { return m_videoChannelId4RX9; }
  int VideoChannel4Host() const { return m_videoChannelId4Host; }
  std::size_t ConnectionCount() const { return m_connections.size(); }

 private:
  void InitSignal();
  void SendControlData(int target, const std::string& url, const std::string& data);
  void OnTransferBYOD(const std::string& body, const std::string& url, int target);
  void OnGetBYODCapability(const std::string& body, int target);
  void UpdateCapabilityAudioInfo();
  void NotifyBYODCapability(int target);
  // The same from the stored text already parsed (discarded: not JSON).
  void NotifyBYODCapability(int target, nlohmann::json document);
  void OnGetBYODCapabilityReport(const std::string& body, int target);
  void GetBYODCapability(const std::string& body, int target);
  void OnControlBYOD(const std::string& body, const ProxyMessage& message, int target);
  void OnQueryBYOD(const std::string& body, int from, int target);
  void IsExitsVideoSwitch(const ByodControlInfo& control, int& video, int& audio);
  // False when the forwarding could not be set: the control goes no further.
  bool ControlByod(int action, nlohmann::json& document, int target);
  void CreateVideoChannel4RX9();
  void CreateVideoChannel4Host();
  void ReleaseVideoChannel4RX9();
  void ReleaseVideoChannel4Host();
  void UpdateAudioPortFormatInfo(nlohmann::json& document);
  int GenerateAudioPort4Mic();
  ByodAudioFormat AudioFormat(int device) const;

  std::shared_ptr<cast_transfer::CastTransfer> m_castTransfer;
  std::vector<base::threading::ScopedSignalConnection> m_connections;
  std::shared_ptr<base::log::Logger> m_logger;
  ByodClientCapability m_byodCapability;
  std::string m_strCapabilityJson;
  const int m_rx9ChannelId;
  const int m_hostChannelId;
  const int m_proxyId;
  std::atomic<int> m_videoChannelId4RX9{0};
  std::atomic<int> m_videoChannelId4Host{0};
  int m_videoPort4Host = 65320;
  int m_audioPort4Mic = 65341;
  int m_videoRemotePort4RX9 = 0;
  uint64_t m_videoNetCount[2] = {0, 0};  // from the host, from the RX9
  std::map<int, ByodAudioFormat> m_audioFormat;
  std::map<int, int> m_hostToRx9;
  std::map<int, int> m_rx9ToHost;
};

}  // namespace marl::byod_proxy
