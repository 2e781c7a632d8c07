#pragma once
// Which files a feedback may upload and delete on another party's word.

#include <string>

namespace marl::common::feedback {

// "<work>/tmp/feedback": where the applications of this system leave the
// archives they hand over for upload.
std::string FeedbackTempFolder();

// True for a regular file (not a link) owned by this user whose canonical
// path lies below FeedbackTempFolder(). A path from IPC or another
// application is uploaded or removed only when this holds.
bool IsFeedbackTempFile(const std::string& path);

}  // namespace marl::common::feedback
