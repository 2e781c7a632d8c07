#pragma once
// The feedback module: a user's report with logs, dumps, pictures and
// attachments packed and uploaded through the device-management module.
// Found through the module manager by this type. The other libraries connect
// to members of its signals block directly, so neither the operations nor
// the signal members may change their order.

#include <cstdint>
#include <string>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/module.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/signal.h"
#include "marl/feedback/feedback_records.h"

namespace marl::feedback {

struct FeedbackSignals {
  template <typename... Args>
  using Async = base::threading::AsyncSignal<Args...>;

  Async<int> onChecking;                           // 1: a session began its checks
  Async<int> onCommitting;                         // 2: an active report passed them
  Async<int, int, std::string> onCommitFinish;     // 3: id, code (900200 success), message
  Async<int> onMeetingQualityEvaluationChecking;   // 4: as 1, for a rating
  Async<int> onMeetingQualityEvaluationCommitting;  // 5: as 2, for a rating
  Async<int, int, std::string> onMeetingQualityEvaluationCommitFinish;  // 6: as 3, for a rating
  // The union-feedback IPC relays it to paired applications under this name.
  Async<Info, UnionInfo> onCommitRequest;          // 7: paired applications should commit too
  // 8: asked on every gated commit; the first answer fills an empty pair id.
  base::threading::Signal<std::string()> onGetPairId;
  // 9: raised synchronously on the session's thread while it gathers its
  // material; each handler answers a file or folder to add, or "".
  base::threading::Signal<std::string(const Info2&)> onDumpCollect;
  // 10: after a successful upload: contributors remove what they produced.
  Async<Info2> onDumpCleanup;
};

// Failures are thrown as MarlException(message, code).
class __attribute__((visibility("default"))) Feedback : public base::module::Module {
 public:
  ~Feedback() override = default;

  virtual FeedbackSignals& GetSignals() = 0;
  // Each commit answers its id at once; the session reports through the
  // signals. A contributor's stand-in that only offers the signals answers
  // the operations with 902006 "Not impl".
  virtual int Commit(const Info&) { return NotImpl<int>(); }
  virtual int Commit2(const Info2&) { return NotImpl<int>(); }
  virtual int MeetingQualityEvaluationCommit(const MeetingQualityEvaluationInfo&) { return NotImpl<int>(); }
  virtual int UnionCommit(const Info&, const UnionInfo&) { return NotImpl<int>(); }
  virtual void Cancel(int) { NotImpl<void>(); }
  virtual int GetProgress(int) { return NotImpl<int>(); }
  virtual int GetPictureMaxSize() { return NotImpl<int>(); }
  virtual int CommitCustom(const CustomInfo&) { return NotImpl<int>(); }
  virtual void Reserved() {}
  virtual int RpcCommit(const Info&, const UnionInfo&) { return 0; }

 private:
  template <typename T>
  static T NotImpl() {
    throw base::exception::MarlException("Not impl", 902006);
  }
};

}  // namespace marl::feedback
