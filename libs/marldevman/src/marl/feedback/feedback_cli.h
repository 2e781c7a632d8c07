#pragma once
// The developer console's "feedback.commit": a report of type Other with the
// application's logs, for testers without the user interface.

#include <memory>

#include "marl/feedback/feedback.h"

namespace marl::feedback {

// Inserted once per process; later calls point the command at `feedback`,
// which it holds weakly (a gone module makes it print an empty line).
void RegisterFeedbackCli(const std::weak_ptr<Feedback>& feedback);

}  // namespace marl::feedback
