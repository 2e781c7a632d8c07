#include "uisdk/rpc_server.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <thrift/TOutput.h>
#include <thrift/processor/TMultiplexedProcessor.h>
#include <thrift/server/TThreadedServer.h>
#include <thrift/transport/TTransportException.h>
#include <thrift/transport/TTransportUtils.h>

#include "uisdk/rpc_protocol.h"
#include "uisdk/rpc_report.h"
#include "uisdk/uid_checked_server_socket.h"

namespace rpc::server {
namespace {

using apache::thrift::TMultiplexedProcessor;
using apache::thrift::server::TThreadedServer;
using apache::thrift::transport::TTransportException;
using apache::thrift::transport::TTransportFactory;

constexpr auto kStopWait = std::chrono::seconds(3);
constexpr auto kPumpInterval = std::chrono::milliseconds(10);

// The one server thread of the process and the promise of its end.
struct ServerThread {
  std::mutex mutex;
  std::thread thread;
  std::shared_future<void> ended;
};

ServerThread& TheServerThread() {
  static auto* serverThread = new ServerThread;
  return *serverThread;
}

void GlobalOutputToError(const char* message) { ReportRpcError(3, message ? message : ""); }

std::string Address(const void* object) { return fmt::format("{}", object); }

bool OnApplicationThread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace

RpcServer::RpcServer(const std::string& path) {
  apache::thrift::GlobalOutput.setOutputFunction(&GlobalOutputToError);
  Init(path);
}

RpcServer::~RpcServer() { Stop(); }

bool RpcServer::Init(const std::string& path) {
  ReportRpcLog(2, fmt::format("Init rpc server({})", Address(this)));
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0) {
    ReportRpcLog(1, fmt::format("Remove exist socket file: {}", path));
    // Only a socket of our own may be a leftover of an earlier run; a file,
    // folder, link or someone else's socket is not ours to remove.
    const bool ours = S_ISSOCK(status.st_mode) && status.st_uid == ::geteuid();
    if (!ours || ::unlink(path.c_str()) != 0) {
      ReportRpcLog(1, fmt::format("Remove {} fail", path));
      ReportRpcError(1, "");
      return false;
    }
  }
  // Peers of another uid are refused: any local user could otherwise drive the app.
  m_pServerTransport = std::make_shared<UidCheckedServerSocket>(path);
  m_pTransportFactory = std::make_shared<TTransportFactory>();
  m_pProtocolFactory = MakeRpcProtocolFactory();
  m_pProcessor = std::make_shared<TMultiplexedProcessor>();
  return true;
}

bool RpcServer::RegisterProcessor(const std::string& name, std::shared_ptr<apache::thrift::TProcessor> processor) {
  if (!m_pProcessor) return false;
  m_pProcessor->registerProcessor(name, std::move(processor));
  return true;
}

bool RpcServer::Start() {
  if (m_pServer) return false;
  if (!m_pServerTransport || !m_pProcessor) return false;
  m_pServer = std::make_shared<TThreadedServer>(m_pProcessor, m_pServerTransport, m_pTransportFactory,
                                                m_pProtocolFactory);
  auto& serverThread = TheServerThread();
  std::lock_guard lock(serverThread.mutex);
  if (serverThread.thread.joinable()) serverThread.thread.detach();
  std::promise<void> ended;
  serverThread.ended = ended.get_future().share();
  // The thread owns the threaded server (and through it the processor and the
  // handler), so a detached thread never outlives what its connections use.
  serverThread.thread = std::thread([server = m_pServer, ended = std::move(ended)]() mutable {
    ReportRpcLog(1, "server start!");
    try {
      server->serve();
      ReportRpcLog(1, "server stop!");
      ReportRpcError(1, "RpcServer exit normally.");
    } catch (const TTransportException& e) {
      const std::string text = fmt::format("RpcServer exit with exception.Error message: {}", e.what());
      ReportRpcLog(1, text);
      ReportRpcError(2, text);
    } catch (const std::exception& e) {
      const std::string text = fmt::format("RpcServer exit with exception.Error message: {}", e.what());
      ReportRpcLog(1, text);
      ReportRpcError(2, text);
    }
    ended.set_value();
  });
  return true;
}

bool RpcServer::Stop() {
  ReportRpcLog(2, fmt::format("Stop rpc server({})", Address(this)));
  if (!m_pServer) return false;
  m_pServer->stop();
  auto& serverThread = TheServerThread();
  std::unique_lock lock(serverThread.mutex);
  if (!serverThread.thread.joinable()) return true;
  const auto deadline = std::chrono::steady_clock::now() + kStopWait;
  // A connection thread may wait for this very thread (its call is a no-op once
  // stopping): running its call lets the server thread end and be joined,
  // instead of being left detached and serving on while the process tears down.
  const bool pump = OnApplicationThread();
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    if (pump) QCoreApplication::sendPostedEvents();
    ended = serverThread.ended.wait_for(pump ? kPumpInterval : kStopWait) == std::future_status::ready;
  }
  if (ended) {
    serverThread.thread.join();
    return true;
  }
  serverThread.thread.detach();
  return false;
}

}  // namespace rpc::server
