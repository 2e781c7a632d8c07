/*
 * Implements the cast-transfer interface by hand, without the scripted base, and keeps a log of
 * what the code under test asked for. Calls append to vectors under m_mutex, and the test reads
 * them through getters that return copies. Channels also have a live list: CreateChannel adds to
 * it, ReleaseChannel removes from it, and SendData and SetChannelForward can be made to throw for
 * ids not on it. Test callbacks are copied under the lock but run outside it, so they may call
 * back into the fake. Methods a test does not steer return fixed values or do nothing.
 */
#pragma once

// A cast-transfer module for the cast library's tests: records the UCP sends
// and replies and every channel creation, release and send; CreateChannel
// answers through a replaceable function (a fresh id from 1 by default, or -1
// or a throw); events are injected by raising the fake's own signal groups.
// Thread-safe: packet threads send while the test reads.

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "marl/base/exception/marl_exception.h"
#include "marl/cast_transfer/cast_transfer.h"

namespace beamora::testing {

class FakeCastTransfer : public marl::cast_transfer::CastTransfer {
 public:
  using ChannelInfo = marl::cast_transfer::ChannelInfo;

  struct UcpSend {
    std::string side;  // "server", "client" or "reply"
    // Holds the channel id instead when side is "client". For plain sends code stays 0 and reqid
    // stays empty.
    long long handle = 0;
    std::string url;
    std::string data;
    int code = 0;
    std::string reqid;
  };

  // Channel ids from 1 up unless `createChannel` says otherwise. Set it
  // directly before the sessions run, through SetCreateChannel while they do.
  std::function<int(const ChannelInfo&)> createChannel;
  // Takes the lock because CreateChannel copies the function under it. A call that already has its
  // copy finishes with the old answer.
  void SetCreateChannel(std::function<int(const ChannelInfo&)> answer) {
    std::lock_guard lock(m_mutex);
    createChannel = std::move(answer);
  }
  // Thrown by SendData for channels not live when true (as the real module does).
  std::atomic<bool> throwOnUnknownChannel{true};  // may change while packets flow
  // Thrown by SetChannelForward for a channel not live when true (as the real module does).
  bool throwOnUnknownForward = false;
  // Returned by GetClientNetInfo for whatever handle is asked. Like the other plain answer members
  // it is read without the lock, so set it before other threads make calls.
  marl::cast_transfer::NetInfo clientNetInfo;
  // GetUcpClientPeerIp's answer by client id (empty for any other id).
  std::map<int, std::string> ucpClientPeerIps;
  marl::cast_transfer::MDNSInfo mdnsInfo;
  marl::cast_transfer::DpxVnetInfo dpxVnetInfo;
  // Shared by both sends and both replies. The call is recorded first, so a send that returns
  // false still appears in UcpSends.
  bool ucpSendResult = true;
  // StartUcpClient's answer (-1 without); the status every client reports.
  std::function<int(const marl::cast_transfer::NetInfo&)> startUcpClient;
  marl::cast_transfer::UcpConnectStatus clientStatus{};
  // "StartUcpClient <ip>:<port>", "StopUcpClient <id>", "UcpConnect <id>",
  // "UcpDisconnect <id>", "SendMDNS2 <target> <socket type> <services>",
  // "StopSendMDNS <socket type>" in call order.
  std::vector<std::string> ClientCalls() const {
    std::lock_guard lock(m_mutex);
    return m_clientCalls;
  }
  // Runs after each recorded UCP send or reply, on the sender's thread (a test
  // answers the session from here, as a room would).
  std::function<void(const UcpSend&)> onUcpSend;

  // No method of this fake raises these groups; the Get...Signals methods only hand out references
  // to them.
  marl::cast_transfer::UcpEventSignals ucpSignals;
  marl::cast_transfer::TransportSignals transportSignals;
  marl::cast_transfer::DiscoverySignals discoverySignals;
  marl::cast_transfer::GadgetSignals gadgetSignals;

