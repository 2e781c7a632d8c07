#pragma once
// The UI-SDK's RPC server: Thrift's binary protocol over a Unix-domain socket,
// a multiplexed processor and Thrift's threaded server (one thread per
// connection) on a server thread of its own.

#include <memory>
#include <string>

namespace apache::thrift {
class TMultiplexedProcessor;
class TProcessor;
namespace protocol {
class TProtocolFactory;
}
namespace server {
class TThreadedServer;
}
namespace transport {
class TServerTransport;
class TTransportFactory;
}  // namespace transport
}  // namespace apache::thrift

namespace rpc::server {

// Construction, RegisterProcessor, Start and Stop run on one thread (the UI
// thread in the application). Reports go through ReportRpcLog/ReportRpcError.
class RpcServer {
 public:
  // Routes Thrift's global output to ReportRpcError kind 3 and prepares the
  // socket at `path`: what lies there is removed only when it is a socket of
  // our own uid; anything else leaves the server without transport (error
  // kind 1, Start answers false).
  explicit RpcServer(const std::string& path);
  // Runs Stop.
  ~RpcServer();
  RpcServer(const RpcServer&) = delete;
  RpcServer& operator=(const RpcServer&) = delete;

  // False when the preparation failed; else registers (or replaces) `name`.
  bool RegisterProcessor(const std::string& name, std::shared_ptr<apache::thrift::TProcessor> processor);
  // Makes the threaded server and runs it on its own thread (true); false
  // when already running or when the preparation failed.
  bool Start();
  // Interrupts the listener and the connections and waits at most 3 s (steady
  // clock) for the server thread; on the Qt application's thread, posted
  // events keep running meanwhile so calls waiting for that thread complete.
  // True when the thread ended; false without a server or when it was left
  // running (detached, keeping what it serves alive).
  bool Stop();

 private:
  bool Init(const std::string& path);

  std::shared_ptr<apache::thrift::transport::TServerTransport> m_pServerTransport;
  std::shared_ptr<apache::thrift::transport::TTransportFactory> m_pTransportFactory;
  std::shared_ptr<apache::thrift::protocol::TProtocolFactory> m_pProtocolFactory;
  std::shared_ptr<apache::thrift::TMultiplexedProcessor> m_pProcessor;
  std::shared_ptr<apache::thrift::server::TThreadedServer> m_pServer;
};

}  // namespace rpc::server
