#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "marl/video/video_capture_types.h"
#include "marl/video/video_enums.h"
#include "marl/video/video_frame_types.h"

namespace marl::base::log {
class Logger;
}

namespace marl::business::talk::media::video {

class SessionManager;

// Frame stages a dump task can write.
enum DumpStage : int { kDumpCapture = 0, kDumpPreProcess = 1, kDumpDecoded = 2, kDumpPostProcess = 3 };

// "Capture", "PreProcess", "Decoded", "PostProcess"; any other number "Capture".
const char* DumpStageName(int stage);

// The folder name of a talk's dumps: "{meeting}_{join time}", the join time
// (milliseconds since the epoch, cut to seconds) as local "%Y%m%d%H%M%S". The
// meeting number comes from outside: every byte outside [A-Za-z0-9_-] becomes
// '_', so the name is one plain component (an empty number gives "_{time}").
std::string DumpFolderName(const std::string& meetingNumber, long long joinTimeMs);

// Creates `folder` and its missing parents (each new one 0700); true when it
// is a folder afterwards.
bool MakeDumpFolder(const std::string& folder);

// One raw file writer of a task's stage: "{stage}_{w}x{h}_{n}.yuv" in the task
// folder, a new file each time the frame size changes. Files are created 0600
// and never follow a symbolic link. Not synchronised: its task serialises it.
class StageTask {
 public:
  StageTask(std::string stageName, std::string folder, std::shared_ptr<marl::base::log::Logger> logger);
  ~StageTask();
  StageTask(const StageTask&) = delete;
  StageTask& operator=(const StageTask&) = delete;

  // False when the frame could not be written (a full disk, a file that
  // cannot be opened); a frame cut short is taken back out of the file, so a
  // file always holds whole frames.
  bool Write(const marl::video::VideoFrame& frame);

 private:
  bool Open();
  void Close();

  std::string m_stageName;
  std::string m_folder;
  int m_fd = -1;
  std::string m_file;
  int m_width = 0;
  int m_height = 0;
  int m_fileCount = 0;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

// The dump of one talk, type and user: a task folder named by its creation
// time below `folder`, one stage writer (Decoded for a remote user, Capture
// for the local picture) and the limit. Frames of one task may arrive on
// several threads; a mutex serialises them.
class DumpTask {
 public:
  enum class Result { Continue, Finished };

  DumpTask(int userId, int type, const std::string& folder, const marl::video::DumpDuration& duration);
  DumpTask(const DumpTask&) = delete;
  DumpTask& operator=(const DumpTask&) = delete;

  Result Write(int stage, const marl::video::VideoFrame& frame);
  // Why the task finished early ("" while it has not): a failed write.
  std::string Failure() const;
  const std::string& TaskFolder() const { return m_taskFolder; }

 private:
  int m_userId;
  int m_type;
  std::string m_folder;
  std::string m_taskFolder;
  marl::video::DumpDuration m_duration;
  uint64_t m_startTick = 0;
  std::unordered_map<int, std::shared_ptr<StageTask>> m_stageTasks;
  std::unordered_map<int, int64_t> m_stageCounts;
  mutable std::mutex m_mutex;
  std::string m_failure;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

// The process-wide registry of running dumps: per side (type 0 video, any
// other type share), per talk and per user the task that writes that user's
// frames. Every frame path hands its frames to WriteFrame; with no dump
// running that costs two flag reads and no lock.
class VideoDumpManager {
 public:
  // Created on first use, never destroyed.
  static VideoDumpManager* Instance();

  // Called by the video module's construction, before any request.
  void SetSessionManager(const std::shared_ptr<SessionManager>& sessionManager);

  // 0 when the dump started, -1 without an SVC session for (talk, type), with a
  // path that climbs out of its folder ("..") or a root that cannot be made.
  int StartDump(int talkId, const marl::video::DumpParams& params);
  // Ends nothing: a dump ends at its limit, when a new StartDump of the same
  // talk, type and user replaces it, or when its files cannot be written.
  void StopDump(int talkId, int type, int userId);
  void WriteFrame(int talkId, int type, int userId, int stage, const marl::video::VideoFrame& frame) {
    if (!m_videoDumping.load(std::memory_order_acquire) && !m_shareDumping.load(std::memory_order_acquire)) return;
    WriteRunning(talkId, type, userId, stage, frame);
  }

  // The task of (talk, type, user); empty without one. For tests.
  std::shared_ptr<DumpTask> FindTask(int talkId, int type, int userId);

 private:
  using TaskMap = std::unordered_map<int, std::unordered_map<int, std::shared_ptr<DumpTask>>>;

  VideoDumpManager();
  static std::shared_ptr<marl::base::log::Logger> Logger();
  void WriteRunning(int talkId, int type, int userId, int stage, const marl::video::VideoFrame& frame);

  TaskMap m_videoTasks;
  TaskMap m_shareTasks;
  std::shared_ptr<SessionManager> m_sessionManager;
  std::mutex m_videoMutex;
  std::mutex m_shareMutex;
  std::atomic<bool> m_videoDumping{false};
  std::atomic<bool> m_shareDumping{false};
};

}  // namespace marl::business::talk::media::video
