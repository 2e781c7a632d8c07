#pragma once

// The exported synchronous functions of the TCP server module: each runs the
// TcpServerApi method of the same name and waits at most 5 s for its answer
// (ApiMonitor "marl.tcp_server", the function name, 10 ms). 900200 with the
// value and an empty message, or the failure's code and message with the
// default value; past the limit 902007 "Sync call timeout" (the operation is
// not cancelled). On a framework executor thread they answer 900400 at once;
// an answer the framework drops ends the wait with 900599. Never throw.

#include <chrono>
#include <memory>
#include <string>

#include "marl/cast_transfer/cast_transfer_types.h"
#include "marl/cast_transfer/marlcasttransfer_export.h"
#include "marl/response.h"
#include "marl/tcp_server/tcp_server_api.h"

namespace marl::tcp_server {

MARLCASTTRANSFER_EXPORT Response<int> StartServer(const marl::cast_transfer::NetInfo& netInfo) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> StopServer(int channelId) noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> SendData(long long clientHandle, const std::string& data) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> CloseClient(long long clientHandle) noexcept;
MARLCASTTRANSFER_EXPORT Response<marl::cast_transfer::NetInfo> GetClientNetInfo(long long clientHandle) noexcept;
MARLCASTTRANSFER_EXPORT void AddTcpServerObserver(const std::weak_ptr<TcpServerObserver>& observer);
MARLCASTTRANSFER_EXPORT void RemoveTcpServerObserver(const std::weak_ptr<TcpServerObserver>& observer);

namespace detail {
// Test hook: the bound of the waits (0 restores 5 s).
MARLCASTTRANSFER_EXPORT void SetSyncCallLimit(std::chrono::nanoseconds limit) noexcept;
}  // namespace detail

}  // namespace marl::tcp_server
