#include "usblink/os_thread.h"

#include <sched.h>

#include <algorithm>

#include "usblink/tracer.h"

OSThread::~OSThread() {
  if (m_thread) {
    m_running.store(false);
    pthread_join(m_thread, nullptr);
  }
}

bool OSThread::Create(LoopFunction loop, void* argument) {
  m_loop = loop;
  m_loopArgument = argument;
  return Start(0);
}

void* OSThread::Entry(void* self) {
  static_cast<OSThread*>(self)->ThreadBody();
  return nullptr;
}

bool OSThread::Start(size_t stackSize) {
  CloseThread(true);
  m_bodyEnded.store(false);
  m_running.store(true);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (stackSize > 0) pthread_attr_setstacksize(&attributes, stackSize);
  pthread_t thread = 0;
  const int rc = pthread_create(&thread, &attributes, &OSThread::Entry, this);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    m_running.store(false);
    return false;
  }
  m_thread = thread;
  return true;
}

void OSThread::ThreadBody() {
  OnBegin();
  if (m_loop && m_loopArgument) {
    while (m_running.load() && m_loop(m_loopArgument)) {
    }
  } else {
    while (m_running.load() && Run()) {
    }
  }
  m_running.store(false);
  OnEnd();
  // Set before the post: a close that finds it set has nothing to wait for.
  m_bodyEnded.store(true);
  m_exitSignal.Post();
}

bool OSThread::CloseThread(bool wait) {
  if (!m_thread) {
    m_running.store(false);
    return true;
  }
  if (wait) {
    m_exitSignal.Reset();
    m_running.store(false);
    // A body that ended by itself (a receive loop after a plug-out) posted
    // before the reset: its thread is joined at once. Read after the reset,
    // so a body ending now still posts a count this wait takes.
    if (!m_bodyEnded.load()) m_exitSignal.Wait(1000);
  }
  // The whole id as an unsigned long: "%ul" would print its low half and a stray 'l'.
  USBLINK_LOG(NS_USBLINK::LOG_INFO, "join thread:%lu", static_cast<unsigned long>(m_thread));
  pthread_join(m_thread, nullptr);
  USBLINK_LOG(NS_USBLINK::LOG_INFO, "thread finish\n");
  m_running.store(false);
  m_thread = 0;
  return true;
}

bool OSThread::WaitExit() {
  if (m_thread) m_exitSignal.Wait(1000);
  return false;
}

bool OSThread::SetPriority(int percent) {
  if (!m_thread) return false;
  percent = std::clamp(percent, 0, 100);
  sched_param parameter{};
  int policy;
  if (percent == 0) {
    policy = SCHED_OTHER;
    parameter.sched_priority = sched_get_priority_min(SCHED_OTHER);
  } else {
    policy = SCHED_RR;
    const int low = sched_get_priority_min(SCHED_RR);
    const int high = sched_get_priority_max(SCHED_RR);
    // Counted from the policy's minimum: the span times the percentage alone
    // gives 0 for the lowest percentages, a priority the policy refuses.
    parameter.sched_priority = low + (high - low) * percent / 100;
  }
  return pthread_setschedparam(m_thread, policy, &parameter) == 0;
}

bool OSThread::GetPriority(int* percent) {
  if (!m_thread || !percent) return false;
  sched_param parameter{};
  int policy;
  if (pthread_getschedparam(m_thread, &policy, &parameter) != 0) return false;
  const int range = sched_get_priority_max(SCHED_RR) - sched_get_priority_min(SCHED_RR);
  *percent = range > 0 ? parameter.sched_priority * 100 / range : 0;
  return true;
}
