/*
 * Joins the feedback of this application with that of a controller application. A local commit is
 * run by the base module under a pair id and then handed to the controller from a worker fiber. In
 * the other direction, a request relayed by the controller is committed here unless it came from
 * this client or repeats the pair id handled last. Both directions share one IPC client, which
 * subscribes while the module is constructed and whose signal is connected in OnStart.
 */
#include "feedback_zmk_impl.h"

#include "marl/base/algorithm/snow_flake.h"
#include "marl/base/algorithm/uuid.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/entry2/entry2.h"

namespace marl::common::feedback {

namespace {
using base::threading::Fiber;
using marl::feedback::Info;
using marl::feedback::Info2;
using marl::feedback::UnionInfo;

std::string ControllerName() {
  std::string name;
  base::profile::ProfileGet("general.controller_rpc_app_name", name);
  return name;
}
}  // namespace

FeedbackZmkImpl::FeedbackZmkImpl()
    : FeedbackZmkImpl(base::module::ModuleManager::GetInstance()->TryGet<marl::app_communication::AppHelper>(true).lock()) {}

FeedbackZmkImpl::FeedbackZmkImpl(std::shared_ptr<marl::app_communication::AppHelper> helper)
    : m_client(std::make_shared<marl::feedback::UnionFeedbackIpcClient>(ControllerName(), std::move(helper))) {
  m_client->Subscribe();
}

FeedbackZmkImpl::~FeedbackZmkImpl() = default;

void FeedbackZmkImpl::OnStart() {
  const std::weak_ptr<FeedbackImpl> weak = weak_from_this();
  m_unionConnections.emplace_back(m_client->onCommitRequest.Connect(
      [weak](const Info& info, const UnionInfo& unionInfo) {
        if (auto self = weak.lock()) std::static_pointer_cast<FeedbackZmkImpl>(self)->OnUnionRequest(info, unionInfo);
      },
      Fiber::GetLogicExecutor(), "UnionFeedback.ipc.OnCommitRequest"));
}

int FeedbackZmkImpl::Commit(const Info& info) { return Commit2(marl::feedback::ToInfo2(info)); }

int FeedbackZmkImpl::Commit2(const Info2& info) {
  Info2 copy = info;
  copy.feedbackMode = 2;
  // An id set by the caller is kept, so the reports on both sides can be matched by it.
  if (copy.pairId.empty()) copy.pairId = base::algorithm::CreateUuid();
  // The id returned to the caller is the local one; the hand-over below drops the id the
  // controller answers with.
  const int id = FeedbackImpl::Commit2(copy);
  UnionInfo unionInfo{marl::entry2::Entry2::GetClientId(), copy.pairId, 1, true};
  const std::weak_ptr<FeedbackImpl> weak = weak_from_this();
  // The request waits for the controller's reply (up to the app
  // communication's limit): kept off the logic executor.
  Fiber::Async(
      [weak, copy, unionInfo, logger = m_logger]() mutable {
        auto self = weak.lock();
        if (!self) return;
        // The controller ships only its own files.
        Info handed = marl::feedback::ToInfo(copy);
        handed.pictures.clear();
        handed.attachedFiles.clear();
        // Writes to the lambda's own copy of unionInfo, which is why the lambda is mutable.
        unionInfo.activeFeedback = false;
        try {
          self->RpcCommit(handed, unionInfo);
        } catch (const std::exception& e) {
          // A failed hand-over is only logged, as the local commit does not depend on it.
          logger->Warn("union feedback hand-over of pairId:{} failed: {}", unionInfo.pairId, e.what());
        }
      },
      Fiber::GetWorkerExecutor(), "feedback.RpcCommit");
  return id;
}

int FeedbackZmkImpl::RpcCommit(const Info& info, const UnionInfo& unionInfo) {
  const auto cmdId = base::algorithm::snow_flake::GenerateSeqId();
  const int reply = m_client->Commit(info, unionInfo);
  m_logger->Info("[cmdId:{}]:RpcCommit end", cmdId);
  return reply;
}

void FeedbackZmkImpl::OnUnionRequest(const Info& info, const UnionInfo& unionInfo) {
  // The second test catches a request delivered twice in a row: pair ids A, A lead to one commit.
  if (unionInfo.clientId == marl::entry2::Entry2::GetClientId() || unionInfo.pairId == m_lastUnionPairId) {
    m_logger->Info("union feedback by self or already committed, ignore");
    return;
  }
  // Noted before the commit, so a request whose commit throws is not tried again when the same one
  // follows.
  m_lastUnionPairId = unionInfo.pairId;
  m_logger->Info("union feedback, pairId:{}", unionInfo.pairId);
  try {
    UnionCommit(info, unionInfo);
  } catch (const std::exception& e) {
    m_logger->Warn("union feedback of pairId:{} not committed: {}", unionInfo.pairId, e.what());
  }
}

}  // namespace marl::common::feedback
