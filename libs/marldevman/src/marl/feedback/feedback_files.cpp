/*
 * Tells whether a path names one of the hand-over folder's own files, judging first the entry
 * itself and then where it really lies.
 */
#include "feedback_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "marl/base/filesystem/app_path.h"

namespace marl::common::feedback {

namespace fs = std::filesystem;

std::string FeedbackTempFolder() {
  return (fs::path(base::filesystem::GetAppWorkPath().GetUtf8String()) / "tmp" / "feedback").string();
}

bool IsFeedbackTempFile(const std::string& path) {
  if (path.empty()) return false;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return false;
  std::error_code error;
  // Canonical paths have links and ".." resolved; a missing folder gives an error and so false.
  const fs::path root = fs::canonical(FeedbackTempFolder(), error);
  if (error) return false;
  const fs::path file = fs::canonical(path, error);
  if (error) return false;
  // Below the folder, not the folder itself: compare whole components.
  auto [rootEnd, fileAt] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  // With root /w/tmp/feedback, /w/tmp/feedback2/a differs at the last root component and fails,
  // while /w/tmp/feedback/a uses up the root and has "a" left.
  return rootEnd == root.end() && fileAt != file.end();
}

}  // namespace marl::common::feedback
