#include "beamora/os/camera_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <dirent.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "beamora/os/fake_camera.h"
#include "v4l2_device.h"

namespace beamora::os {
namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_ATTRIB | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM;
// Synthetic cameras share the node cache under names no folder entry matches.
constexpr std::string_view kFakePrefix = "fake:";

}  // namespace

bool IsCameraNodeName(std::string_view name) {
  constexpr std::string_view kStem = "video";
  if (name.substr(0, kStem.size()) != kStem) return false;
  const std::string_view digits = name.substr(kStem.size());
  if (digits.empty() || digits.size() > 10) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

CameraNodeAnswer QueryCameraNode(const std::string& path) {
  CameraNodeAnswer answer;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    answer.kind = (errno == EACCES || errno == ENOENT) ? CameraNodeAnswer::Kind::kNotReady
                                                       : CameraNodeAnswer::Kind::kFailed;
    return answer;
  }
  v4l2_capability cap {};
  int r;
  do {
    r = ioctl(fd, VIDIOC_QUERYCAP, &cap);
  } while (r < 0 && errno == EINTR);
  close(fd);
  if (r < 0) return answer;
  const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE))) {
    answer.kind = CameraNodeAnswer::Kind::kOther;
    return answer;
  }
  answer.kind = CameraNodeAnswer::Kind::kCapture;
  answer.id = CameraUniqueId(cap);
  return answer;
}

struct CameraWatcher::State {
  Options options;
  int inotify_fd = -1;
  int wake_fd = -1;
  int registry_token = 0;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> running{false};

  std::mutex queue_mutex;
  std::vector<std::pair<std::string, bool>> registry_queue;

  // Watcher thread only (and Start before the thread exists).
  std::map<std::string, std::string> node_ids;  // node name → camera id
  std::map<std::string, int> node_counts;       // camera id → capture nodes
  std::map<std::string, Clock::time_point> retries;

  Clock::time_point Now() const { return options.now ? options.now() : Clock::now(); }

