// A stand-in for the pod's companion program. Two faces:
// - "companion_stub --drive SUPPORT_PATH [ARG...]": loads libmarldpxdevice as
//   the companion program does, starts the framework, sets the
//   application-support path and asks the launcher to start the PC client
//   with ARG...; prints "StartPcClient2 <code>" and exits 0 when it answered.
// - "companion_stub --volume-start SUPPORT_PATH WAIT_MS": runs the daemon's
//   detect task, waits WAIT_MS for a pod volume to be announced, then asks
//   for the start from the pod's volume; prints "onDeviceAdd <count>" and
//   "StartLauncher <code> <message>".
// - "companion_stub --connect SUPPORT_PATH WAIT_MS [rom|pc]": connects to the
//   pod, prints "ConnectToDpxDevice <code>" and each "ConnectionInfo <state>
//   <code>" until a state other than 2 arrives or WAIT_MS passed; with "rom"
//   then asks whether the firmware needs an upgrade and, when it does,
//   accepts it; with "pc" asks the same of the PC client, upgrades it and
//   starts it with the argument "upgraded". Prints "<operation> <code>
//   [<value>]" for each answer and "UpgradeInfo <type> <state> <code>" for
//   each upgrade record, waits (at most 60 s) for the task's last record,
//   then disconnects.
//   COMPANION_STUB_OEM_FOLDER, when set, names the OEM profile layer (the
//   test's trust) before the framework starts; COMPANION_STUB_TRUSTED_KEY a
//   PEM file whose package key is trusted for this run.
// - any other command line (the program the launcher starts): when
//   COMPANION_STUB_RECORD names a file, writes its arguments there, one a line
//   after a count line, and its own program path to that file + ".exe",
//   then exits 0.

#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <mutex>
#include <utility>
#include <vector>

#include <unistd.h>

#include "marl/base/profile/profile.h"
#include "marl/base/security/package_verifier.h"
#include "marl/entry2/entry2.h"
#include "marl/quenlo/quenlo_api.h"

namespace {

std::mutex g_printMutex;

void Print(const std::string& line) {
  std::lock_guard lock(g_printMutex);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int Record(int argc, char** argv) {
  const char* file = std::getenv("COMPANION_STUB_RECORD");
  if (!file || !*file) return 0;
  {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::ofstream(std::string(file) + ".exe", std::ios::trunc) << std::string(self, n > 0 ? static_cast<size_t>(n) : 0);
  }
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

// Prints each connection change and upgrade record as it arrives; waits for
// the one that ends a wait.
class ConnectionObserver : public marl::quenlo::QuenloEventObserver {
 public:
  void onUpgradeInfoChanged(const marl::quenlo::UpgradeInfo& info) override {
    std::lock_guard lock(mutex);
    Print("UpgradeInfo " + std::to_string(info.upgradeType) + " " + std::to_string(info.upgradeState) + " " +
          std::to_string(info.code));
    if (info.upgradeState == 3 || info.upgradeState == 4) ended.push_back(info.upgradeType);
    changed.notify_all();
  }
  void onDeviceAdd() override {}
  void onDeviceRemove() override {}
  void onConnectionInfoChanged(const marl::quenlo::ConnectionInfo& info) override {
    std::lock_guard lock(mutex);
    Print("ConnectionInfo " + std::to_string(info.connectionState) + " " + std::to_string(info.bizCode));
    if (info.connectionState != 2) settled = true;
    changed.notify_all();
  }
  bool WaitSettled(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return settled; });
  }
  bool WaitEnded(int type, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] {
      for (int t : ended) {
        if (t == type) return true;
      }
      return false;
    });
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool settled = false;
  std::vector<int> ended;  // types whose task reported its last record
};

// Calls `start` with a callback and prints "<name> <code>"; the code, or -1
// when no answer came within 10 s.
int Answered(const char* name, const std::function<void(const marl::quenlo::ResultCallback&)>& start) {
  auto answered = std::make_shared<std::promise<int>>();
  start([answered](int code, const std::string&) { answered->set_value(code); });
  auto future = answered->get_future();
  const int code = future.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? future.get() : -1;
  Print(std::string(name) + " " + std::to_string(code));
  return code;
}

// "<name> <code> <value>"; the value, false without an answer.
bool AnsweredBool(const char* name,
                  const std::function<void(const marl::quenlo::ValueCallback<bool>&)>& start) {
  auto answered = std::make_shared<std::promise<std::pair<int, bool>>>();
  start([answered](int code, const std::string&, bool value) { answered->set_value({code, value}); });
  auto future = answered->get_future();
  const auto [code, value] = future.wait_for(std::chrono::seconds(10)) == std::future_status::ready
                                 ? future.get()
                                 : std::pair<int, bool>{-1, false};
  Print(std::string(name) + " " + std::to_string(code) + " " + (value ? "1" : "0"));
  return code == 900200 && value;
}

// The upgrade step of "--connect … rom|pc"; false for an unknown step.
bool UpgradeStep(const std::string& step, ConnectionObserver& observer) {
  constexpr auto kTaskLimit = std::chrono::seconds(60);
  if (step == "rom") {
    if (!AnsweredBool("IsDpxDeviceRomUpgradeNeeded", marl::quenlo::IsDpxDeviceRomUpgradeNeeded)) return true;
    if (Answered("UpgradeDpxDeviceRom", [](const auto& cb) { marl::quenlo::UpgradeDpxDeviceRom(true, cb); }) ==
        900200) {
      observer.WaitEnded(2, kTaskLimit);
    }
    return true;
  }
  if (step == "pc") {
    if (!AnsweredBool("IsPcClientUpgradeNeeded", marl::quenlo::IsPcClientUpgradeNeeded)) return true;
    if (Answered("UpgradePcClient", marl::quenlo::UpgradePcClient) == 900200) observer.WaitEnded(1, kTaskLimit);
    Answered("StartPcClient2", [](const auto& cb) { marl::quenlo::StartPcClient2({"upgraded"}, cb); });
    return true;
  }
  return false;
}

int Connect(int argc, char** argv) {
  if (const char* oem = std::getenv("COMPANION_STUB_OEM_FOLDER"); oem && *oem) marl::profile::SetOemFactoryPath(oem);
  if (const char* key = std::getenv("COMPANION_STUB_TRUSTED_KEY"); key && *key) {
    std::ifstream in(key);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!marl::base::security::PackageVerifier::AddTrustedKeyForTesting(pem)) return 6;
  }
  if (const int failed = StartFramework(argv[2])) return failed;
  auto observer = std::make_shared<ConnectionObserver>();
  marl::quenlo::AddQuenloEventObserver(observer);
  std::promise<int> answered;
  marl::quenlo::ConnectToDpxDevice([&](int code, const std::string&) { answered.set_value(code); });
  auto future = answered.get_future();
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return 4;
  Print("ConnectToDpxDevice " + std::to_string(future.get()));
  observer->WaitSettled(std::chrono::milliseconds(std::atoi(argv[3])));
  const bool known = argc < 5 || UpgradeStep(argv[4], *observer);
  std::promise<int> gone;
  marl::quenlo::DisconnectFromDpxDevice([&](int code, const std::string&) { gone.set_value(code); });
  gone.get_future().wait_for(std::chrono::seconds(10));
  marl::entry2::Entry2::Stop();
  marl::entry2::Entry2::Destroy();
  return known ? 0 : 7;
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
  if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--connect") return Connect(argc, argv);
  return Record(argc, argv);
}
