/*
 * Turns each operation of the RPC client interface into one call of the base's Handle, with the
 * return type as template argument, the method's own name as a string and the arguments in their
 * declared order. Getting the signal block is the one call that bypasses Handle, so it is neither
 * recorded nor scriptable. The class holds no connection, sharing or transfer state: its
 * operations don't influence one another here, and none of them raises a signal. A test that plays
 * a whole login therefore scripts the answers and raises the matching signals itself.
 */
#pragma once

// An RPC client module for the cast library's tests: every operation records
// its name and argument copies and runs the script (ScriptedModule), so a test
// answers IsSupportProjection, GetHostInfo or PodIsSupportDisplay as it needs;
// login and pod events are injected by raising the fake's own signal block.

#include <string>
#include <vector>

#include "beamora/testing/client_api/scripted_module.h"
#include "marl/rpc_client/rpc_client.h"

namespace marl::rpc_client::test {

// Sits in a namespace nested in marl::rpc_client, which is why ConnectState, HostInfo, MediaInfo
// and the other module types resolve without qualification. Moving the class elsewhere would mean
// qualifying them.
class FakeRpcClient : public marl::client_api::test::ScriptedModule<marl::rpc_client::RpcClient> {
 public:
  // Hands out the public member below by reference, so subscribers and the test share one block.
  // The reference is valid only while this fake lives.
  marl::rpc_client::RpcClientSignals& GetRpcClientSignals() override { return signals; }
  marl::rpc_client::RpcClientSignals signals;

