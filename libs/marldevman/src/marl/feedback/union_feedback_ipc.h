#pragma once
// Union feedback between the controller application and its paired
// applications over the framework's app communication. The controller's
// server relays every union-commit request of its feedback module to the
// subscribers and takes the paired applications' commits; a paired
// application's client follows those requests and hands its commits over.
// Bodies are compact JSON {"info": Info form, "unionInfo": UnionInfo form}.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "marl/app_communication/app_helper.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/feedback/feedback.h"

namespace marl::feedback {

inline constexpr const char* kUnionCommitPath = "/marl/feedback/UnionFeedback/Commit";
inline constexpr const char* kUnionSignalsPath = "/marl/feedback/UnionFeedback/GetSignals";

// Lives in the controller beside its feedback module. Without a helper the
// relay is still connected but nothing is served or published.
class UnionFeedbackIpcServer {
 public:
  UnionFeedbackIpcServer(std::weak_ptr<Feedback> module, std::shared_ptr<marl::app_communication::AppHelper> helper);
  ~UnionFeedbackIpcServer();
  UnionFeedbackIpcServer(const UnionFeedbackIpcServer&) = delete;
  UnionFeedbackIpcServer& operator=(const UnionFeedbackIpcServer&) = delete;

 private:
  std::vector<marl::base::threading::ScopedSignalConnection> m_connections;
};

// A paired application's channel to the controller `controller`. Shared-owned:
// deliveries reach it through a weak reference only.
class UnionFeedbackIpcClient : public std::enable_shared_from_this<UnionFeedbackIpcClient> {
 public:
  UnionFeedbackIpcClient(std::string controller, std::shared_ptr<marl::app_communication::AppHelper> helper);
  ~UnionFeedbackIpcClient();
  UnionFeedbackIpcClient(const UnionFeedbackIpcClient&) = delete;
  UnionFeedbackIpcClient& operator=(const UnionFeedbackIpcClient&) = delete;

  // Follows the controller's union requests; a controller that cannot be
  // reached leaves the client unsubscribed (logged).
  void Subscribe();
  // The controller's commit id for the joined commit (0 for a reply that is
  // no number). Blocks until the controller answers; its failures propagate.
  int Commit(const Info& info, const UnionInfo& unionInfo);

  marl::base::threading::AsyncSignal<Info, UnionInfo> onCommitRequest;

 private:
  void Dispatch(const std::string& message);

  std::string m_controller;
  std::shared_ptr<marl::app_communication::AppHelper> m_helper;
  std::uint64_t m_subscription = 0;
  std::map<std::string, std::function<void(const nlohmann::json&)>> m_handlers;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::feedback
