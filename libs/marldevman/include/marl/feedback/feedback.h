#pragma once
// The feedback module's interface as the contributors of report material see
// it: a report session asks every contributor for its files and tells them
// afterwards that they may remove them. Found through the module manager by
// this type.

#include <cstdint>
#include <string>

#include "marl/base/module/module.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/signal.h"

namespace marl::feedback {

// Report categories (the `type` of a report).
enum FeedbackType : int32_t {
  FeedbackTypeBug = 0,
  FeedbackTypeVideo = 1,
  FeedbackTypeAudio = 2,
  FeedbackTypeSuggestion = 3,
  FeedbackTypeOther = 4,
  FeedbackTypeInnerFeedback = 5,
  FeedbackTypeQuality = 6,
};

// A feedback report as its contributors see it.
struct Info2 {
  int32_t type = 0;       // FeedbackType
  bool withDump = false;  // the report asks for dump files
};

struct FeedbackSignals {
  // Raised (synchronously, on the session's thread) while a session gathers
  // its material; each handler answers a file or folder to add, or "".
  base::threading::Signal<std::string(const Info2&)> onDumpCollect;
  // Raised after the session: contributors remove what they produced.
  base::threading::AsyncSignal<Info2> onDumpCleanup;
};

class __attribute__((visibility("default"))) Feedback : public base::module::Module {
 public:
  ~Feedback() override = default;

  virtual FeedbackSignals& GetSignals() = 0;
};

}  // namespace marl::feedback
