/*
 * Writes raw video frames to disk while a dump is running. A frame goes from WriteFrame to
 * WriteRunning, which finds the task for its talk, type and user; the task checks its limit and
 * hands the frame to the writer of that stage. When a task reports Finished, WriteRunning takes it
 * out of the registry and updates the flag that WriteFrame tests. Each side's map has its own
 * mutex and each task another, and the code here never holds both at once, so slow disk writes do
 * not block lookups.
 */
#include "marl/video/dump/video_dump_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "marl/base/algorithm/standard_time.h"
#include "marl/base/algorithm/tick_count.h"
#include "marl/base/filesystem/path.h"
#include "marl/base/log/log_manager.h"

namespace marl::business::talk::media::video {

namespace {

// Compared with the frame's type as a number; StageTask::Write takes the width of such a frame
// from the frame itself, not from a plane.
constexpr int kHardwareFrame = 1;

std::string FormatTime(std::chrono::system_clock::time_point time) {
  return fmt::format("{:%Y%m%d%H%M%S}", marl::base::algorithm::GetStandardTime(time));
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  marl::base::filesystem::Path path(folder);
  path.Append(name);
  return path.GetUtf8String();
}

}  // namespace

std::shared_ptr<marl::base::log::Logger> VideoDumpManager::Logger() {
  return marl::base::log::LogManager::GetCommonLogger("marl.video");
}

const char* DumpStageName(int stage) {
  switch (stage) {
    case kDumpPreProcess:
      return "PreProcess";
    case kDumpDecoded:
      return "Decoded";
    case kDumpPostProcess:
      return "PostProcess";
    default:
      return "Capture";
  }
}

// Works byte by byte, so "12 34/5" becomes "12_34_5" and a character of three UTF-8 bytes becomes
// three underscores. The join time loses its milliseconds by integer division: 1700000000999 is
// formatted as second 1700000000.
std::string DumpFolderName(const std::string& meetingNumber, long long joinTimeMs) {
  std::string meeting;
  meeting.reserve(meetingNumber.size());
  for (unsigned char c : meetingNumber) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    meeting.push_back(plain ? static_cast<char>(c) : '_');
  }
  const std::chrono::system_clock::time_point joined{std::chrono::seconds(joinTimeMs / 1000)};
  return fmt::format("{}_{}", meeting, FormatTime(joined));
}

bool MakeDumpFolder(const std::string& folder) { return marl::base::filesystem::Path(folder).MakeDirectory(0700); }

StageTask::StageTask(std::string stageName, std::string folder, std::shared_ptr<marl::base::log::Logger> logger)
    : m_stageName(std::move(stageName)), m_folder(std::move(folder)), m_logger(std::move(logger)) {}

StageTask::~StageTask() { Close(); }

// Does nothing without an open file, so the destructor may follow an earlier Close. The descriptor
// is forgotten even when close fails, because closing the same number again could hit a file
// opened since by another thread.
void StageTask::Close() {
  if (m_fd < 0) return;
  if (::close(m_fd) != 0) m_logger->Warn("dump file [{}] close failed: {}", m_file, std::strerror(errno));
  m_fd = -1;
}

bool StageTask::Open() {
  // The counter rises with each attempt, so returning to an earlier size does not reuse its file:
  // 640x360_0, 1280x720_1, then 640x360_2.
  m_file = JoinPath(m_folder, fmt::format("{}_{}x{}_{}.yuv", m_stageName, m_width, m_height, m_fileCount++));
  m_fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (m_fd < 0) {
    m_logger->Warn("dump file [{}] open failed: {}", m_file, std::strerror(errno));
    return false;
  }
  m_logger->Info("dump file [{}] opened", m_file);
  return true;
}

bool StageTask::Write(const marl::video::VideoFrame& frame) {
  const bool hardware = static_cast<int>(frame.frameType) == kHardwareFrame;
  if (!hardware && frame.planes.empty()) return true;  // nothing to size or write
  // Planes are written with their full stride, so the file is named by the first plane's stride
  // rather than the visible width. A 1900x1080 picture with a stride of 1920 goes to a file marked
  // 1920x1080, the size needed to read it back.
  const int width = hardware ? frame.width : frame.planes.front().stride;
  const int height = frame.height;
  // The size starts as 0x0, so the first frame normally opens the file. A missing descriptor also
  // leads here, so an unchanged size still opens one when none is held.
  if (width != m_width || height != m_height || m_fd < 0) {
    const bool resized = width != m_width || height != m_height;
    m_width = width;
    m_height = height;
    if (resized) Close();
    if (m_fd < 0 && !Open()) return false;
  }
  if (hardware) return true;
  // Remembers the file's length before this frame, the point to cut back to if one of its planes
  // cannot be written completely.
  const off_t start = ::lseek(m_fd, 0, SEEK_END);
  for (const auto& plane : frame.planes) {
    const auto* bytes = reinterpret_cast<const char*>(static_cast<intptr_t>(plane.data));
    if (!bytes || plane.len <= 0) continue;
    size_t left = static_cast<size_t>(plane.len);
    // write may accept only part of the buffer, so the loop advances by what was taken: of 1000
    // bytes, 600 written leaves 400 for the next round. An interrupted call is simply repeated.
    while (left > 0) {
      const ssize_t written = ::write(m_fd, bytes, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        // A result of 0 does not set errno, so it is reported as a full disk instead of logging a
        // stale error.
        const int error = written < 0 ? errno : ENOSPC;
        m_logger->Warn("dump file [{}] write failed: {}", m_file, std::strerror(error));
        if (start >= 0 && ::ftruncate(m_fd, start) != 0) {
          m_logger->Warn("dump file [{}] keeps a cut frame: {}", m_file, std::strerror(errno));
        }
        return false;
      }
      bytes += written;
      left -= static_cast<size_t>(written);
    }
  }
  return true;
}

