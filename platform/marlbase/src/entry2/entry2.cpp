#include "marl/entry2/entry2.h"

#include <memory>
#include <mutex>
#include <vector>

#include "../threading/global_executors.h"
#include "marl/base/exception/handle_exception_info.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/algorithm/uuid.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fiber.h"

namespace marl::entry2 {

namespace {

constexpr const char* kTag = "marl.entry2";

struct State {
  std::mutex mutex;
  std::string productVersion;
  std::string productName;
  int productType = 0;
  bool startRequested = false;
  std::vector<std::shared_ptr<base::module::Module>> started;  // OnStart done, in order
};

State& GetState() {
  static auto* state = new State;  // never destroyed: used at exit
  return *state;
}

}  // namespace

void Entry2::SetAppWorkPath(const std::string& path) { base::filesystem::SetAppWorkPath(path); }

void Entry2::SetAppAssetsPath(const std::string& path) { base::filesystem::SetAppAssetsPath(path); }

void Entry2::SetProductVersion(const std::string& version) {
  std::lock_guard<std::mutex> lock(GetState().mutex);
  GetState().productVersion = version;
}

void Entry2::SetProductName(const std::string& name) {
  std::lock_guard<std::mutex> lock(GetState().mutex);
  GetState().productName = name;
}

void Entry2::SetProductType(int type) {
  std::lock_guard<std::mutex> lock(GetState().mutex);
  GetState().productType = type;
}

int Entry2::GetProductType() {
  std::lock_guard<std::mutex> lock(GetState().mutex);
  return GetState().productType;
}

std::string Entry2::GetProductName() {
  std::lock_guard<std::mutex> lock(GetState().mutex);
  return GetState().productName;
}

std::string Entry2::GetProductVersion() {
  std::lock_guard<std::mutex> lock(GetState().mutex);
  return GetState().productVersion;
}

std::string Entry2::GetUserAgent() {
  std::lock_guard<std::mutex> lock(GetState().mutex);
  const auto& state = GetState();
  return (state.productName.empty() ? std::string("Beamora") : state.productName) + "/" +
         (state.productVersion.empty() ? std::string("0") : state.productVersion) + " (Linux)";
}

std::string Entry2::GetClientId() {
  // Read once per profile folder: every HTTP request of the process asks.
  static std::mutex mutex;
  static std::string folder;
  static std::string id;
  std::lock_guard<std::mutex> lock(mutex);
  const std::string current = base::profile::GetProfileFolder();
  if (!id.empty() && folder == current) return id;
  folder = current;
  id.clear();
  if (base::profile::ProfileGet("global.client_id", id) && !id.empty()) return id;
  id = base::algorithm::CreateUuid();
  base::profile::ProfileSet("global.client_id", id);
  return id;
}

void Entry2::Create() {
  base::threading::detail::CreateGlobalExecutors();
  const std::string logFolder = base::filesystem::GetAppWorkPath().Append("log").GetUtf8String();
  if (!base::log::LogManager::SetLogDirectory(logFolder)) {
    base::log::LogManager::GetCommonLogger(kTag)->Warn("Entry2 cannot open the log folder:[{}]", logFolder);
  }
  base::log::LogManager::GetCommonLogger(kTag)->Info("Entry2 created");
}

void Entry2::Start(const std::string& appType, std::function<void(int, const std::string&)> answer) {
  auto& state = GetState();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.startRequested) {
      if (answer) answer(base::result::kBadRequest, base::result::kBadRequestText);
      return;
    }
    state.startRequested = true;
  }
  base::threading::detail::CreateGlobalExecutors();
  auto run = [appType, answer] {
    int code = base::result::kSuccess;
    std::string message = base::result::kSuccessText;
    try {
      auto* manager = base::module::ModuleManager::GetInstance();
      auto modules = manager->CreateModules(appType);
      auto logger = base::log::LogManager::GetCommonLogger(kTag);
      for (auto& module : modules) {
        module->OnStart();
        logger->Info("module started: {}", manager->InterfaceName(module));
        std::lock_guard<std::mutex> lock(GetState().mutex);
        GetState().started.push_back(module);
      }
    } catch (...) {
      auto info = base::exception::detail::HandleExceptionInfo(std::current_exception(), "Entry2::Start", kTag);
      code = info.Code();
      message = info.what();
    }
    base::log::LogManager::GetCommonLogger(kTag)->Info("Entry2 start app type:[{}] code:{}", appType, code);
    if (answer) answer(code, message);
  };
  auto dropped = [answer] {
    if (answer) answer(base::result::kUnfinishedTask, base::result::kUnfinishedTaskText);
  };
  base::threading::Fiber::GetLogicExecutor()->Post(run, "Entry2.Start", dropped);
}

void Entry2::Stop() {
  auto& state = GetState();
  std::vector<std::shared_ptr<base::module::Module>> started;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    started.swap(state.started);
  }
  if (started.empty()) return;
  auto stopAll = [&started] {
    auto* manager = base::module::ModuleManager::GetInstance();
    auto logger = base::log::LogManager::GetCommonLogger(kTag);
    for (auto it = started.rbegin(); it != started.rend(); ++it) {
      try {
        (*it)->OnStop();
      } catch (...) {
        base::exception::detail::HandleExceptionInfo(std::current_exception(), "Entry2::Stop", kTag);
      }
      logger->Info("module stopped: {}", manager->InterfaceName(*it));
    }
  };
  try {
    base::threading::Fiber::Sync(stopAll, base::threading::Fiber::GetLogicExecutor(), "Entry2.Stop");
  } catch (...) {
    // The logic executor is gone: stop on this thread rather than not at all.
    base::exception::detail::HandleExceptionInfo(std::current_exception(), "Entry2::Stop", kTag);
    stopAll();
  }
  base::log::LogManager::GetCommonLogger(kTag)->Info("Entry2 stopped");
}

void Entry2::Destroy() {
  base::threading::detail::DestroyGlobalExecutors();
  {
    std::lock_guard<std::mutex> lock(GetState().mutex);
    GetState().started.clear();
    GetState().startRequested = false;
  }
  base::module::ModuleManager::GetInstance()->Clear();
  base::log::LogManager::GetCommonLogger(kTag)->Info("Entry2 destroyed");
}

}  // namespace marl::entry2
