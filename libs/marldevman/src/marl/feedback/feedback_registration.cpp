// The feedback module's registration with the library's modules.
#include "feedback_impl.h"
#include "marl/base/module/component_module.h"

namespace marl::common::feedback {
namespace {
MARL_REGISTER_COMPONENT_MODULE(marl::feedback::Feedback, FeedbackImpl, "zm", "ovo", "zmt", "zmr", "ovoPhone",
                               "whiteBoard", "castScreen", "osd", "hardware", "assist", "");
}  // namespace
}  // namespace marl::common::feedback
