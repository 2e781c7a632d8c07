#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marl/cast_transfer/cast_transfer_signals.h"
#include "marl/cast_transfer/cast_transfer_types.h"
#include "marl/cast_transfer/ucp/ucp_common.h"

namespace marl::cast_transfer::ucp {

class UcpClient;
class UcpServer;

// The module's UCP servers and clients by id. Every method is thread-safe;
// the calls that wait (client start, requests) run the library call on the
// worker executor and suspend a calling fiber meanwhile. Events of all
// endpoints are raised on Signals() (onVnetEvent excepted), from the
// library's threads; onUsbKeyAuth from the worker job that serves a request.
class UcpManager {
 public:
  explicit UcpManager(UcpTlsSettings tls = {});
  ~UcpManager();
  UcpManager(const UcpManager&) = delete;
  UcpManager& operator=(const UcpManager&) = delete;

  UcpEventSignals& Signals() { return *m_events; }

  int StartUcpServer(const NetInfo& netInfo);
  int StartUcpClient(const NetInfo& netInfo);
  void StopUcpServer(int channelId);
  void StopUcpClient(int channelId);
  bool SendUcpData(long long clientHandle, const std::string& url, const std::string& data);
  bool SendClientUcpData(int channelId, const std::string& url, const std::string& data);
  UcpRequestResponse SyncSendClientUcpData(int channelId, const std::string& url, const std::string& data,
                                           int timeout);
  // A request (or, without an id, a one-way message) from the server of the
  // client `channelId`, answered over that client.
  bool ClientReply(int channelId, int code, const std::string& reqid, const std::string& url, const std::string& data);
  bool UcpReply(long long clientHandle, int code, const std::string& reqid, const std::string& url,
                const std::string& data);
  NetInfo GetClientNetInfo(long long clientHandle);
  // The address the client `channelId` connects to; empty when unknown.
  std::string GetClientPeerIp(int channelId) const;
  void UcpConnect(int channelId);
  void UcpDisconnect(int channelId);
  UcpConnectStatus GetUcpClientConnectStatus(int channelId);

  void SetHostAddress(const std::string& hostIp);
  std::string GetHostAddress() const;

  // Stops and drops every server and client.
  void StopAll();

 private:
  std::shared_ptr<UcpClient> FindClient(int channelId) const;
  std::shared_ptr<UcpServer> FindServerOf(long long clientHandle) const;

  UcpTlsSettings m_tls;
  std::shared_ptr<UcpEventSignals> m_events;
  mutable std::mutex m_mutex;
  std::map<int, std::shared_ptr<UcpServer>> m_servers;
  std::map<int, std::shared_ptr<UcpClient>> m_clients;
  std::string m_hostAddress;
};

}  // namespace marl::cast_transfer::ucp
