#pragma once
// One libpulse context on its own threaded main loop, with bounded waits:
// the one place that connects to the sound server and waits for its answers
// (the audio device module and the operating-system layer's device lists and
// watcher stand on it).
//
// Threads: Connect and Ask may be called from any thread but the main loop's
// own; the lost and subscription callbacks run on the main loop thread with
// its lock held, so they must not wait.

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "admwrap/admwrap_export.h"

namespace admwrap {

class ADMWRAP_EXPORT PulseContext {
 public:
  using SubscriptionCallback = std::function<void(pa_context*, pa_subscription_event_type_t, uint32_t)>;

  explicit PulseContext(std::string clientName);
  ~PulseContext();
  PulseContext(const PulseContext&) = delete;
  PulseContext& operator=(const PulseContext&) = delete;

  // (Re)connects without autospawn to `server` (null: libpulse's usual
  // choice), waiting at most `limit`. 0; 0x80070005 when the server refused
  // the client; -1 with `reason`.
  int32_t Connect(std::chrono::milliseconds limit, std::string* reason, const char* server = nullptr);
  bool Ready();
  bool Denied() const { return m_denied; }

  // Called when a ready context fails (not after Close).
  void SetLostCallback(std::function<void()> lost);
  // Applied at each successful Connect.
  void SetSubscription(pa_subscription_mask_t mask, SubscriptionCallback callback);
  // Disconnects; no lost callback from now on.
  void Close();

  // The end of one operation, told by libpulse.
  struct Completion {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool failed = false;
    void* data = nullptr;
    void Finish(bool fail);
    static void OnOperationState(pa_operation* operation, void* completion);
    // A pa_context_success_cb_t: a refusal marks the completion failed.
    static void OnSuccess(pa_context*, int success, void* completion);
  };
  // Starts `start` under the main loop lock and waits (without it) for the
  // operation's end, at most `limit`. 0; -1 not connected or refused; -3 no
  // answer in time (warned with `what`); 0x80070005 after a refusal at connect.
  int32_t Ask(const char* what, const std::function<pa_operation*(pa_context*, Completion&)>& start,
              std::chrono::milliseconds limit = std::chrono::seconds(2));

  class Lock {
   public:
    explicit Lock(PulseContext& pulse);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* m_mainloop;
  };
  pa_threaded_mainloop* Mainloop() { return m_mainloop; }
  // Under Lock; may be null.
  pa_context* Context() { return m_context; }

 private:
  static void OnState(pa_context* context, void* self);
  void Release();  // under Lock

  std::string m_name;
  pa_threaded_mainloop* m_mainloop = nullptr;
  pa_context* m_context = nullptr;
  std::mutex m_stateMutex;
  std::condition_variable m_stateChanged;
  pa_context_state_t m_state = PA_CONTEXT_UNCONNECTED;
  int m_error = 0;
  std::atomic<bool> m_denied{false};
  bool m_closing = false;
  std::function<void()> m_lost;
  pa_subscription_mask_t m_mask = PA_SUBSCRIPTION_MASK_NULL;
  SubscriptionCallback m_subscription;
};

}  // namespace admwrap
