/*
 * Wraps a message-loop thread that can be started, stopped and fed from other threads, with a
 * process-wide manager that makes and deletes such wrappers. Init creates and starts the loop. The
 * submitting methods copy the raw pointer and advance a counter under m_mutex, then call the loop
 * with the lock released, so a handler may itself use the same object. Uninit stops the loop but
 * leaves the pointer in place; the destructor or a repeated Init disposes of it.
 */
#include "videoefx/work_thread.h"

#include "rtckit/rtc_base/thread.h"
#include "videoefx/video_effect_log_output.h"

namespace videoefx {

WorkThread::WorkThread() = default;

// Takes the thread out under the lock but destroys it after the inner scope ends, so teardown
// leaves m_mutex free for a task that still needs it.
WorkThread::~WorkThread() {
  std::unique_ptr<rtc::Thread> thread;
  {
    std::lock_guard lock(m_mutex);
    thread = std::move(m_thread);
  }
}

int WorkThread::Init(const std::string& name) {
  m_name = name;
  EFX_LOGI("Worker Thread(%s) Init", m_name.c_str());
  auto thread = rtc::Thread::CreateWithSocketServer();
  if (!thread) {
    EFX_LOGI("Worker Thread(%s) Init Task Queue Null", m_name.c_str());
    return -1;
  }
  thread->SetName(name, nullptr);
  // Declared outside the locked scope so that a loop left by an earlier Init is torn down after
  // m_mutex is released.
  std::unique_ptr<rtc::Thread> old;
  {
    std::lock_guard lock(m_mutex);
    old = std::move(m_thread);
    m_thread = std::move(thread);
    m_sendCount = 0;
    m_postCount = 0;
    m_delayedPostCount = 0;
    m_thread->Start();
  }
  return 0;
}

void WorkThread::Uninit() {
  EFX_LOGI("Worker Thread(%s) Uninit begin", m_name.c_str());
  rtc::Thread* thread = nullptr;
  {
    std::lock_guard lock(m_mutex);
    thread = m_thread.get();
  }
  // Stopped outside the lock: the loop may still be sending through us.
  if (thread) thread->Stop();
  EFX_LOGI("Worker Thread(%s) Uninit end", m_name.c_str());
}

bool WorkThread::IsCurrent() const {
  std::lock_guard lock(m_mutex);
  return m_thread && m_thread->IsCurrent();
}

void WorkThread::SendTask(rtc::MessageHandler* handler, rtc::MessageData* data) {
  rtc::Thread* thread = nullptr;
  int count = 0;
  {
    std::lock_guard lock(m_mutex);
    thread = m_thread.get();
    if (thread) count = m_sendCount = NextCount(m_sendCount);
  }
  if (thread == nullptr) {
    EFX_LOGI("Worker Thread(%s) Real Send Task Task Queue Null", m_name.c_str());
    return;
  }
  if (count % 60 == 1) EFX_LOGI("Work Thread Name(%s) Real Send Event Times(%d)", m_name.c_str(), count);
  // The running count doubles as the message id, so the id a handler sees changes from send to
  // send and does not tell kinds of message apart.
  thread->Send(rtc::Location("work_thread_send", "work_thread_pp"), handler, static_cast<uint32_t>(count), data);
}

void WorkThread::PostTask(std::unique_ptr<webrtc::QueuedTask> task) {
  rtc::Thread* thread = nullptr;
  int count = 0;
  {
    std::lock_guard lock(m_mutex);
    thread = m_thread.get();
    if (thread) count = m_postCount = NextCount(m_postCount);
  }
  // Returning here drops the task: the unique_ptr parameter destroys it without running it.
  if (thread == nullptr) {
    EFX_LOGI("Worker Thread(%s) Post Task Task Queue Null", m_name.c_str());
    return;
  }
  if (count % 60 == 1) EFX_LOGI("Work Thread Name(%s) Post Event Times(%d)", m_name.c_str(), count);
  thread->PostTask(std::move(task));
}

void WorkThread::PostDelayedTask(std::unique_ptr<webrtc::QueuedTask> task, uint32_t delayMs) {
  rtc::Thread* thread = nullptr;
  int count = 0;
  {
    std::lock_guard lock(m_mutex);
    thread = m_thread.get();
    if (thread) count = m_delayedPostCount = NextCount(m_delayedPostCount);
  }
  if (thread == nullptr) {
    EFX_LOGI("Worker Thread(%s) Post Delayed Task MS(%d) Task Queue Null", m_name.c_str(), static_cast<int>(delayMs));
    return;
  }
  // Logs submissions 1, 301, 601 and so on, more sparsely than the step of 60 in the other two
  // methods.
  if (count % 300 == 1) {
    EFX_LOGI("Work Thread Name(%s) Post Delayed Event Times(%d), Delayed MS(%d)", m_name.c_str(), count,
             static_cast<int>(delayMs));
  }
  thread->PostDelayedTask(std::move(task), delayMs);
}

WorkThreadManager& WorkThreadManager::Instance() {
  static auto* instance = new WorkThreadManager();
  return *instance;
}

WorkThread* WorkThreadManager::GetWorkThread(const std::string& name) {
  std::lock_guard lock(m_mutex);
  // There is no lookup by name: two calls with one name give two separate threads.
  auto thread = std::make_unique<WorkThread>();
  const int result = thread->Init(name);
  EFX_LOGI("Work Thread Manager Get Work Thread(%s), New Work Thread Result(%d)", name.c_str(), result);
  if (result != 0) {
    EFX_LOGI("Work Thread Manager Get Work Thread(%s), New Work Thread Result(%d), Failed", name.c_str(), -1);
    thread->Uninit();
    return nullptr;
  }
  EFX_LOGI("Work Thread Manager Get Work Thread(%s), New Work Thread Result(%d), Succeeded", name.c_str(), 0);
  return thread.release();
}

void WorkThreadManager::ReleaseWorkThread(WorkThread* thread) {
  if (thread == nullptr) return;
  std::lock_guard lock(m_mutex);
  thread->Uninit();
  delete thread;
}

}  // namespace videoefx