  std::vector<UcpSend> UcpSends() const {
    std::lock_guard lock(m_mutex);
    return m_ucpSends;
  }
  std::vector<UcpSend> UcpSendsTo(const std::string& url) const {
    std::vector<UcpSend> out;
    // Works on the copy UcpSends returns. Taking m_mutex around this loop would deadlock, since
    // UcpSends locks it and it is not recursive.
    for (auto& send : UcpSends()) {
      if (send.url == url) out.push_back(send);
    }
    return out;
  }
  // Holds each request made, including those CreateChannel answered with -1 or a throw. Use
  // LiveChannels for the ones that succeeded and are not yet released.
  std::vector<ChannelInfo> Channels() const {
    std::lock_guard lock(m_mutex);
    return m_channels;
  }
  std::vector<int> Released() const {
    std::lock_guard lock(m_mutex);
    return m_released;
  }
  std::vector<int> LiveChannels() const {
    std::lock_guard lock(m_mutex);
    return m_live;
  }
  std::size_t SentPackets(int channelId) const {
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    // For logged ids 1, 2, 1 this gives 2 for channel 1 and 0 for channel 3. Sends that threw are
    // not in the log.
    for (auto& sent : m_sent) n += sent.first == channelId ? 1 : 0;
    return n;
  }
  std::vector<std::pair<int, std::vector<int8_t>>> Sent() const {
    std::lock_guard lock(m_mutex);
    return m_sent;
  }
  std::vector<std::pair<int, int>> Forwards() const {
    std::lock_guard lock(m_mutex);
    return m_forwards;
  }
  std::vector<int> StoppedServers() const {
    std::lock_guard lock(m_mutex);
    return m_stoppedServers;
  }
  std::vector<marl::cast_transfer::NetInfo> StartedServers() const {
    std::lock_guard lock(m_mutex);
    return m_startedServers;
  }
  // Each StartUcpServer call returns this same value, so two servers started in one test share an
  // id unless the test changes it in between.
  int startUcpServerResult = 1;

  marl::cast_transfer::UcpEventSignals& GetUcpEventSignals() override { return ucpSignals; }
  marl::cast_transfer::TransportSignals& GetTransportSignals() override { return transportSignals; }
  marl::cast_transfer::DiscoverySignals& GetDiscoverySignals() override { return discoverySignals; }
  marl::cast_transfer::GadgetSignals& GetGadgetSignals() override { return gadgetSignals; }

