/*
 * Runs the upgrade module's life cycle and decides when the next update check is armed. OnStart
 * reads the profile settings, connects the device-management, talk and profile signals as weak
 * callbacks on the logic executor, and gives the check timer its task. Resuming, registering and a
 * changed interval then lead to StartCheckUpdateTimer, which ignores a request while the timer is
 * armed, so code that needs a new delay calls StopCheckUpdateTimer first. OnStop takes the timer,
 * the connections, the IPC server and a running download task down again.
 */
#include "upgrade_impl.h"
#include "listed_app_mode.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "download_task.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/json/json_helper.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/profile/profile_manager.h"
#include "marl/base/threading/bind_weak.h"
#include "marl/base/threading/fiber.h"
#include "upgrade_ipc.h"
#include "upgrade_keys.h"

namespace marl::compact::upgrade {

namespace {
using marl::base::exception::MarlAnswerException;
using marl::base::exception::MarlException;
using marl::base::threading::BindWeak;
using marl::base::threading::Fiber;

constexpr int kAlreadyLatest = 902058;
}  // namespace

std::atomic<int> UpgradeImpl::s_minimumCheckInterval{60};

// The device-management module may still be null after this lookup; OnStart looks it up once more.
// The timer's zero durations are placeholders, since StartCheckUpdateTimer sets the delay before
// each start.
UpgradeImpl::UpgradeImpl()
    : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.compact.upgrade")),
      m_devman(marl::base::module::ModuleManager::GetInstance()->TryGet<marl::devman::Devman>(true).lock()),
      m_checkTimer(std::make_unique<marl::base::threading::SteadyTimer>(
          Fiber::GetLogicExecutor(), std::chrono::nanoseconds(0), std::chrono::nanoseconds(0),
          "Upgrade.checkUpdateTimer")) {}

// Defined here and not in the header, where UpgradeIpcServer is only forward-declared: the
// unique_ptr needs the complete type to delete it.
UpgradeImpl::~UpgradeImpl() = default;

void UpgradeImpl::OnStart() {
  marl::base::profile::ProfileGet(kUpgradeEnableKey, upgradeEnable);
  // With upgrades disabled nothing below is connected and the timer gets no task. EnableUpgrade
  // only changes the flag later; it does not repeat this setup.
  if (!upgradeEnable) return;
  marl::base::profile::ProfileGet(kRegisterEnableKey, registerEnable);
  if (IsListedAppMode()) {
    m_ipcServer = std::make_unique<marl::upgrade::UpgradeIpcServer>(
        weak_from_this(),
        marl::base::module::ModuleManager::GetInstance()->TryGet<marl::app_communication::AppHelper>(true).lock());
  }
  int promptMode = 0;
  marl::base::profile::ProfileGet(kPromptModeKey, promptMode);
  // DownloadPackage returns without fetching anything while this flag is false, so another prompt
  // mode leaves it at its default and no package is downloaded.
  if (promptMode == 0) shouldDownload = true;
  std::string frequency;
  marl::base::profile::ProfileGet(kPromptFrequencyKey, frequency);
  if (frequency == "EVERY") marl::base::profile::ProfileSet(kNoticeTimestampKey, 0);

  // The callbacks hold the module weakly, so neither a connection nor the timer task keeps it
  // alive.
  std::weak_ptr<UpgradeImpl> weak = weak_from_this();
  auto logic = Fiber::GetLogicExecutor();
  // Modules of one library are made in registration order: the
  // device-management module may come after this one.
  if (!m_devman) m_devman = marl::base::module::ModuleManager::GetInstance()->TryGet<marl::devman::Devman>(true).lock();
  if (m_devman) {
    m_connections.push_back(m_devman->GetSignals().onRegisterStateChanged.Connect(
        BindWeak(weak, [](const std::shared_ptr<UpgradeImpl>& self,
                          marl::devman::RegisterState state) { self->OnRegisterStateChanged(state); }),
        logic, "Upgrade.onRegisterStateChanged"));
    m_connections.push_back(m_devman->GetSignals().onPushPackageInfo.Connect(
        BindWeak(weak, [](const std::shared_ptr<UpgradeImpl>& self,
                          const marl::devman::PushPackageInfo& push) { self->OnPushPackageInfo(push); }),
        logic, "Upgrade.onPushPackageInfo"));
  } else {
    m_logger->Warn("devman module not found, checks wait for registration");
  }
  m_connections.push_back(m_signals.onTalkStartEvent.Connect(
      BindWeak(weak, [](const std::shared_ptr<UpgradeImpl>& self, int id) { self->OnTalkStartEvent(id); }), logic,
      "Upgrade.onTalkStartEvent"));
  m_connections.push_back(m_signals.onTalkStopEvent.Connect(
      BindWeak(weak, [](const std::shared_ptr<UpgradeImpl>& self, int id) { self->OnTalkStopEvent(id); }), logic,
      "Upgrade.onTalkStopEvent"));
  m_connections.push_back(m_signals.onTalkReplaceEvent.Connect(
      BindWeak(weak, [](const std::shared_ptr<UpgradeImpl>& self, int from,
                        int to) { self->OnTalkReplaceEvent(from, to); }),
      logic, "Upgrade.onTalkReplaceEvent"));
  if (auto profile = marl::base::profile::ProfileManager::GetService()) {
    m_connections.push_back(profile->onProfileChanged.Connect(
        BindWeak(weak, [](const std::shared_ptr<UpgradeImpl>& self, const std::string&,
                          const std::string& key) { self->OnProfileChanged(key); }),
        logic, "Upgrade.onProfileChanged"));
  }

  LoadUpdateInterval();
  m_checkTimer->SetTask(marl::base::threading::SimpleTask(
      [weak] {
        if (auto self = weak.lock()) self->DoCheckUpdate();
      },
      "Upgrade.checkUpdateTask"));
  if (!registerEnable) {
    // LoadUpdateInterval has just armed the timer with the full interval, for example 1800 s.
    // Without this stop the 5 s request would be ignored and the first check would come only after
    // that interval.
    StopCheckUpdateTimer();
    StartCheckUpdateTimer(5);
  }
  Init();
}

void UpgradeImpl::OnResume() {
  // In listed app mode neither resume nor pause touches the timer, so its schedule runs on through
  // both.
  if (!IsListedAppMode()) StartCheckUpdateTimer(0);
}

void UpgradeImpl::OnPause() {
  if (!IsListedAppMode()) StopCheckUpdateTimer();
}

void UpgradeImpl::OnStop() {
  StopCheckUpdateTimer();
  for (auto& connection : m_connections) connection.Disconnect();
  m_connections.clear();
  m_ipcServer.reset();
  // DownloadPackage sets this task only for packages without a file name; named ones go through
  // Devman().DownloadFile and are not stopped here.
  if (m_downloadTask) m_downloadTask->Stop();
}

void UpgradeImpl::SetMode(UpgradeMode value) {
  m_logger->Info("set internal upgrade mode {}", static_cast<int>(value));
  mode = value;
}

PackageInfo UpgradeImpl::GetCurrentLatestVersion() {
  // An empty clientVersion stands for "no newer package", which callers receive as an exception
  // with code 902058, not as an empty record.
  if (latestPackage.clientVersion.empty()) throw MarlAnswerException("already in latest version.", kAlreadyLatest);
  return latestPackage;
}

VersionUpdateInfo UpgradeImpl::GetLastVersionUpdateInfo() {
  if (lastVersionUpdateInfo.upgradeVersion.empty()) {
    throw MarlAnswerException("already in latest version.", kAlreadyLatest);
  }
  return lastVersionUpdateInfo;
}

void UpgradeImpl::EnableUpgrade(bool enable) {
  m_logger->Info("EnableUpgrade {}", enable);
  upgradeEnable = enable;
}

void UpgradeImpl::SetPairMode(PairMode value) {
  m_logger->Info("SetPairMode {}", static_cast<int>(value));
  pairMode = value;
}

std::string UpgradeImpl::FailureStatusText(FailureReason reason) {
  return marl::serialize::ToJsonString(
      nlohmann::json{{"status", "fail"}, {"reason", marl::upgrade::FailureReasonName(reason)}});
}

// Throws 902001 while there is no device-management module. RefusePackage and FailAgain catch a
// failed report, so that their own exception still reaches the caller.
void UpgradeImpl::ReportUpgradeFailure(const std::string& sessionId, FailureReason reason) {
  Devman().ReportUpgradeFailure(sessionId, FailureStatusText(reason));
}

marl::devman::Devman& UpgradeImpl::Devman() {
  if (!m_devman) throw MarlException("module not init", 902001);
  return *m_devman;
}

// Takes effect at the next LoadUpdateInterval; a timer already armed keeps its delay.
void UpgradeImpl::SetMinimumCheckIntervalForTesting(int seconds) { s_minimumCheckInterval = seconds; }

void UpgradeImpl::StartCheckUpdateTimer(int seconds) {
  if (!CanCheckUpdate(seconds)) return;
  // The request is dropped, not queued: OnRegisterStateChanged arms the timer once registration
  // succeeds.
  if (registerEnable &&
      (!m_devman || m_devman->GetRegisterState() != marl::devman::RegisterStateRegistered)) {
    return;
  }
  if (checking) return;
  // An armed timer keeps its first delay, even when the new one is shorter.
  if (m_checkTimer->Started()) return;
  m_logger->Info("StartCheckUpdateTimer: {}s", seconds);
  m_checkTimer->SetDelay(std::chrono::seconds(seconds));
  m_checkTimer->Start();
}

void UpgradeImpl::StopCheckUpdateTimer() {
  if (!m_checkTimer) return;
  m_logger->Info("StopCheckUpdateTimer");
  m_checkTimer->Stop();
}

void UpgradeImpl::LoadUpdateInterval() {
  const bool read = marl::base::profile::ProfileGet(kCheckIntervalKey, checkUpdateInterval);
  // An interval of 0 (or any few seconds) would turn the checks into a loop
  // of server requests that never pauses.
  const int minimum = s_minimumCheckInterval;
  // With the minimum at 60, a configured 10 becomes 60 while 1800 stays as it is. Only the member
  // is raised; the profile keeps its value.
  if (checkUpdateInterval < minimum) {
    m_logger->Warn("upgrade check interval {} below {} s, using {}", checkUpdateInterval, minimum, minimum);
    checkUpdateInterval = minimum;
  }
  m_logger->Info("LoadUpdateInterval {} set checkUpdateInterval to {}", read, checkUpdateInterval);
  StopCheckUpdateTimer();
  StartCheckUpdateTimer(checkUpdateInterval);
}

void UpgradeImpl::OnProfileChanged(const std::string& key) {
  if (key == kCheckIntervalKey) LoadUpdateInterval();
}

void UpgradeImpl::OnRegisterStateChanged(marl::devman::RegisterState state) {
  if (state == marl::devman::RegisterStateRegistered) {
    m_logger->Info("devman registered");
    StopCheckUpdateTimer();
    // A delay of 0 makes the first check follow registration at once; the stop before it clears a
    // longer wait that would otherwise win.
    StartCheckUpdateTimer(0);
  } else {
    m_logger->Info("devman unregestered");
    StopCheckUpdateTimer();
  }
}

// The qualified name picks the namespace's free function; unqualified, the call would find this
// member and recurse.
bool UpgradeImpl::IsListedAppMode() const { return upgrade::IsListedAppMode(); }

}  // namespace marl::compact::upgrade
