// Exits while a pooled task is still running: the task is let go only once
// the process has begun to exit, after the task pool was made, so that it
// finishes while the pool is being destroyed.
#include <QCoreApplication>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "marlui/ui_task_action.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
bool g_started = false;
bool g_exiting = false;

class HeldTask : public qTaskAction {
 public:
  QString GetTaskName() const override { return "HeldTask"; }

 protected:
  void doTask() override {
    std::unique_lock lock(g_mutex);
    g_started = true;
    g_changed.notify_all();
    g_changed.wait(lock, [] { return g_exiting; });
  }
};

void LetGo() {
  std::lock_guard lock(g_mutex);
  g_exiting = true;
  g_changed.notify_all();
}

}  // namespace

int main(int argc, char** argv) {
  {
    QCoreApplication app(argc, argv);
    UITaskAction_AddTask(new HeldTask, nullptr);
    std::unique_lock lock(g_mutex);
    g_changed.wait(lock, [] { return g_started; });
  }
  // Registered after the pool was made, so it runs before the pool goes.
  std::atexit(LetGo);
  return 0;
}
