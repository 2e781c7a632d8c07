#pragma once
// The process's one connection to the camera extension: activation, the sink
// (pictures out), and the extension's greeting and streaming count in.
// Exported from libcamextclient for the BYOD driver, which reads the version
// the extension greeted with.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "marl/base/log/log_thinning.h"

namespace camext {

class MessageReader;

struct ManagerOptions {
  std::string program;     // the extension program; empty: libexec/beamora-camera-extension of the staged tree
  std::string sinkSocket;  // empty: SinkSocketPath()
  std::vector<std::string> arguments;  // extra arguments for the program
  std::chrono::milliseconds activationLimit{10000};
  std::chrono::milliseconds connectLimit{2000};
};

class __attribute__((visibility("default"))) CameraExtensionManager {
  // A thread of the manager's, detached: the process's manager is never
  // destroyed, and a finished thread left unjoined at the process's exit is
  // a leak. Wait returns once the work has returned (at once on the thread
  // itself); the thread touches nothing of its own after that.
  class Worker {
   public:
    template <typename Work>
    void Start(Work work) {
      std::lock_guard lock(m_mutex);
      ++m_running;
      std::thread([this, work = std::move(work)]() mutable {
        {
          std::lock_guard started(m_mutex);
          m_thread = std::this_thread::get_id();
        }
        work();
        std::lock_guard ended(m_mutex);
        --m_running;
        m_thread = {};
        m_ended.notify_all();
      }).detach();
    }
    void Wait() {
      std::unique_lock lock(m_mutex);
      if (m_thread == std::this_thread::get_id()) return;
      m_ended.wait(lock, [this] { return m_running == 0; });
    }

   private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    int m_running = 0;
    std::thread::id m_thread;
  };

 public:
  using Callback = std::function<void(int)>;

  explicit CameraExtensionManager(ManagerOptions options = {});
  ~CameraExtensionManager();
  CameraExtensionManager(const CameraExtensionManager&) = delete;
  CameraExtensionManager& operator=(const CameraExtensionManager&) = delete;

  // The process's manager, made at first use and never destroyed.
  static CameraExtensionManager& Shared();

  // Activation: the result (0 greeted, -1 failed) reaches `callback`, when
  // given, on the activation thread. `replaceCallback` false keeps the stored one.
  void Activate(Callback callback, bool replaceCallback);
  // Waits for a running activation to end (tests, the destructor).
  void WaitActivation();
  bool Start();
  void Stop();
  // 0 dropped, 1 handed over.
  bool PushFrame(const void* data, long long bytes);
  int ClientCount() const;
  // The version the extension greeted with; empty before a greeting.
  std::string ExtensionVersion() const;
  // The pid of an extension this manager started, or 0.
  pid_t StartedPid() const { return m_startedPid.load(); }

 private:
  void RunActivation();
  bool Connect(std::chrono::steady_clock::time_point deadline, bool spawn, std::string& reason);
  bool Spawn(std::string& reason);
  void IoLoop(MessageReader reader);
  void CloseConnection();
  std::string Program() const;

  ManagerOptions m_options;
  mutable std::mutex m_mutex;  // the callback, the connection and the picture in flight
  Callback m_callback;
  Worker m_activation;
  int m_fd = -1;
  int m_wakeFd = -1;
  Worker m_io;
  std::vector<unsigned char> m_pending;  // header and picture in flight
  std::size_t m_sent = 0;
  marl::base::log::LogThinning m_dropped;  // pictures refused while one was in flight
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_greeted{false};
  std::atomic<int> m_count{0};
  std::atomic<pid_t> m_startedPid{0};
  std::string m_version;
};

}  // namespace camext
