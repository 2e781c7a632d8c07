#pragma once
// The feedback module of an application paired with a controller ("zmk",
// "zmrSlave", "castScreenSlave"): local commits as the full module's, each
// also handed to the controller under the same pair id; the controller's
// union requests joined with this application's own logs.

#include <memory>
#include <string>
#include <vector>

#include "feedback_impl.h"
#include "union_feedback_ipc.h"

namespace marl::common::feedback {

class FeedbackZmkImpl : public FeedbackImpl {
 public:
  // The controller named by "general.controller_rpc_app_name", reached
  // through the framework's app communication.
  FeedbackZmkImpl();
  // As above through `helper`.
  explicit FeedbackZmkImpl(std::shared_ptr<marl::app_communication::AppHelper> helper);
  ~FeedbackZmkImpl() override;

  // Only follows the controller's union requests: no enable switch, console
  // command, union server or hand-over of the full module.
  void OnStart() override;
  using FeedbackImpl::Commit;
  int Commit(const marl::feedback::Info& info) override;
  // Commits here as a union report (mode 2, a pair id) and returns its id;
  // the hand-over to the controller runs afterwards on the worker executor.
  int Commit2(const marl::feedback::Info2& info) override;
  // The controller's commit id for `info`; blocks until it answers.
  int RpcCommit(const marl::feedback::Info& info, const marl::feedback::UnionInfo& unionInfo) override;

 private:
  void OnUnionRequest(const marl::feedback::Info& info, const marl::feedback::UnionInfo& unionInfo);

  std::shared_ptr<marl::feedback::UnionFeedbackIpcClient> m_client;
  // Released before the client whose signal they follow.
  std::vector<base::threading::ScopedSignalConnection> m_unionConnections;
  std::string m_lastUnionPairId;  // logic executor only
};

}  // namespace marl::common::feedback
