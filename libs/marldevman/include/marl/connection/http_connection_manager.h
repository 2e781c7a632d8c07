#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marl/base/module/module.h"
#include "marl/base/threading/async_signal.h"
#include "marl/connection/connection.h"
#include "marl/connection/http_download.h"

namespace marl::connection {

// The one HTTP engine of the device-management library, found through the
// module manager by this type. Every transfer runs on its "multiperform"
// thread; completion callbacks come from there. Until OnStart has finished
// and after StopMultiPerform, every request-taking operation throws
// MarlException "Http connection stopped" (900599). The positions of the
// operations are a contract with the callers.
class __attribute__((visibility("default"))) HttpConnectionManager : public base::module::Module {
 public:
  ~HttpConnectionManager() override = default;

  // The mutual-authentication state turned good, or bad (libcurl code or the
  // answer's "Ssl-Bizcode"); each change is announced once.
  base::threading::AsyncSignal<> onMutualAuthSuccess;
  base::threading::AsyncSignal<int32_t> onMutualAuthFailed;

  // Stops the engine and refuses further requests.
  virtual void StopMultiPerform() = 0;
  // A fresh request object; `keepResponseCopy` also puts bodies in the log
  // (the callers' CreateConnection(logBody)). The name is not used.
  virtual std::shared_ptr<Connection> CreateConnection(const std::string& name, bool keepResponseCopy) = 0;
  virtual std::shared_ptr<Connection> CreateConnection(bool keepResponseCopy) = 0;
  virtual std::shared_ptr<Connection> CreateConnection(const std::string&, const std::string&, const std::string&,
                                                       const std::string&, bool keepResponseCopy) = 0;
  virtual std::shared_ptr<Connection> CreateConnection(int32_t, int32_t, int32_t, int32_t,
                                                       bool keepResponseCopy) = 0;
  virtual std::shared_ptr<HttpDownload> CreateHttpDownload(std::shared_ptr<Connection> connection) = 0;
  virtual void NoOperation() = 0;
  virtual bool IsServerAdjust() = 0;
  virtual void SetServerAdjust(bool value) = 0;
  // Starts a prepared request; its done callback reports the end. A request
  // object can be sent once: a second send throws MarlException 900400.
  virtual void SendRequest(std::shared_ptr<Connection> connection) = 0;
  virtual void SendRequests(const std::vector<std::shared_ptr<Connection>>& connections) = 0;
  virtual std::string GetFactoryInfo() = 0;
  virtual void Sha256(const std::string& text, unsigned char out[32]) = 0;
  virtual void Md5(const std::string& text, unsigned char out[16]) = 0;
  virtual int64_t ParseHttpDate(const std::string& text) = 0;
  virtual bool IsMutualAuthOk() = 0;
  // Replaces the engine and its thread.
  virtual void RefreshMultiPerform() = 0;
};

// Holds the manager from its creation on and stops its engine when the
// framework releases its modules.
class __attribute__((visibility("default"))) ConnectionManagerStopper : public base::module::Module {
 public:
  ConnectionManagerStopper();
  ~ConnectionManagerStopper() override;

 private:
  std::shared_ptr<HttpConnectionManager> m_manager;
};

}  // namespace marl::connection