DumpTask::DumpTask(int userId, int type, const std::string& folder, const marl::video::DumpDuration& duration)
    : m_userId(userId),
      m_type(type),
      m_folder(folder),
      m_duration(duration),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video")) {
  m_taskFolder = JoinPath(m_folder, FormatTime(std::chrono::system_clock::now()));
  // A folder that cannot be made does not stop construction; the first frame then fails to open
  // its file, and that ends the task with a failure.
  if (!MakeDumpFolder(m_taskFolder)) m_logger->Warn("dump folder [{}] cannot be created", m_taskFolder);
  // Any user id above 0 counts as remote. Just one stage gets a writer, so frames of the other
  // stages pass through Write without being stored.
  const int stage = m_userId > 0 ? kDumpDecoded : kDumpCapture;
  m_stageTasks[stage] = std::make_shared<StageTask>(DumpStageName(stage), m_taskFolder, m_logger);
  m_startTick = marl::base::algorithm::GetTickCount();
}

DumpTask::Result DumpTask::Write(int stage, const marl::video::VideoFrame& frame) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // After a failure each later frame gets Finished at once, including those from threads that
  // still hold the task.
  if (!m_failure.empty()) return Result::Finished;
  const int64_t limit = m_duration.duration;
  if (static_cast<int>(m_duration.type) != 0) {
    // Counts frames per stage, even for a stage without a writer. With a limit of 2, calls one and
    // two see 0 and 1 and go on; the third sees 2 and is not written. A limit of 0 therefore
    // finishes on the first frame.
    const int64_t count = m_stageCounts[stage]++;
    if (count >= limit) {
      // The task ends only when each stage seen so far has reached the limit. With a limit of 100,
      // one stage at 100 and another at 60 gives Continue, but the frame of the full stage is
      // still dropped.
      for (const auto& [counted, seen] : m_stageCounts) {
        if (seen < limit) return Result::Continue;
      }
      return Result::Finished;
    }
  } else {
    const uint64_t elapsed = marl::base::algorithm::GetTickCount() - m_startTick;
    if (elapsed > static_cast<uint64_t>(limit)) return Result::Finished;
  }
  auto writer = m_stageTasks.find(stage);
  if (writer == m_stageTasks.end()) return Result::Continue;
  if (!writer->second->Write(frame)) {
    m_failure = "its file cannot be written";
    m_stageTasks.clear();  // closes the file now, not when the last frame in flight lets go
    return Result::Finished;
  }
  return Result::Continue;
}

// Returns a copy made under the lock, since another thread may be setting the text in Write.
std::string DumpTask::Failure() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_failure;
}

// The manager outlives every framework of the process, so it keeps no logger:
// each line asks for the current one.
VideoDumpManager::VideoDumpManager() = default;

VideoDumpManager* VideoDumpManager::Instance() {
  // Allocated and never deleted, so threads still delivering frames while the process exits do not
  // meet a destroyed registry.
  static VideoDumpManager* const instance = new VideoDumpManager();
  return instance;
}

void VideoDumpManager::SetSessionManager(const std::shared_ptr<SessionManager>& sessionManager) {
  m_sessionManager = sessionManager;
}

void VideoDumpManager::StopDump(int, int, int) {}

// Returns a shared pointer, so the task stays valid for the caller even if it leaves the map right
// after the lock is released.
std::shared_ptr<DumpTask> VideoDumpManager::FindTask(int talkId, int type, int userId) {
  auto& mutex = type != 0 ? m_shareMutex : m_videoMutex;
  auto& tasks = type != 0 ? m_shareTasks : m_videoTasks;
  std::lock_guard<std::mutex> lock(mutex);
  auto talk = tasks.find(talkId);
  if (talk == tasks.end()) return nullptr;
  auto user = talk->second.find(userId);
  return user == talk->second.end() ? nullptr : user->second;
}

void VideoDumpManager::WriteRunning(int talkId, int type, int userId, int stage,
                                   const marl::video::VideoFrame& frame) {
  const bool share = type != 0;
  auto& mutex = share ? m_shareMutex : m_videoMutex;
  auto& tasks = share ? m_shareTasks : m_videoTasks;
  auto& dumping = share ? m_shareDumping : m_videoDumping;
  // FindTask takes the side's mutex itself, so it must not be called with that mutex held;
  // std::mutex is not recursive.
  std::shared_ptr<DumpTask> task = FindTask(talkId, type, userId);
  if (!task) return;
  if (task->Write(stage, frame) != DumpTask::Result::Finished) return;
  const std::string failure = task->Failure();
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto talk = tasks.find(talkId);
    if (talk != tasks.end()) {
      auto user = talk->second.find(userId);
      // A StartDump since may have stored a new task under the key: keep it.
      if (user != talk->second.end() && user->second == task) talk->second.erase(user);
      // Removes the talk's entry with its last user; otherwise the outer map would never be empty
      // and the flag below would stay set.
      if (talk->second.empty()) tasks.erase(talk);
    }
    // Stored while the map is still locked, so the flag matches the map's content. Once both sides
    // are false, WriteFrame returns without taking a lock.
    dumping.store(!tasks.empty(), std::memory_order_release);
  }
  if (failure.empty()) {
    Logger()->Info("dump finished, talkId={} type={} userId={} folder={}", talkId, type, userId, task->TaskFolder());
  } else {
    Logger()->Warn("dump ended, talkId={} type={} userId={} folder={}: {}", talkId, type, userId, task->TaskFolder(),
                   failure);
  }
}

}  // namespace marl::business::talk::media::video
