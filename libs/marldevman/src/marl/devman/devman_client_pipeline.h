#pragma once
// The request pipeline of every REST operation of DevmanClient.

#include <chrono>

#include "marl/base/exception/marl_exception.h"
#include "marl/devman/devman_client.h"

namespace marl::common::devman {

inline constexpr const char* kJsonContentType = "application/json;charset=UTF-8";
// Whole-request bound of the JSON operations, beside the HTTP layer's connect
// limit and stall guard (a server trickling a byte now and then would hold the
// caller's fiber for good); uploads and downloads keep only those.
inline constexpr std::chrono::seconds kJsonRequestBound{60};

// A POST without a body carries no content type either (libcurl would name a form).
inline void SendWithoutBody(connection::Connection& connection) { connection.AddHeader("Content-Type", ""); }

template <typename T>
DevmanReply<T> DevmanClient::Send(const std::string& service, const StopFunction& stop, Perform perform,
                                  bool needData) {
  auto sink = std::make_shared<std::string>();
  Dispatch(service, stop, std::move(perform), sink);
  auto reply = ParseDevmanReply<T>(*sink);
  CheckDevmanReply(reply, needData);
  return reply;
}

template <typename T>
DevmanReply<T> DevmanClient::SendJson(Verb verb, std::function<std::string(DevmanClient&)> path,
                                      std::function<nlohmann::json()> body, bool needData, StopFunction stop) {
  if (!stop) stop = StandardStop();
  return Send<T>(
      "devman", stop,
      [verb, path = std::move(path), body = std::move(body), stop](
          DevmanClient& self, const std::string& host, const std::shared_ptr<std::string>& sink, bool verify) {
        auto connection = self.GetCommonConnection(host, sink, stop, verify, true);
        if (!connection) return http::HttpResponse{};
        connection->SetTimeout3(kJsonRequestBound);
        const nlohmann::json value = body ? body() : nlohmann::json();
        if (value.is_null()) {
          SendWithoutBody(*connection);
        } else {
          connection->SetBody(serialize::ToJsonString(value), kJsonContentType);
        }
        const std::string target = path(self);
        switch (verb) {
          case Verb::Put:
            return connection->Put(target);
          case Verb::Delete:
            return connection->Delete(target);
          case Verb::Post:
            break;
        }
        return connection->Post(target);
      },
      needData);
}

template <typename T>
DevmanReply<T> DevmanClient::PostJson(std::function<std::string(DevmanClient&)> path, nlohmann::json body,
                                      bool needData) {
  return SendJson<T>(
      Verb::Post, std::move(path), [body = std::move(body)] { return body; }, needData);
}

template <typename T>
DevmanReply<T> DevmanClient::PostSigned(const std::string& path, std::function<std::string(DevmanClient&)> body,
                                        const StopFunction& stop, bool needData) {
  return Send<T>(
      "devman", stop,
      [path, body = std::move(body), stop](DevmanClient& self, const std::string& host,
                                           const std::shared_ptr<std::string>& sink, bool verify) {
        auto connection = self.GetConnection(host, path, sink, HttpMethodPost, stop, verify);
        if (!connection) return http::HttpResponse{};
        connection->SetTimeout3(kJsonRequestBound);
        connection->SetBody(body(self), kJsonContentType);
        return connection->Post(path);
      },
      needData);
}

}  // namespace marl::common::devman
