#include "admwrap/pulse_context.h"

#include "adm_log.h"

namespace admwrap {

void PulseContext::Completion::Finish(bool fail) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (fail) failed = true;
    done = true;
  }
  changed.notify_all();
}

void PulseContext::Completion::OnOperationState(pa_operation* operation, void* completion) {
  const pa_operation_state_t state = pa_operation_get_state(operation);
  if (state != PA_OPERATION_RUNNING) static_cast<Completion*>(completion)->Finish(state == PA_OPERATION_CANCELLED);
}

void PulseContext::Completion::OnSuccess(pa_context*, int success, void* completion) {
  auto* self = static_cast<Completion*>(completion);
  if (!success) {
    std::lock_guard<std::mutex> lock(self->mutex);
    self->failed = true;
  }
}

PulseContext::Lock::Lock(PulseContext& pulse) : m_mainloop(pulse.m_mainloop) {
  pa_threaded_mainloop_lock(m_mainloop);
}
PulseContext::Lock::~Lock() { pa_threaded_mainloop_unlock(m_mainloop); }

PulseContext::PulseContext(std::string clientName) : m_name(std::move(clientName)) {
  m_mainloop = pa_threaded_mainloop_new();
  pa_threaded_mainloop_start(m_mainloop);
}

PulseContext::~PulseContext() {
  Close();
  pa_threaded_mainloop_stop(m_mainloop);
  pa_threaded_mainloop_free(m_mainloop);
}

void PulseContext::Release() {
  if (!m_context) return;
  pa_context_set_state_callback(m_context, nullptr, nullptr);
  pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
  pa_context_disconnect(m_context);
  pa_context_unref(m_context);
  m_context = nullptr;
}

void PulseContext::Close() {
  Lock lock(*this);
  m_closing = true;
  Release();
}

void PulseContext::SetLostCallback(std::function<void()> lost) {
  Lock lock(*this);
  m_lost = std::move(lost);
}

void PulseContext::SetSubscription(pa_subscription_mask_t mask, SubscriptionCallback callback) {
  Lock lock(*this);
  m_mask = mask;
  m_subscription = std::move(callback);
}

bool PulseContext::Ready() {
  Lock lock(*this);
  return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

void PulseContext::OnState(pa_context* context, void* self) {
  auto* pulse = static_cast<PulseContext*>(self);
  const pa_context_state_t state = pa_context_get_state(context);
  bool lost;
  {
    std::lock_guard<std::mutex> lock(pulse->m_stateMutex);
    lost = pulse->m_state == PA_CONTEXT_READY && !PA_CONTEXT_IS_GOOD(state);
    pulse->m_state = state;
    if (!PA_CONTEXT_IS_GOOD(state)) pulse->m_error = pa_context_errno(context);
  }
  pulse->m_stateChanged.notify_all();
  if (lost && !pulse->m_closing && pulse->m_lost) pulse->m_lost();
}

int32_t PulseContext::Connect(std::chrono::milliseconds limit, std::string* reason, const char* server) {
  {
    Lock lock(*this);
    m_closing = false;
    Release();
    {
      std::lock_guard<std::mutex> state(m_stateMutex);
      m_state = PA_CONTEXT_UNCONNECTED;
      m_error = 0;
    }
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_mainloop), m_name.c_str());
    if (!m_context) {
      if (reason) *reason = "cannot make a context";
      return kFailed;
    }
    pa_context_set_state_callback(m_context, &PulseContext::OnState, this);
    if (pa_context_connect(m_context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      if (reason) *reason = pa_strerror(pa_context_errno(m_context));
      return kFailed;
    }
  }
  pa_context_state_t state;
  int error;
  {
    std::unique_lock<std::mutex> lock(m_stateMutex);
    m_stateChanged.wait_for(lock, limit,
                            [this] { return m_state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(m_state); });
    state = m_state;
    error = m_error;
  }
  if (state == PA_CONTEXT_READY) {
    Lock lock(*this);
    m_denied = false;
    if (m_subscription && m_context) {
      pa_context_set_subscribe_callback(
          m_context,
          [](pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self) {
            static_cast<PulseContext*>(self)->m_subscription(context, type, index);
          },
          this);
      if (pa_operation* op = pa_context_subscribe(m_context, m_mask, nullptr, nullptr)) pa_operation_unref(op);
    }
    return kOk;
  }
  if (error == PA_ERR_ACCESS) {
    m_denied = true;
    if (reason) *reason = pa_strerror(error);
    return kAccessDenied;
  }
  if (reason) {
    *reason = PA_CONTEXT_IS_GOOD(state) ? "no answer within " + std::to_string(limit.count()) + " ms"
                                        : std::string(pa_strerror(error ? error : PA_ERR_CONNECTIONREFUSED));
  }
  return kFailed;
}

int32_t PulseContext::Ask(const char* what, const std::function<pa_operation*(pa_context*, Completion&)>& start,
                          std::chrono::milliseconds limit) {
  Completion completion;
  pa_operation* operation = nullptr;
  {
    Lock lock(*this);
    if (!m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY) return m_denied ? kAccessDenied : kFailed;
    operation = start(m_context, completion);
    if (!operation) return pa_context_errno(m_context) == PA_ERR_ACCESS ? kAccessDenied : kFailed;
    pa_operation_set_state_callback(operation, &Completion::OnOperationState, &completion);
  }
  bool done;
  {
    std::unique_lock<std::mutex> wait(completion.mutex);
    done = completion.changed.wait_for(wait, limit, [&] { return completion.done; });
  }
  {
    Lock lock(*this);
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    pa_operation_unref(operation);
  }
  if (!done) {
    detail::Log(kAdmLogWarning, "{}: no answer from the sound server within {} ms", what, limit.count());
    return kTimedOut;
  }
  return completion.failed ? kFailed : kOk;
}

}  // namespace admwrap
