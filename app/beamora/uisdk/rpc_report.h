#pragma once
// The two process-wide callbacks through which the UI-SDK's RPC server reports
// its log lines and errors. Set once, before a server exists; reports made
// while none is installed are dropped. They may run on the UI thread, on the
// server thread or on a connection's thread.

#include <functional>
#include <string>

namespace rpc::server {

// Error kinds: 1 a normal end of the server loop, or a socket file that would
// not go; 2 the loop stopped on a transport error; 3 a Thrift runtime
// message.
using RpcErrorFunction = std::function<void(int kind, const std::string& text)>;
// Levels: 1 detail lines, 2 start and stop lines; above 5 silent.
using RpcLogFunction = std::function<void(int level, const std::string& text)>;

void SetRpcErrorFunction(RpcErrorFunction function);
void SetRpcLogFunction(RpcLogFunction function);
void ReportRpcError(int kind, const std::string& text);
void ReportRpcLog(int level, const std::string& text);

}  // namespace rpc::server
