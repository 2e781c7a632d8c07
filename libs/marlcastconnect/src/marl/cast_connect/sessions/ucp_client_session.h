#pragma once

// The connect session that reaches the room as a UCP client: a client over
// the pod's virtual network first when the pod offers one (and the
// patent-bypass rule allows it), else the direct candidates in the order
// qds address, WAN address, remote address. Once the room has authenticated
// a channel the session reports its capabilities on it and hands it to the
// cast, BYOD and audio-relay modules. It keeps no timer: an attempt ends
// with the cast-transfer module's open or authentication error, or with the
// cast module's connection state. Runs on the logic executor.

#include <memory>
#include <string>
#include <vector>

#include "marl/cast_connect/sessions/connect_session.h"

namespace marl::cast_connect {

class UcpClientSession : public UcpKindSession, public std::enable_shared_from_this<UcpClientSession> {
 public:
  explicit UcpClientSession(ProtocolType type = ProtocolUcpClient);
  ~UcpClientSession() override;

  void Init() override;
  void UnInit() override;
  bool StartConnectTask() override;
  bool StopConnectTask(bool bNeedStopConnect) override;

  // The computer's own MAC for the report: the last card in type order with
  // a MAC that is neither all zero nor a loopback's; empty when none. Here a
  // loopback reports six zero bytes, which would otherwise be sent to the
  // room as this computer's address.
  static std::string PickReportMac(std::vector<NetCardInfo> cards);
  bool IsRX9CodecEnabled();
  const std::vector<std::string>& TargetHostIps() const { return m_vecTargetHostIp; }
  int UcpServerPort() const { return m_iUcpServerPort; }

 protected:
  bool StartFirstConnectTask(bool bVnet);
  void RefreshTargetInfo();
  bool TakeFirstTargetInfo(std::string& ip);
  bool StartNextConnectTask();
  bool StartVnetConnectTask();
  bool ConnectServer(const std::string& ip, bool bVnet);
  void OnAuthed(int channelId, long long clientHandle);
  void OnWaitingHostCheck(int channelId);
  void OnAuthError(int channelId, int errorType);
  void OnCastConnectionState(marl::cast::ConnectionState state);
  std::string SendCtrTlsReport();

  std::vector<std::string> m_vecTargetHostIp;
  bool m_bNeedByodConnect = false;
  bool m_bVnetType = false;
  // The cast module's Connected ends the attempt only once a channel was
  // authenticated, or when the pod casts over display port (patent bypass):
  // a Connected left from another link reported this attempt as a success
  // before the room had accepted it.
  bool m_bCastConnectedCounts = false;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::cast_connect
