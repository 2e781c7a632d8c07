#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "marl/base/algorithm/enable_weak_from_this.h"
#include "marl/base/http/http_connection.h"
#include "marl/base/http/http_factory.h"
#include "marl/base/http/http_multi_perform.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/promise.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/connection/http_connection_manager.h"
#include "marl/connection/request_handler.h"

namespace marl::connection {

// The connection manager module. Thread-safe: callers come from any executor
// or thread; transfers and their completions run on "multiperform".
class HttpConnectionManagerImpl : public HttpConnectionManager,
                                  public RequestHandler,
                                  public base::algorithm::EnableWeakFromThis<HttpConnectionManagerImpl> {
 public:
  HttpConnectionManagerImpl();
  // Shuts the engine down, so its thread ends with the module.
  ~HttpConnectionManagerImpl() override;

  void OnStart() override;
  void OnStop() override;

  void StopMultiPerform() override;
  std::shared_ptr<Connection> CreateConnection(const std::string& name, bool keepResponseCopy) override;
  std::shared_ptr<Connection> CreateConnection(bool keepResponseCopy) override;
  std::shared_ptr<Connection> CreateConnection(const std::string&, const std::string&, const std::string&,
                                               const std::string&, bool keepResponseCopy) override;
  std::shared_ptr<Connection> CreateConnection(int32_t, int32_t, int32_t, int32_t, bool keepResponseCopy) override;
  std::shared_ptr<HttpDownload> CreateHttpDownload(std::shared_ptr<Connection> connection) override;
  void NoOperation() override;
  bool IsServerAdjust() override;
  void SetServerAdjust(bool value) override;
  void SendRequest(std::shared_ptr<Connection> connection) override;
  void SendRequests(const std::vector<std::shared_ptr<Connection>>& connections) override;
  std::string GetFactoryInfo() override;
  void Sha256(const std::string& text, unsigned char out[32]) override;
  void Md5(const std::string& text, unsigned char out[16]) override;
  int64_t ParseHttpDate(const std::string& text) override;
  bool IsMutualAuthOk() override;
  void RefreshMultiPerform() override;

  int32_t AddRequest(std::unique_ptr<RequestInfo>& request) override;
  void RemoveRequest(int32_t id) override;
  void StopPerform(int32_t id) override;
  http::HttpResponse Perform(int32_t id) override;

  // The only writer of the mutual-authentication state.
  void OnMutualAuthResult(bool ok, int32_t code);

  // An "Ssl-Bizcode" value as a decimal integer; -1 when it is none.
  static int32_t ReadBizcode(const std::string& text) noexcept;

  // The libcurl log lines of the client, into the log "http".
  static void HttpLogCallback(http::LogEvent level, const char* data, int32_t size);

  std::shared_ptr<http::HttpFactory> GetFactory() const { return m_factory; }

 private:
  // The profile values every transfer reads, reloaded when one changes.
  struct TransferSettings {
    int gmHttp = 0;
    std::map<std::string, std::string> extraHeaders;
    std::vector<std::string> dohServers;
  };
  static std::shared_ptr<const TransferSettings> LoadTransferSettings();
  void OnProfileChanged(const std::string& key);

  struct RequestEntry {
    // Shared with the transfer's callbacks, which may still run after a
    // waiter gave up and released the entry.
    std::shared_ptr<RequestInfo> request;
    std::shared_ptr<http::HttpConnection> connection;
  };

  void ThrowIfStopped() const;
  void StartEngineThread(const std::shared_ptr<http::HttpMultiPerform>& engine);
  void LoadTlsMaterial();
  void RefreshTlsItem(const std::string& key);
  void RegisterConsoleMenu();
  std::shared_ptr<http::HttpConnection> CreateHttpConnection(int32_t id);
  std::shared_ptr<base::threading::Promise<http::HttpResponse>> InitConnection(
      const std::shared_ptr<http::HttpConnection>& connection, const std::shared_ptr<RequestInfo>& request,
      int32_t id);
  void SingalMultiPerform(int32_t id);
  void EvaluateMutualAuth(int32_t mutualAuth, const http::HttpResponse& response);
  void LogRequest(const std::shared_ptr<http::HttpConnection>& connection, int32_t method, const std::string& url,
                  bool keepResponseCopy);
  void LogResponse(const http::HttpResponse& response, int32_t id);
  std::shared_ptr<http::HttpMultiPerform> Engine();

  // An engine thread and the sign that it let go of its engine.
  struct EngineThread {
    std::thread::id id;
    std::shared_future<void> ended;
  };

  std::atomic<bool> m_started{false};
  std::atomic<bool> m_mutualAuthOk{true};
  std::atomic<bool> m_serverAdjust{false};
  // Counts every request ever added; ids are its value modulo 2^31.
  uint64_t m_nextRequestId = 1;
  // Recursive: a transfer refused by a stopped engine completes inside Add,
  // and its completion dumps and releases under this same lock.
  std::recursive_mutex m_requestMutex;
  std::shared_ptr<http::HttpFactory> m_factory;
  std::shared_ptr<http::HttpMultiPerform> m_engine;  // guarded by m_requestMutex
  std::map<int32_t, RequestEntry> m_requests;
  std::vector<base::threading::ScopedSignalConnection> m_signalConnections;
  std::atomic<std::shared_ptr<const std::string>> m_issuingCa;
  std::atomic<std::shared_ptr<const std::string>> m_clientCert;
  std::atomic<std::shared_ptr<const std::string>> m_clientKey;
  std::atomic<std::shared_ptr<const std::string>> m_keyPassphrase;
  std::atomic<std::shared_ptr<const TransferSettings>> m_transferSettings;
  std::mutex m_engineThreadsMutex;
  std::vector<EngineThread> m_engineThreads;  // guarded by m_engineThreadsMutex
  std::shared_ptr<base::log::Logger> m_logger;
};

}  // namespace marl::connection
