#pragma once
// The HTTP request module over a test's own server: every request goes to
// `base` + its path through the framework's HTTP client (a real HTTPS
// transfer, the server checked against `caPem`), and the module records what
// it was asked. Transfers run on the module's own engine thread; Send waits
// for its answer as the framework's waits do (a fiber lets its executor go
// on), at most 10 s.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/http/http_check.h"
#include "marl/base/http/http_connection.h"
#include "marl/base/http/http_factory.h"
#include "marl/base/http/http_multi_perform.h"
#include "marl/base/threading/promise.h"
#include "marl/http_request/http_request.h"

namespace beamora::testing {

class RelayHttpRequest final : public marl::http_request::HttpRequest {
 public:
  struct Call {
    marl::http_request::Request request;
    bool jsonBody = false;
  };

  RelayHttpRequest(std::string base, std::string caPem)
      : m_base(std::move(base)),
        m_caPem(std::make_shared<const std::string>(std::move(caPem))),
        m_factory(http::HttpFactory::CreateFactory()),
        m_engine(m_factory->CreateMultiPerform()),
        m_thread([engine = m_engine] { engine->Run(); }) {}

  ~RelayHttpRequest() override {
    m_engine->Shutdown();
    m_thread.join();
  }
  RelayHttpRequest(const RelayHttpRequest&) = delete;
  RelayHttpRequest& operator=(const RelayHttpRequest&) = delete;

  marl::http_request::Response Send(const marl::http_request::Request& request, bool jsonBody) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_calls.push_back({request, jsonBody});
    }
    auto connection = m_factory->CreateConnection();
    connection->SetCaCertificate(m_caPem);
    connection->SetTimeout2(std::chrono::seconds(5));
    connection->SetTimeout3(std::chrono::seconds(10));
    connection->SetBody(request.body, jsonBody ? "application/json" : "text/plain");
    auto answer = std::make_shared<marl::base::threading::Promise<http::HttpResponse>>();
    connection->SetDoneCallback([answer](const http::HttpResponse& response) { answer->SetValue(response); });
    if (request.method == marl::http_request::Method::Post) {
      connection->Post(m_base + request.path);
    } else {
      connection->Get(m_base + request.path);
    }
    m_engine->Add(connection);
    const http::HttpResponse response = answer->Get();
    marl::serialize::CheckCurlCode(response);
    marl::serialize::CheckHttpCode(response);
    return {response.body, response.httpCode};
  }

  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }

 private:
  const std::string m_base;
  const std::shared_ptr<const std::string> m_caPem;
  std::shared_ptr<http::HttpFactory> m_factory;
  std::shared_ptr<http::HttpMultiPerform> m_engine;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::vector<Call> m_calls;
};

}  // namespace beamora::testing
