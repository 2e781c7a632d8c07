// The start of a dump needs the session table, so it lives with the video
// module; the frame path stays with the capture road.

#include <filesystem>

#include <fmt/format.h>

#include "marl/base/filesystem/path.h"
#include "marl/base/log/log_manager.h"
#include "marl/video/dump/video_dump_manager.h"
#include "marl/video/session/session_manager.h"
#include "marl/video/session/svc_session.h"

namespace marl::business::talk::media::video {

namespace {

// Compares whole path components, so "dump/../x" is caught while a folder named "a..b" passes; a
// search for ".." in the string would refuse both.
bool ClimbsOut(const std::string& path) {
  for (const auto& part : std::filesystem::path(path)) {
    if (part == "..") return true;
  }
  return false;
}

std::string Below(const std::string& folder, const std::string& name) {
  marl::base::filesystem::Path path(folder);
  path.Append(name);
  return path.GetUtf8String();
}

}  // namespace

// Returns -1 for a refused path, a missing session manager, an unknown session or a root folder
// that cannot be made. Past that point the result is 0, and a user folder that cannot be made is
// only logged.
int VideoDumpManager::StartDump(int talkId, const marl::video::DumpParams& params) {
  const int type = static_cast<int>(params.type);
  if (params.path.empty() || ClimbsOut(params.path)) {
    Logger()->Warn("StartDump, talkId={} path [{}] refused: empty or with \"..\"", talkId, params.path);
    return -1;
  }
  if (!m_sessionManager) return -1;
  auto session = m_sessionManager->GetSvcSession(talkId, params.type);
  if (!session) return -1;
  const std::string root = Below(params.path, DumpFolderName(session->DumpMeetingNumber(), session->DumpJoinTime()));
  if (!MakeDumpFolder(root)) {
    Logger()->Warn("StartDump, talkId={} path [{}] cannot be created", talkId, root);
    return -1;
  }
  // The engine gets its own copy of the parameters with only the path changed, so its output lands
  // below the same root. With dumpH26X alone the work ends here, as the per-user tasks below are
  // for YUV.
  if (params.dumpYuv || params.dumpH26X) {
    auto engineParams = params;
    engineParams.path = Below(root, "Engine/");
    session->SetEngineDumpPath(engineParams);
  }
  if (!params.dumpYuv) return 0;
  const bool share = type != 0;
  for (int userId : params.userIds) {
    const std::string folder = Below(Below(root, share ? "Share" : "Video"), fmt::format("userId_{}", userId));
    if (!MakeDumpFolder(folder)) Logger()->Warn("StartDump, dump folder [{}] cannot be created", folder);
    auto task = std::make_shared<DumpTask>(userId, type, folder, params.duration);
    std::shared_ptr<DumpTask> replaced;
    {
      std::lock_guard<std::mutex> lock(share ? m_shareMutex : m_videoMutex);
      // The subscripts create missing entries, so the first dump of a talk or user needs no setup.
      // A second start for the same user finds the earlier task in the slot and swaps it out.
      auto& slot = (share ? m_shareTasks : m_videoTasks)[talkId][userId];
      replaced = std::move(slot);
      slot = std::move(task);
      (share ? m_shareDumping : m_videoDumping).store(true, std::memory_order_release);
    }
    // `replaced` closes its files here, outside the lock, unless a frame in
    // flight still holds it.
  }
  return 0;
}

}  // namespace marl::business::talk::media::video
