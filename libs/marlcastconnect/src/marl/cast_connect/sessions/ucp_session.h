#pragma once

// The session in which this computer is the UCP server side: it opens the
// cast, audio-relay and (soft BYOD) BYOD servers on one network card at a
// time, or the cast server on the pod's virtual network, announces them by
// multicast DNS toward the room host and waits for the cast module's
// Connected; a check timer (2000 ms per card, 10000 ms on the virtual
// network) bounds each attempt, re-aiming a WAN announcement at the qds
// address once. The manager never lists this kind for a request. Runs on
// the logic executor.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "marl/cast_connect/sessions/connect_session.h"
#include "marl/cast_transfer/cast_transfer_types.h"

namespace marl::base::threading {
class SteadyTimer;
}

namespace marl::cast_connect {

// The last announcement on the pod's virtual network, kept to suppress a
// repeat; owned by the session manager, cleared when it disconnects and by
// every stop of that announcement.
using VnetAnnouncement = std::optional<marl::cast_transfer::MDNSInfo>;

class UcpSession : public UcpKindSession, public std::enable_shared_from_this<UcpSession> {
 public:
  explicit UcpSession(ProtocolType type = ProtocolUcpServer);
  ~UcpSession() override;

  void Init() override;
  void UnInit() override;
  bool StartConnectTask() override;
  bool StopConnectTask(bool bNeedStopConnect) override;

  void SetVnetAnnouncement(std::shared_ptr<VnetAnnouncement> record) { m_lastVnetAnnouncement = std::move(record); }
  // For tests: the announcement of the card path.
  const marl::cast_transfer::MDNSInfo& CardAnnouncement() const { return m_mdnsInfo; }
  void UseNetCards(std::vector<NetCardInfo> cards) { m_testCards = std::move(cards); }

 protected:
  bool StartNextConnectTask();
  bool StartVnetConnectTask();
  // One family: the profile's ports in order until one opens.
  bool CreateServer(int family, int netType, bool usbKeyAuth, const std::string& ip,
                    std::vector<marl::cast_transfer::MDNSServiceInfo>& opened);
  void DestroyServers();
  void OnCastConnectionState(marl::cast::ConnectionState state);
  void StartCastConnectTimerTask(int iTimeOutMs);
  void StopCastConnectTimerTask();
  void DealCheckTimerTimeout();
  void StopVnetAnnouncement();

  std::shared_ptr<marl::base::threading::SteadyTimer> m_checkTimer;
  bool bNeedChangedMDNSTagget = false;
  marl::cast_transfer::MDNSInfo m_mdnsInfo;
  bool m_bReqByodOnConnect = false;
  std::shared_ptr<VnetAnnouncement> m_lastVnetAnnouncement = std::make_shared<VnetAnnouncement>();
  std::optional<std::vector<NetCardInfo>> m_testCards;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::cast_connect