  // The module's operations, in the interface's order.
  bool Connect(const std::string& a0) override { return Handle<bool>("Connect", a0); }
  bool Disconnect() override { return Handle<bool>("Disconnect"); }
  bool CastConnect() override { return Handle<bool>("CastConnect"); }
  bool CastReconnect() override { return Handle<bool>("CastReconnect"); }
  // Not derived from Connect or Disconnect: a true answer from Connect leaves this state to its
  // own script. The cast and pod controller states likewise go out under their own names, so a
  // test that needs them to agree sets each one.
  ConnectState GetLoginState() override { return Handle<ConnectState>("GetLoginState"); }
  ConnectState GetCastTransportState() override { return Handle<ConnectState>("GetCastTransportState"); }
  HostInfo GetHostInfo() override { return Handle<HostInfo>("GetHostInfo"); }
  std::string Encrypt(const std::string& a0) override { return Handle<std::string>("Encrypt", a0); }
  void CastRequest(int a0, const MediaInfo& a1) override { Handle<void>("CastRequest", a0, a1); }
  // Takes the same argument types as CastRequest, so only the name string tells the two apart in
  // the record. The compiler checks the signature through override but not that string, which must
  // be kept equal to the method name by hand.
  void CastRestart(int a0, const MediaInfo& a1) override { Handle<void>("CastRestart", a0, a1); }
  void CastStop(int a0) override { Handle<void>("CastStop", a0); }
  void EnableHighQuality(bool a0) override { Handle<void>("EnableHighQuality", a0); }
  void SetResolution(ResolutionType a0, int a1) override { Handle<void>("SetResolution", a0, a1); }
  void GetStatus() override { Handle<void>("GetStatus"); }
  void RecvShare(int a0, const MediaInfo& a1) override { Handle<void>("RecvShare", a0, a1); }
  void StopShare(int a0) override { Handle<void>("StopShare", a0); }
  void RequestOpenCoopshare() override { Handle<void>("RequestOpenCoopshare"); }
  void RequestStopCoopshare() override { Handle<void>("RequestStopCoopshare"); }
  void SyncApInfo(const std::string& a0) override { Handle<void>("SyncApInfo", a0); }
  void DisplayAuthCode(bool a0) override { Handle<void>("DisplayAuthCode", a0); }
  void CoopshareAuthenticate(int a0, const std::string& a1) override { Handle<void>("CoopshareAuthenticate", a0, a1); }
  // The path list is passed on as one argument, so an empty list still counts as a call with three
  // arguments.
  void CoopshareShareFile(const std::string& a0, CoopshareUploadType a1, const std::vector<std::string>& a2) override { Handle<void>("CoopshareShareFile", a0, a1, a2); }
  void SetByod(bool a0) override { Handle<void>("SetByod", a0); }
  bool PodControllerConnect() override { return Handle<bool>("PodControllerConnect"); }
  bool PodControllerDisconnect() override { return Handle<bool>("PodControllerDisconnect"); }
  ConnectState GetPodControllerTransportState() override { return Handle<ConnectState>("GetPodControllerTransportState"); }
  bool PodGetStatus() override { return Handle<bool>("PodGetStatus"); }
  bool PodIsSupportDisplay() override { return Handle<bool>("PodIsSupportDisplay"); }
  // Separate from GetHostInfo although both return HostInfo; an answer meant for both paths has to
  // be scripted under both names.
  HostInfo PodGetHostInfo() override { return Handle<HostInfo>("PodGetHostInfo"); }
  std::string PodGetHostWanIp() override { return Handle<std::string>("PodGetHostWanIp"); }
  bool PodStartShare() override { return Handle<bool>("PodStartShare"); }
  bool PodStopShare(int a0) override { return Handle<bool>("PodStopShare", a0); }
  bool PodIsSharingNow() override { return Handle<bool>("PodIsSharingNow"); }
  bool PodStartAudio(const std::string& a0, int a1, int a2, const std::string& a3) override { return Handle<bool>("PodStartAudio", a0, a1, a2, a3); }
  bool PodStopAudio() override { return Handle<bool>("PodStopAudio"); }
  bool PodMuteAudio(bool a0) override { return Handle<bool>("PodMuteAudio", a0); }
  void SetGadgetChannelType(bool a0) override { Handle<void>("SetGadgetChannelType", a0); }
  // Doesn't read back what SetGadgetChannelType received, since the setter stores nothing in this
  // class.
  bool GetGadgetChannelType() override { return Handle<bool>("GetGadgetChannelType"); }
  std::string GetHostWanIpByHostInfoService() override { return Handle<std::string>("GetHostWanIpByHostInfoService"); }
  void SetGadgetLibInitState(bool a0) override { Handle<void>("SetGadgetLibInitState", a0); }
  ShareRouteInfo GetHostShareRouteInfo(const std::string& a0) override { return Handle<ShareRouteInfo>("GetHostShareRouteInfo", a0); }
  bool IsSupportProjection() override { return Handle<bool>("IsSupportProjection"); }
  void EnableKeepAliveTimer(bool a0) override { Handle<void>("EnableKeepAliveTimer", a0); }
  bool IsSupportPositionVersion() override { return Handle<bool>("IsSupportPositionVersion"); }
  DownloadServiceInfo RequestDownload(const DownloadRequestInfo& a0) override { return Handle<DownloadServiceInfo>("RequestDownload", a0); }
  ClientBootInfo GetBootInfo(const ClientLoadingInfo& a0) override { return Handle<ClientBootInfo>("GetBootInfo", a0); }
  UpgradeIdInfo GetUpgradeIdInfo(const std::string& a0) override { return Handle<UpgradeIdInfo>("GetUpgradeIdInfo", a0); }
  UpgradeIdInfo GetUpgradeIdInfoByFile(const std::string& a0, int a1, long long a2, bool a3) override { return Handle<UpgradeIdInfo>("GetUpgradeIdInfoByFile", a0, a1, a2, a3); }
  bool PodCheckUpgrade() override { return Handle<bool>("PodCheckUpgrade"); }
  void PodStopCheckUpgrade() override { Handle<void>("PodStopCheckUpgrade"); }
  // Passes five arguments in declared order: DownloadFile("a", 1, "b", 2, true) reaches Handle as
  // "a", 1, "b", 2, true. The two integers differ in width, int and then long long, which matters
  // when recorded values are compared by type.
  long long DownloadFile(const std::string& a0, int a1, const std::string& a2, long long a3, bool a4) override { return Handle<long long>("DownloadFile", a0, a1, a2, a3, a4); }
  // Takes no transfer id, and neither does StopTransfer, so nothing in these calls ties them to
  // the value DownloadFile returned.
  TransferProgress GetTransferProgress() override { return Handle<TransferProgress>("GetTransferProgress"); }
  void StopTransfer() override { Handle<void>("StopTransfer"); }
  void SetIsSupportTls(bool a0) override { Handle<void>("SetIsSupportTls", a0); }
};

}  // namespace marl::rpc_client::test
