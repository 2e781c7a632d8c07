// A stand-in for the pod's companion program. Two faces:
// - "companion_stub --drive SUPPORT_PATH [ARG...]": loads libmarldpxdevice as
//   the companion program does, starts the framework, sets the
//   application-support path and asks the launcher to start the PC client
//   with ARG...; prints "StartPcClient2 <code>" and exits 0 when it answered.
// - "companion_stub --volume-start SUPPORT_PATH WAIT_MS": runs the daemon's
//   detect task, waits WAIT_MS for a pod volume to be announced, then asks
//   for the start from the pod's volume; prints "onDeviceAdd <count>" and
//   "StartLauncher <code> <message>".
// - "companion_stub --connect SUPPORT_PATH WAIT_MS": connects to the pod,
//   prints "ConnectToDpxDevice <code>" and each "ConnectionInfo <state>
//   <code>" until a state other than 2 arrives or WAIT_MS passed, then
//   disconnects.
//   COMPANION_STUB_OEM_FOLDER, when set, names the OEM profile layer (the
//   test's trust) before the framework starts.
// - any other command line (the program the launcher starts): when
//   COMPANION_STUB_RECORD names a file, writes its arguments there, one a line
//   after a count line, then exits 0.

#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <mutex>
#include <utility>
#include <vector>

#include "marl/base/profile/profile.h"
#include "marl/entry2/entry2.h"
#include "marl/quenlo/quenlo_api.h"

namespace {

int Record(int argc, char** argv) {
  const char* file = std::getenv("COMPANION_STUB_RECORD");
  if (!file || !*file) return 0;
  const std::string temp = std::string(file) + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << (argc - 1) << "\n";
    for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
  }
  return std::rename(temp.c_str(), file) == 0 ? 0 : 1;
}

// The framework started and the application-support path set; 0, or the
// exit code of the step that failed.
int StartFramework(const char* support) {
  marl::entry2::Entry2::Create();
  std::promise<int> started;
  marl::entry2::Entry2::Start("", [&](int code, const std::string&) { started.set_value(code); });
  if (started.get_future().get() != 900200) return 2;
  if (marl::quenlo::SetApplicationSupportPath(support).code != 900200) return 3;
  return 0;
}

int Drive(int argc, char** argv) {
  if (const int failed = StartFramework(argv[2])) return failed;
  std::vector<std::string> args(argv + 3, argv + argc);
  std::promise<int> answered;
  marl::quenlo::StartPcClient2(args, [&](int code, const std::string&) { answered.set_value(code); });
  auto future = answered.get_future();
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return 4;
  std::printf("StartPcClient2 %d\n", future.get());
  marl::entry2::Entry2::Stop();
  marl::entry2::Entry2::Destroy();
  return 0;
}

// Prints each connection change as it arrives; waits for one that ends the wait.
class ConnectionObserver : public marl::quenlo::QuenloEventObserver {
 public:
  void onUpgradeInfoChanged(const marl::quenlo::UpgradeInfo&) override {}
  void onDeviceAdd() override {}
  void onDeviceRemove() override {}
  void onConnectionInfoChanged(const marl::quenlo::ConnectionInfo& info) override {
    std::lock_guard lock(mutex);
    std::printf("ConnectionInfo %d %d\n", info.connectionState, info.bizCode);
    std::fflush(stdout);
    if (info.connectionState != 2) settled = true;
    changed.notify_all();
  }
  bool WaitSettled(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return settled; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool settled = false;
};

int Connect(char** argv) {
  if (const char* oem = std::getenv("COMPANION_STUB_OEM_FOLDER"); oem && *oem) marl::profile::SetOemFactoryPath(oem);
  if (const int failed = StartFramework(argv[2])) return failed;
  auto observer = std::make_shared<ConnectionObserver>();
  marl::quenlo::AddQuenloEventObserver(observer);
  std::promise<int> answered;
  marl::quenlo::ConnectToDpxDevice([&](int code, const std::string&) { answered.set_value(code); });
  auto future = answered.get_future();
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return 4;
  std::printf("ConnectToDpxDevice %d\n", future.get());
  std::fflush(stdout);
  observer->WaitSettled(std::chrono::milliseconds(std::atoi(argv[3])));
  std::promise<int> gone;
  marl::quenlo::DisconnectFromDpxDevice([&](int code, const std::string&) { gone.set_value(code); });
  gone.get_future().wait_for(std::chrono::seconds(10));
  marl::entry2::Entry2::Stop();
  marl::entry2::Entry2::Destroy();
  return 0;
}

class CountingObserver : public marl::quenlo::QuenloEventObserver {
 public:
  void onUpgradeInfoChanged(const marl::quenlo::UpgradeInfo&) override {}
  void onDeviceAdd() override {
    std::lock_guard lock(mutex);
    ++added;
    changed.notify_all();
  }
  void onDeviceRemove() override {}
  void onConnectionInfoChanged(const marl::quenlo::ConnectionInfo&) override {}
  // Waits at most `limit` for an announcement; the count so far.
  int WaitAdded(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, limit, [&] { return added > 0; });
    return added;
  }
  std::mutex mutex;
  std::condition_variable changed;
  int added = 0;
};

int VolumeStart(char** argv) {
  if (const int failed = StartFramework(argv[2])) return failed;
  auto observer = std::make_shared<CountingObserver>();
  marl::quenlo::AddQuenloEventObserver(observer);
  if (marl::quenlo::StartDpxDeviceDetectTask().code != 900200) return 4;
  std::printf("onDeviceAdd %d\n", observer->WaitAdded(std::chrono::milliseconds(std::atoi(argv[3]))));
  std::promise<std::pair<int, std::string>> answered;
  marl::quenlo::StartLauncher(marl::quenlo::no_param,
                              [&](int code, const std::string& message) { answered.set_value({code, message}); });
  auto future = answered.get_future();
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return 5;
  const auto [code, message] = future.get();
  std::printf("StartLauncher %d %s\n", code, message.c_str());
  marl::quenlo::StopDpxDeviceDetectTask();
  marl::entry2::Entry2::Stop();
  marl::entry2::Entry2::Destroy();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--drive") return Drive(argc, argv);
  if (argc == 4 && std::string(argv[1]) == "--volume-start") return VolumeStart(argv);
  if (argc == 4 && std::string(argv[1]) == "--connect") return Connect(argv);
  return Record(argc, argv);
}
