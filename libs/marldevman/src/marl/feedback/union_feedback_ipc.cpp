/*
 * Carries union-commit requests between a controller and its paired applications as JSON messages.
 * The server wraps each request signalled by its module with the signal's name and publishes it,
 * and runs incoming commits on the logic executor, answering with the commit id. The client finds
 * the handler by that name and raises the request again as its own signal, while its Commit sends
 * a body the other way and reads the id back. The callbacks hold the module, helper and client
 * weakly, so a late delivery does not keep them alive.
 */
#include "union_feedback_ipc.h"

#include <cstdint>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/json/json_helper.h"
#include "marl/base/threading/fiber.h"

namespace marl::feedback {

namespace {
using marl::base::threading::Fiber;
using Reply = std::shared_ptr<marl::app_communication::Reply>;
}  // namespace

UnionFeedbackIpcServer::UnionFeedbackIpcServer(std::weak_ptr<Feedback> module,
                                               std::shared_ptr<marl::app_communication::AppHelper> helper) {
  auto feedback = module.lock();
  if (!feedback) return;
  std::weak_ptr<marl::app_communication::AppHelper> weakHelper = helper;
  m_connections.emplace_back(feedback->GetSignals().onCommitRequest.Connect(
      [weakHelper](const Info& info, const UnionInfo& unionInfo) {
        auto helper = weakHelper.lock();
        if (!helper) return;
        const nlohmann::json message{{"data", WriteUnionCommit(info, unionInfo)}, {"signal", "onCommitRequest"}};
        helper->Publish(kUnionSignalsPath, marl::serialize::ToJsonString(message));
      },
      Fiber::GetLogicExecutor(), "UnionFeedbackIpcServer.onCommitRequest"));
  if (!helper) return;
  helper->RegisterHandler(kUnionCommitPath, [module](const std::string& body, Reply reply) {
    Info info;
    UnionInfo unionInfo;
    ReadUnionCommit(base::json::Parse(body), info, unionInfo);
    // The module lives on the logic executor; the commit there returns at once.
    const int id = Fiber::Sync(
        [&] {
          // The handler outlives any one request, so the module is looked up again each time.
          // Borrowing info and unionInfo by reference works because Sync waits for the result.
          auto feedback = module.lock();
          if (!feedback) throw base::exception::MarlException("module not init", 902001);
          return feedback->UnionCommit(info, unionInfo);
        },
        Fiber::GetLogicExecutor(), "UnionFeedbackIpcServer.Commit");
    // Plain digits are also valid JSON, which the client's Commit relies on: id 17 travels as
    // "17".
    reply->Send(std::to_string(id));
  });
}

UnionFeedbackIpcServer::~UnionFeedbackIpcServer() = default;

UnionFeedbackIpcClient::UnionFeedbackIpcClient(std::string controller,
                                               std::shared_ptr<marl::app_communication::AppHelper> helper)
    : m_controller(std::move(controller)),
      m_helper(std::move(helper)),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.common.feedback")) {}

UnionFeedbackIpcClient::~UnionFeedbackIpcClient() {
  try {
    // An id of 0 stands for no subscription. Exceptions are swallowed because one leaving a
    // destructor would end the program.
    if (m_helper && m_subscription != 0) m_helper->Unsubscribe(m_subscription);
  } catch (...) {
  }
}

void UnionFeedbackIpcClient::Subscribe() {
  const std::weak_ptr<UnionFeedbackIpcClient> weak = weak_from_this();
  // Entered before the subscription: deliveries read the map on their own thread.
  m_handlers["onCommitRequest"] = [weak](const nlohmann::json& data) {
    auto self = weak.lock();
    if (!self) return;
    // The reporter's contact stays out of the log.
    nlohmann::json shown = data;
    // Erased from the copy only; the Info read from data below still has the contact.
    if (shown.is_object() && shown.contains("info") && shown["info"].is_object()) shown["info"].erase("contact");
    self->m_logger->Info("onCommitRequest: {}", marl::serialize::ToJsonString(shown));
    Info info;
    UnionInfo unionInfo;
    ReadUnionCommit(data, info, unionInfo);
    self->onCommitRequest(info, unionInfo);
  };
  try {
    // Thrown into the catch below, so a missing helper ends like a failed subscription: logged,
    // with m_subscription left at 0.
    if (!m_helper) throw base::exception::MarlException("app communication not found", 902001);
    m_subscription = m_helper->Subscribe(m_controller, kUnionSignalsPath, [weak](const std::string& message) {
      if (auto self = weak.lock()) self->Dispatch(message);
    });
  } catch (const std::exception& e) {
    m_logger->Warn("subscribe union feedback of {} failed: {}", m_controller, e.what());
  }
}

void UnionFeedbackIpcClient::Dispatch(const std::string& message) {
  const auto json = base::json::Parse(message);
  if (!json.is_object()) return;
  std::string signal;
  base::json::FromJsonObject(json, "signal", signal);
  const auto handler = m_handlers.find(signal);
  // Messages with an unknown signal name or without data are dropped silently.
  if (handler == m_handlers.end() || !json.contains("data")) return;
  handler->second(json["data"]);
}

int UnionFeedbackIpcClient::Commit(const Info& info, const UnionInfo& unionInfo) {
  // Unlike in Subscribe, the caller gets this failure as an exception.
  if (!m_helper) throw base::exception::MarlException("app communication not found", 902001);
  const auto reply =
      base::json::Parse(m_helper->Request(m_controller, kUnionCommitPath, marl::serialize::ToJsonString(WriteUnionCommit(info, unionInfo))));
  if (!reply.is_number_integer()) return 0;
  const auto id = reply.get<int64_t>();
  // The id is read as 64 bits and checked before narrowing: a reply of 3000000000 gives 0, not a
  // wrapped number.
  return id >= INT32_MIN && id <= INT32_MAX ? static_cast<int>(id) : 0;
}

}  // namespace marl::feedback