  bool VnetInit(const marl::cast_transfer::VnetConfig&) override { return false; }
  void VnetExit() override {}
  int StartUcpServer(const marl::cast_transfer::NetInfo& info) override {
    std::lock_guard lock(m_mutex);
    m_startedServers.push_back(info);
    return startUcpServerResult;
  }
  int StartUcpClient(const marl::cast_transfer::NetInfo& info) override {
    std::function<int(const marl::cast_transfer::NetInfo&)> start;
    {
      std::lock_guard lock(m_mutex);
      m_clientCalls.push_back("StartUcpClient " + info.ip + ":" + std::to_string(info.port));
      start = startUcpClient;
    }
    // Runs after the lock is released, so the function may call ClientCalls or raise signals whose
    // handlers call this fake. The attempt is logged even when no function is set and the answer
    // is -1.
    return start ? start(info) : -1;
  }
  void StopUcpServer(int channelId) override {
    std::lock_guard lock(m_mutex);
    m_stoppedServers.push_back(channelId);
  }
  void StopUcpClient(int channelId) override { RecordClient("StopUcpClient", channelId); }
  bool SendUcpData(long long handle, const std::string& url, const std::string& data) override {
    // The onUcpSend hook runs inside this call, so an answer raised from the hook reaches the
    // session before SendUcpData has returned to it.
    Record({"server", handle, url, data, 0, {}});
    return ucpSendResult;
  }
  bool SendClientUcpData(int channelId, const std::string& url, const std::string& data) override {
    Record({"client", channelId, url, data, 0, {}});
    return ucpSendResult;
  }
  marl::cast_transfer::UcpRequestResponse SyncSendClientUcpData(int, const std::string&, const std::string&,
                                                                int) override {
    // Answers with a default response at once and records nothing, so these requests do not show
    // up in UcpSends.
    return {};
  }
  bool UcpReply(long long handle, int code, const std::string& reqid, const std::string& url,
                const std::string& data) override {
    Record({"reply", handle, url, data, code, reqid});
    return ucpSendResult;
  }
  bool UcpClientReply(int channelId, int code, const std::string& reqid, const std::string& url,
                      const std::string& data) override {
    // Logged with side "client", not "reply". The code and reqid fields are what set it apart from
    // a SendClientUcpData entry.
    Record({"client", channelId, url, data, code, reqid});
    return ucpSendResult;
  }
  std::string ParseCode(const std::string&) override { return {}; }
  std::string GenerateCode(const std::string&) override { return {}; }
  void SendMDNS(const std::string&, marl::cast_transfer::SocketType) override {}
  void SendMDNS2(const std::string& target, marl::cast_transfer::SocketType type,
                 const marl::cast_transfer::MDNSInfo& info) override {
    std::lock_guard lock(m_mutex);
    // Only the number of services is kept: target "room", a type whose value is 1 and two services
    // give "SendMDNS2 room 1 2". The plain SendMDNS above leaves no entry.
    m_clientCalls.push_back("SendMDNS2 " + target + " " + std::to_string(static_cast<int>(type)) + " " +
                            std::to_string(info.services.size()));
  }
  void StopSendMDNS(marl::cast_transfer::SocketType type) override {
    RecordClient("StopSendMDNS", static_cast<int>(type));
  }
  marl::cast_transfer::MDNSInfo GetCurrentMDNSInfo(marl::cast_transfer::SocketType) override { return mdnsInfo; }
  marl::cast_transfer::DpxVnetInfo GetDpxVnetInfo() override { return dpxVnetInfo; }
  marl::cast_transfer::NetInfo GetClientNetInfo(long long) override { return clientNetInfo; }
  std::string GetUcpClientPeerIp(int channelId) override {
    // Uses find rather than the index operator, which would insert an empty entry for an unknown
    // id and so change the map the test filled.
    auto it = ucpClientPeerIps.find(channelId);
    return it == ucpClientPeerIps.end() ? std::string() : it->second;
  }
  int CreateChannel(const ChannelInfo& info) override {
    std::function<int(const ChannelInfo&)> answer;
    {
      std::lock_guard lock(m_mutex);
      // Logged before the answer is asked for, so a request whose answer throws is still in
      // Channels but does not become live.
      m_channels.push_back(info);
      answer = createChannel;
    }
    // Default ids run 1, 2, 3. A custom answer leaves the counter alone: if it returns 5 and is
    // then cleared, the next default id is still 1.
    const int id = answer ? answer(info) : ++m_nextChannelId;
    // An answer of 0 or below counts as a failed creation: it is returned to the caller but does
    // not go live.
    if (id > 0) {
      std::lock_guard lock(m_mutex);
      m_live.push_back(id);
    }
    return id;
  }
  void ReleaseChannel(int channelId) override {
    std::lock_guard lock(m_mutex);
    // Logged even for an id that is not live, and a repeated release is logged again, so a test
    // can spot a double release. Nothing throws here.
    m_released.push_back(channelId);
    std::erase(m_live, channelId);
  }
  void SetRemoteAddr(int, const std::string&, int) override {}
  bool SendData(int channelId, const std::vector<int8_t>& data) override {
    std::lock_guard lock(m_mutex);
    // The check and the append share one lock, so a ReleaseChannel on another thread cannot slip
    // in between. With channels 1 and 2 live, releasing 1 makes the next send on 1 throw, while 2
    // still works. With the flag off, the packet is logged whatever the id.
    if (throwOnUnknownChannel && std::find(m_live.begin(), m_live.end(), channelId) == m_live.end()) {
      throw marl::base::exception::MarlException("channelId:" + std::to_string(channelId) + " get channel failed",
                                                 900599);
    }
    m_sent.emplace_back(channelId, data);
    return true;
  }
  void RequestKeyFrame(int) override {}
  bool DetectNetworkReachable(const std::string&, int, int) override { return false; }
  // Discovery: every run counted; GetCastDeviceInfo answers the rooms set.
  bool StartDeviceDiscovery() override {
    // Only the count changes: the false result is fixed, and no discovery signal is raised.
    ++discoveryStarts;
    return false;
  }
  void StopDeviceDiscovery() override { ++discoveryStops; }
  std::vector<marl::cast_transfer::CastDeviceInfo> GetCastDeviceInfo() override {
    std::lock_guard lock(m_mutex);
    return m_discovered;
  }
  void SetDiscoveredDevices(std::vector<marl::cast_transfer::CastDeviceInfo> devices) {
    std::lock_guard lock(m_mutex);
    // Replaces the whole list rather than adding to it. ClearCastDeviceInfo does not empty it;
    // pass an empty vector here for that.
    m_discovered = std::move(devices);
  }
  std::atomic<int> discoveryStarts{0};
  std::atomic<int> discoveryStops{0};
  std::vector<marl::cast_transfer::DeviceDiscoveryInfo> GetDeviceDiscoveryInfo() override { return {}; }
  void ClearCastDeviceInfo() override {}
  bool GadgetInit() override { return false; }
  void GadgetExit() override {}
  bool GadgetSetLed(const marl::cast_transfer::GadgetLedParams&) override { return false; }
  bool GadgetFactoryReset() override { return false; }
  bool GadgetExportLog(const std::string&) override { return false; }
  bool GetGadgetLibInitState() override { return false; }
  bool GetVnetLibInitState() override { return false; }
  marl::cast_transfer::NetworkInfo GetLocalNetworkInfo(int) override { return {}; }
  void UcpConnect(int channelId) override { RecordClient("UcpConnect", channelId); }
  void UcpDisconnect(int channelId) override { RecordClient("UcpDisconnect", channelId); }
  void SetChannelForward(int channelId, int dstChannelId) override {
    std::lock_guard lock(m_mutex);
    // Both ends are checked before anything is logged. With only channel 1 live and the flag on,
    // forwarding 1 to 2 throws for 2 and Forwards stays unchanged.
    for (int id : {channelId, dstChannelId}) {
      if (throwOnUnknownForward && std::find(m_live.begin(), m_live.end(), id) == m_live.end()) {
        throw marl::base::exception::MarlException("channelId:" + std::to_string(id) + " get channel failed",
                                                   900599);
      }
    }
    m_forwards.emplace_back(channelId, dstChannelId);
  }
  marl::cast_transfer::UcpConnectStatus GetUcpClientConnectStatus(int) override { return clientStatus; }
  void SetVnetDHCPOptionMac(const std::string&) override {}
  bool UpgradeDevice(const std::string&, const std::string&) override { return false; }
  std::string GadgetGetSwVer() override { return {}; }
  std::string GadgetGetHwVer() override { return {}; }
  std::string GadgetGetMac() override { return {}; }
  int GadgetGetUpgradeId() override { return 0; }
  bool GadgetIsSupportTls() override { return false; }
  bool SetVnetStaticIpInfo(const marl::cast_transfer::DpxVnetStaticInfo&) override { return false; }

