#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "marl/base/log/log_manager.h"
#include "marl/connection/connection.h"
#include "marl/connection/request_handler.h"

namespace marl::connection {

// The request object. Not thread-safe: one caller fills it in and runs it.
class ConnectionImpl : public Connection, public std::enable_shared_from_this<ConnectionImpl> {
 public:
  ConnectionImpl(std::weak_ptr<RequestHandler> handler, bool keepResponseCopy);
  // Releases a registered request that was not released yet.
  ~ConnectionImpl() override;

  void SetUrl(const std::string& url) override;
  void SetCredentials(const std::string& user, const std::string& password) override;
  void SetAltCredentials(const std::string& user, const std::string& password) override;
  void SetGmHttp(int32_t value) override;
  void SetTimeout1(Duration value) override;
  void SetTimeout2(Duration value) override;
  void SetTimeout3(Duration value) override;
  void SetAbortCallback(std::function<bool()> callback) override;
  void SetProgressCallback(std::function<void(int64_t, int64_t, int64_t, int64_t)> callback) override;
  void SetReceiveCallback(std::function<size_t(const char*, int)> callback) override;
  void SetSendCallback(std::function<size_t(char*, size_t, size_t)> callback) override;
  void SetSeekCallback(std::function<int(size_t)> callback) override;
  void SetDoneCallback(std::function<void(const http::HttpResponse&)> callback) override;
  void SetHeaderCallback(std::function<void(const std::string&, const std::string&)> callback) override;
  void SetClientFlag(int32_t value) override;
  void EnableMutualAuth() override;
  void AddHeader(const std::string& name, const std::string& value) override;
  void SetListOption(const std::vector<int32_t>& values) override;
  void SetIntOption1(int64_t value) override;
  void SetSendSpeedLimit(int64_t value) override;
  void SetTimeout4(Duration value) override;
  void SetIntOption2(int64_t value) override;
  void SetResumeOffset(int64_t offset) override;
  bool SetBody(const void* data, int64_t size, const std::string& contentType) override;
  void SetBody(const std::string& body, const std::string& contentType) override;
  void SetForm(const RequestForm& form) override;
  bool SetUploadSource(int64_t size, int64_t offset, const std::string& contentType) override;
  http::HttpResponse Get(const std::string& path) override;
  http::HttpResponse Post(const std::string& path) override;
  http::HttpResponse Put(const std::string& path) override;
  http::HttpResponse Delete(const std::string& path) override;
  void Stop() override;
  void PrepareGet(const std::string& path) override;
  void PreparePost(const std::string& path) override;
  void PreparePut(const std::string& path) override;
  void PrepareStreamPut(const std::string& path) override;
  void PrepareStreamPost(const std::string& path) override;
  void PrepareDelete(const std::string& path) override;
  void EnableOption1() override;
  void EnableOption2() override;

  // The manager's SendRequest: the description leaves the object (null when
  // it was taken already).
  std::unique_ptr<RequestInfo> TakeRequest() { return std::move(m_request); }

 private:
  void PathStep(int32_t method, const std::string& path);
  http::HttpResponse Run(int32_t method, const std::string& path);
  // Runs `change` on the description when the object still holds one.
  template <typename F>
  void Change(F&& change) {
    if (m_request) change(*m_request);
  }

  std::atomic<int32_t> m_requestId{-1};  // read by Stop from other threads
  std::weak_ptr<RequestHandler> m_handler;
  std::unique_ptr<RequestInfo> m_request;
  bool m_released = true;  // no registered request left to remove
  std::shared_ptr<base::log::Logger> m_logger;
};

}  // namespace marl::connection