  void Warn(const std::string& line) const {
    if (options.on_warning) {
      options.on_warning(line);
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }

  void Signal() const {
    const uint64_t one = 1;
    if (write(wake_fd, &one, sizeof(one)) < 0) {
      // The counter is saturated: a wake-up is pending anyway.
    }
  }

  // Records a capture node; `raise` false while reading what is present.
  void AddNode(const std::string& name, const std::string& id, bool raise) {
    retries.erase(name);
    if (!node_ids.emplace(name, id).second) return;
    if (++node_counts[id] == 1 && raise && !stop && options.on_connected) options.on_connected(id);
  }

  void RemoveNode(const std::string& name) {
    retries.erase(name);
    auto it = node_ids.find(name);
    if (it == node_ids.end()) return;
    const std::string id = std::move(it->second);
    node_ids.erase(it);
    auto count = node_counts.find(id);
    if (count == node_counts.end() || --count->second > 0) return;
    node_counts.erase(count);
    if (!stop && options.on_lost) options.on_lost(id);
  }

  CameraNodeAnswer Ask(const std::string& name) const {
    const std::string path = options.folder + "/" + name;
    return options.query ? options.query(path) : QueryCameraNode(path);
  }

  // A folder entry appeared (`created`) or changed its attributes.
  void NodeSeen(const std::string& name, bool created, bool raise) {
    if (node_ids.count(name)) return;
    // The retry delay counts from the event, not from the end of the query.
    const Clock::time_point seen_at = Now();
    const CameraNodeAnswer answer = Ask(name);
    switch (answer.kind) {
      case CameraNodeAnswer::Kind::kCapture:
        AddNode(name, answer.id, raise);
        break;
      case CameraNodeAnswer::Kind::kNotReady:
        if (created) retries.emplace(name, seen_at + options.retry_delay);
        break;
      default:
        retries.erase(name);
        break;
    }
  }

  void RunDueRetries() {
    const Clock::time_point now = Now();
    std::vector<std::string> due;
    for (const auto& [name, deadline] : retries) {
      if (deadline <= now) due.push_back(name);
    }
    for (const std::string& name : due) {
      if (stop) return;
      retries.erase(name);
      const CameraNodeAnswer answer = Ask(name);
      if (answer.kind == CameraNodeAnswer::Kind::kCapture) {
        AddNode(name, answer.id, true);
      } else if (answer.kind == CameraNodeAnswer::Kind::kNotReady) {
        Warn("camera node " + options.folder + "/" + name + " still not accessible: given up");
      }
    }
  }

  std::vector<std::string> PresentNames() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(options.folder.c_str())) {
      while (dirent* entry = readdir(dir)) {
        if (IsCameraNodeName(entry->d_name)) names.emplace_back(entry->d_name);
      }
      closedir(dir);
    }
    return names;
  }

  // Brings the cache to what the folder holds (at Start, and after the
  // kernel dropped events).
  void Rescan(bool raise) {
    const std::vector<std::string> present = PresentNames();
    std::vector<std::string> gone;
    for (const auto& [name, id] : node_ids) {
      if (name.compare(0, kFakePrefix.size(), kFakePrefix) == 0) continue;
      if (std::find(present.begin(), present.end(), name) == present.end()) gone.push_back(name);
    }
    for (const std::string& name : gone) RemoveNode(name);
    for (const std::string& name : present) NodeSeen(name, raise, raise);
  }

  void ReadInotify() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = read(inotify_fd, buffer, sizeof(buffer));
      if (n <= 0) return;
      for (ssize_t offset = 0; offset < n && !stop;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
          Rescan(true);
          continue;
        }
        if (event->len == 0) continue;
        const std::string name(event->name, strnlen(event->name, event->len));
        if (!IsCameraNodeName(name)) continue;
        if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
          RemoveNode(name);
        } else if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
          NodeSeen(name, true, true);
        } else if (event->mask & IN_ATTRIB) {
          NodeSeen(name, false, true);
        }
      }
    }
  }

  void DrainRegistry() {
    std::vector<std::pair<std::string, bool>> changes;
    {
      std::lock_guard<std::mutex> lock(queue_mutex);
      changes.swap(registry_queue);
    }
    for (const auto& [id, present] : changes) {
      if (stop) return;
      const std::string name = std::string(kFakePrefix) + id;
      if (present) {
        AddNode(name, id, true);
      } else {
        RemoveNode(name);
      }
    }
  }

  int PollTimeoutMs() const {
    if (retries.empty()) return -1;
    Clock::time_point first = retries.begin()->second;
    for (const auto& retry : retries) first = std::min(first, retry.second);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(first - Now()).count();
    return static_cast<int>(std::clamp<int64_t>(wait, 0, 60'000));
  }

  void Run() {
    while (!stop) {
      pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      const int r = poll(fds, 2, PollTimeoutMs());
      if (r < 0 && errno != EINTR) {
        Warn(std::string("camera watcher stopped: poll: ") + std::strerror(errno));
        return;
      }
      if (stop) return;
      if (fds[1].revents & POLLIN) {
        uint64_t count;
        if (read(wake_fd, &count, sizeof(count)) < 0) {
          // Already consumed; the queue is read below either way.
        }
      }
      DrainRegistry();
      if (fds[0].revents & POLLIN) ReadInotify();
      RunDueRetries();
    }
  }
};

CameraWatcher::CameraWatcher(Options options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
}

CameraWatcher::~CameraWatcher() { Stop(); }

bool CameraWatcher::Start() {
  State& s = *state_;
  if (s.running) return true;
  s.stop = false;
  s.inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  s.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (s.inotify_fd < 0 || s.wake_fd < 0 || inotify_add_watch(s.inotify_fd, s.options.folder.c_str(), kWatchMask) < 0) {
    s.Warn("camera watcher unavailable on " + s.options.folder + ": " + std::strerror(errno));
    if (s.inotify_fd >= 0) close(s.inotify_fd);
    if (s.wake_fd >= 0) close(s.wake_fd);
    s.inotify_fd = s.wake_fd = -1;
    return false;
  }
  // Subscribed before the present state is read: a change in between is seen
  // twice at most, and seeing a known node again raises nothing.
  FakeCameraRegistry& registry = FakeCameraRegistry::Instance();
  s.registry_token = registry.AddListener([state = state_.get()](const std::string& id, bool present) {
    {
      std::lock_guard<std::mutex> lock(state->queue_mutex);
      state->registry_queue.emplace_back(id, present);
    }
    state->Signal();
  });
  s.node_ids.clear();
  s.node_counts.clear();
  s.retries.clear();
  s.Rescan(false);
  if (registry.IsEnabled()) {
    for (const FakeCameraConfig& camera : registry.Cameras()) {
      s.AddNode(std::string(kFakePrefix) + camera.unique_id, camera.unique_id, false);
    }
  }
  s.running = true;
  s.thread = std::thread([&s] { s.Run(); });
  return true;
}

void CameraWatcher::Stop() {
  State& s = *state_;
  if (!s.running) return;
  FakeCameraRegistry::Instance().RemoveListener(s.registry_token);
  s.registry_token = 0;
  s.stop = true;
  s.Signal();
  s.thread.join();
  close(s.inotify_fd);
  close(s.wake_fd);
  s.inotify_fd = s.wake_fd = -1;
  {
    std::lock_guard<std::mutex> lock(s.queue_mutex);
    s.registry_queue.clear();
  }
  s.running = false;
}

bool CameraWatcher::IsRunning() const { return state_->running; }

void CameraWatcher::Wake() {
  if (state_->running) state_->Signal();
}

}  // namespace beamora::os