 private:
  void RecordClient(const char* what, int channelId) {
    std::lock_guard lock(m_mutex);
    m_clientCalls.push_back(std::string(what) + " " + std::to_string(channelId));
  }
  void Record(UcpSend send) {
    std::function<void(const UcpSend&)> hook;
    {
      std::lock_guard lock(m_mutex);
      // Stores a copy because the hook below still needs the entry. The hook runs unlocked, so it
      // can read UcpSends, which already includes this entry, or send again; under the lock either
      // would deadlock.
      m_ucpSends.push_back(send);
      hook = onUcpSend;
    }
    if (hook) hook(send);
  }

  // Mutable so that the const getters can lock it.
  mutable std::mutex m_mutex;
  std::vector<marl::cast_transfer::CastDeviceInfo> m_discovered;
  // Atomic because CreateChannel increments it after letting go of the lock.
  std::atomic<int> m_nextChannelId{0};
  std::vector<UcpSend> m_ucpSends;
  std::vector<std::string> m_clientCalls;
  std::vector<ChannelInfo> m_channels;
  std::vector<int> m_released;
  std::vector<int> m_live;
  std::vector<std::pair<int, std::vector<int8_t>>> m_sent;
  std::vector<int> m_stoppedServers;
  std::vector<std::pair<int, int>> m_forwards;
  std::vector<marl::cast_transfer::NetInfo> m_startedServers;
};

}  // namespace beamora::testing
