#pragma once

// The client API of the TCP server module.
//
// Each operation method copies its arguments into a task and returns at
// once; the task runs on the framework's logic executor, looks the TcpServer
// module up and calls the operation of the same name. The answer comes back
// on the logic executor through the callback: 900200, "" and the value, or
// the exception's code and text with the value type's default (0, false, a
// default NetInfo); a missing module answers the lookup's failure. A failure
// of the method's own frame is answered at once on the caller's thread. An
// empty callback is allowed. Each method is watched by
// ApiMonitor("marl.tcp_server", "tcp_server<Method>", 10 ms).
//
// The observer gets the module's three events on the callback executor, one
// job per event, locked for the call and skipped once it has gone; the
// registration keeps only weak references and files its connections in
// this API's own registry under the observer's address.

#include <functional>
#include <memory>
#include <string>

#include "marl/cast_transfer/cast_transfer_types.h"
#include "marl/cast_transfer/marlcasttransfer_export.h"
#include "marl/tcp_server/tcp_server.h"

namespace marl::tcp_server {

class MARLCASTTRANSFER_EXPORT TcpServerObserver {
 public:
  virtual void onOpen(int channelId, long long clientHandle) = 0;
  virtual void onClose(long long clientHandle) = 0;
  virtual void onRecvData(long long clientHandle, const std::string& data) = 0;

 protected:
  TcpServerObserver() = default;
  TcpServerObserver(const TcpServerObserver&) = default;
  TcpServerObserver& operator=(const TcpServerObserver&) = default;
  ~TcpServerObserver() = default;
};

// Connects onOpen, onClose and onRecvData under "TcpServerObserver.<event>";
// logs "addObserver, observer=[<address>]"; an expired observer connects
// nothing.
MARLCASTTRANSFER_EXPORT void TcpServerSignalsRegister_AddObserver(TcpServerSignals& signals,
                                                                  const std::weak_ptr<TcpServerObserver>& observer);
// Ends the connections filed under the observer's address; logs
// "removeObserver, observer=[<address>]".
MARLCASTTRANSFER_EXPORT void TcpServerSignalsRegister_RemoveObserver(
    const std::weak_ptr<TcpServerObserver>& observer) noexcept;

class MARLCASTTRANSFER_EXPORT TcpServerApi {
 public:
  TcpServerApi() = delete;

  using StartServerCallback = std::function<void(int code, const std::string& message, int channelId)>;
  using ResultCallback = std::function<void(int code, const std::string& message)>;
  using SendDataCallback = std::function<void(int code, const std::string& message, bool sent)>;
  using NetInfoCallback =
      std::function<void(int code, const std::string& message, marl::cast_transfer::NetInfo info)>;

  static void StartServer(const marl::cast_transfer::NetInfo& netInfo, const StartServerCallback& callback);
  static void StopServer(int channelId, const ResultCallback& callback);
  static void SendData(long long clientHandle, const std::string& data, const SendDataCallback& callback);
  static void CloseClient(long long clientHandle, const ResultCallback& callback);
  static void GetClientNetInfo(long long clientHandle, const NetInfoCallback& callback);
  // GetTcpServerSignals runs on the caller's thread; a missing module is
  // logged ("TcpServerApi::AddTcpServerObserver") and connects nothing.
  static void AddTcpServerObserver(const std::weak_ptr<TcpServerObserver>& observer);
  static void RemoveTcpServerObserver(const std::weak_ptr<TcpServerObserver>& observer);
};

}  // namespace marl::tcp_server
