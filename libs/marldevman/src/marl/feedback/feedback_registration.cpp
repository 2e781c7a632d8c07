// The feedback module's registration with the library's modules.
#include "feedback_impl.h"
#include "feedback_zmk_impl.h"
#include "marl/base/module/component_module.h"

namespace marl::common::feedback {
namespace {
MARL_REGISTER_COMPONENT_MODULE(marl::feedback::Feedback, FeedbackImpl, "zm", "ovo", "zmt", "zmr", "ovoPhone",
                               "whiteBoard", "castScreen", "osd", "hardware", "assist", "");
MARL_REGISTER_COMPONENT_MODULE(marl::feedback::Feedback, FeedbackZmkImpl, "zmk", "zmrSlave", "castScreenSlave");
}  // namespace
}  // namespace marl::common::feedback
