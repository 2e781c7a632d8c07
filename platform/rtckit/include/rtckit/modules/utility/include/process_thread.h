#pragma once

#include <memory>

#include "rtckit/api/task_queue/queued_task.h"
#include "rtckit/modules/include/module.h"
#include "rtckit/rtc_base/location.h"
#include "rtckit/rtckit_export.h"

namespace webrtc {

// One thread that runs registered modules when each is due, and posted
// tasks in FIFO order (tasks first, then due modules, each loop pass).
// Scheduling follows the real monotonic clock. Members may be called from
// any thread, including from inside Process() or a task.
class RTCKIT_EXPORT ProcessThread {
 public:
  virtual ~ProcessThread() = default;

  static std::unique_ptr<ProcessThread> Create(const char* thread_name);

  // Starts the thread and attaches the modules registered so far. Tasks
  // posted before Start run after it.
  virtual void Start() = 0;
  // Ends the thread (running work finishes first), drops queued tasks and
  // detaches every module (ProcessThreadAttached(nullptr)); the modules stay
  // registered for a later Start.
  virtual void Stop() = 0;

  // Asks for `module`'s TimeUntilNextProcess again now, so that a module that
  // became due earlier than it said runs without waiting.
  virtual void WakeUp(Module* module) = 0;

  // Runs `task` on the process thread; deleted after Run() answers true or
  // when dropped unrun.
  virtual void PostTask(std::unique_ptr<QueuedTask> task) = 0;

  // Adds `module` (not owned; registering twice is ignored). When the thread
  // runs, the module is attached at once and its first Process() is
  // scheduled by TimeUntilNextProcess.
  virtual void RegisterModule(Module* module, const rtc::Location& from) = 0;
  // Removes `module`. When its Process() is running on the process thread,
  // waits until it has returned (unless called from that Process itself), so
  // that after the call no cycle of the module runs or will run.
  virtual void DeRegisterModule(Module* module) = 0;
};

}  // namespace webrtc
