/*
 * Carries out the BYOD operations by handing each to the session manager or the driver, and
 * repeats their events on the module's own signals. Start creates the manager, looks up the driver
 * and connects both, so it has to come before the operations can do more than answer defaults. A
 * missing manager is logged as a warning, while a missing driver is answered without one. The
 * signals object lives as long as the module, so observers stay attached across Stop and a new
 * Start.
 */
#include "marl/byod/core/byod_impl.h"

#include <exception>

#include "marl/base/module/component_module.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/bind_weak.h"
#include "marl/base/threading/fiber.h"
#include "marl/byod/session_manage/session_manage.h"

namespace marl::byod {

namespace {

using base::threading::BindWeak;
using base::threading::Fiber;

// Operations whose warning carries no name of their own.
constexpr const char* kUnnamed = "";

}  // namespace

// The signals are made here and not in Start because GetSignals dereferences them without a test.
ByodImpl::ByodImpl()
    : m_logger(base::log::LogManager::GetCommonLogger("marl.byod")), m_signals(std::make_shared<ByodSignals>()) {}

// Resetting a handle drops only this module's share: a caller still holding a copy of the manager
// or driver keeps that object alive until its call ends.
ByodImpl::~ByodImpl() {
  m_driver.reset();
  m_manage.reset();
  m_connections.clear();
}

void ByodImpl::OnStart() { m_logger->Info("module OnStart"); }

std::shared_ptr<SessionManage> ByodImpl::Manage(const char* operation) const {
  auto manage = m_manage;
  if (!manage) m_logger->Warn("{}: manager is null!", operation);
  return manage;
}

void ByodImpl::Start() {
  m_logger->Info("Start");
  if (m_started) {
    m_logger->Warn("Start refused: already started");
    return;
  }
  // A start after Stop begins from a clean slate: no connection doubled.
  m_connections.clear();
  // The driver is optional. A failed lookup leaves m_driver at its former value: empty on a first
  // start, the earlier driver on a restart. When it is empty, the three driver connections below
  // are skipped.
  try {
    m_driver = base::module::ModuleManager::GetInstance()->Get<Driver>(true);
  } catch (const std::exception&) {
  }
  // The handlers hold the module weakly. A shared handle would close a circle, since the module
  // owns the manager whose signals hold these handlers, and the module would never be destroyed.
  std::weak_ptr<ByodImpl> weak = weak_from_this();
  // A restart replaces the manager that Stop left in place, so no session state carries over. The
  // old connections were cleared above, before their manager goes.
  m_manage = std::make_shared<SessionManage>();
  m_manage->Init();

  auto logic = Fiber::GetLogicExecutor();
  auto& manage = *m_manage;
  auto signals = [](const std::shared_ptr<ByodImpl>& self) -> ByodSignals& { return self->GetSignals(); };
  // The listen state is not passed on: the handler is empty, yet the connection counts among the
  // ten that ConnectionCount reports.
  m_connections.emplace_back(
      manage.onListenState.Connect(BindWeak(weak, [](const auto&, int) {}), logic, "byod.onListenState"));
  m_connections.emplace_back(manage.onByodAvailable.Connect(
      BindWeak(weak, [signals](const auto& self, bool open) { signals(self).onByodAvailable(open); }), logic,
      "byod.onByodAvailable"));
  // One manager event feeds two signals, first the plain state and then the state with its error.
  // An observer of both gets two calls for one change.
  m_connections.emplace_back(manage.onByodState.Connect(
      BindWeak(weak,
               [signals](const auto& self, ByodState state, ByodErrorState error) {
                 signals(self).onByodState(state);
                 signals(self).onByodStateEx(state, error);
               }),
      logic, "byod.onByodState"));
  m_connections.emplace_back(manage.onByodConnectState.Connect(
      BindWeak(weak, [signals](const auto& self, ConnectServerState state,
                               int id) { signals(self).onByodConnectState(state, id); }),
      logic, "byod.onByodGadGetConnectState"));
  m_connections.emplace_back(manage.onByodStatusInfoChanged.Connect(
      BindWeak(weak,
               [signals](const auto& self, const ByodStatusInfo& status) {
                 signals(self).onByodStatusInfoChanged(status);
               }),
      logic, "SessionManage.onByodStatusInfoChanged"));
  m_connections.emplace_back(manage.onAudioTalkIdChanged.Connect(
      BindWeak(weak, [signals](const auto& self, int talkId) { signals(self).onAudioTalkIdChanged(talkId); }), logic,
      "SessionManage.onAudioTalkIdChanged"));
  if (m_driver) {
    m_connections.emplace_back(m_driver->onDriverInstallState.Connect(
        BindWeak(weak, [signals](const auto& self, DriverInstallState state,
                                 bool ok) { signals(self).onDriverInstallState(state, ok); }),
        logic, "Driver.onDriverInstallState"));
    m_connections.emplace_back(m_driver->onAudioDriverInstallState.Connect(
        BindWeak(weak, [signals](const auto& self, DriverInstallState state,
                                 bool ok) { signals(self).onAudioDriverInstallState(state, ok); }),
        logic, "Driver.onAudioDriverInstallState"));
  }
  m_connections.emplace_back(manage.onByodAvailableState.Connect(
      BindWeak(weak,
               [signals](const auto& self, ByodAvailableState state) { signals(self).onByodAvailableState(state); }),
      logic, "SessionManage.onByodAvailableState"));
  if (m_driver) {
    m_connections.emplace_back(m_driver->onDriverNeedReboot.Connect(
        BindWeak(weak, [signals](const auto& self) { signals(self).onDriverNeedReboot(); }), logic,
        "Driver.onDriverNeedReboot"));
  }
  // Set last, so that an exception from Init or a Connect leaves the module not started. Start can
  // then be called again and first clears whatever was already connected.
  m_started = true;
}

// Clearing the flag is what lets Start run again. Until then operations still reach the stopped
// manager, because m_manage is not reset.
void ByodImpl::Stop() {
  if (m_manage) m_manage->Stop();
  m_started = false;
}

void ByodImpl::InitByod(const ByodParam& param) {
  if (auto manage = Manage("InitByod")) manage->InitByod(param);
}

// Ends in the manager's ReleaseServer, just as the ReleaseServer operation does; only the name in
// the warning differs.
void ByodImpl::UnInitByod() {
  if (auto manage = Manage("UnInitByod")) manage->ReleaseServer();
}

// The list is empty with or without a manager; Manage is called for its warning alone.
std::vector<ByodHostCapability> ByodImpl::GetByodHostCapability() {
  Manage(kUnnamed);
  return {};
}

// The && ends the call at false when there is no manager, after a warning whose operation name is
// kUnnamed. The other queries follow the same pattern with their own defaults, such as ChannelNone
// or a talk id of 0.
bool ByodImpl::GetByodAvailable() {
  auto manage = Manage(kUnnamed);
  return manage && manage->GetByodAvailable();
}

void ByodImpl::StartByod(const std::string& hostIp) {
  if (auto manage = Manage("StartByod")) manage->StartByod(hostIp);
}

void ByodImpl::StopByod() {
  if (auto manage = Manage("StopByod")) manage->StopByod();
}

ByodChannelType ByodImpl::GetByodType() {
  auto manage = Manage(kUnnamed);
  return manage ? manage->GetByodType() : ChannelNone;
}

void ByodImpl::SetByodHandle(long long handle, ByodChannelType type, const HostInfo& host) {
  m_logger->Info("SetByodHandle handle:{} type:{}", handle, static_cast<int>(type));
  if (auto manage = Manage("SetByodHandle")) manage->SetByodHandle(handle, type, host);
}

ByodCapability ByodImpl::GetByodCapability() {
  auto manage = Manage(kUnnamed);
  return manage ? manage->GetByodCapability() : ByodCapability{};
}

void ByodImpl::ControlByod(const std::string& hostIp, const ByodStatusInfo& status) {
  if (auto manage = Manage("ControlByod")) manage->ControlByod(hostIp, status);
}

ByodState ByodImpl::GetByodState() {
  auto manage = Manage(kUnnamed);
  return manage ? manage->GetByodState() : ByodStateNone;
}

// False means either that there is no manager or that the manager answered false; only the warning
// in the log tells them apart.
bool ByodImpl::CreateServer(const NetInfo& info) {
  auto manage = Manage(kUnnamed);
  return manage && manage->CreateServer(info);
}

void ByodImpl::ReleaseServer() {
  if (auto manage = Manage("ReleaseServer")) manage->ReleaseServer();
}

void ByodImpl::SetShareAudioEnable(bool enable) {
  if (auto manage = Manage("SetShareAudioEnable")) manage->SetShareAudioEnable(enable);
}

int ByodImpl::GetAudioTalkId() {
  auto manage = Manage(kUnnamed);
  return manage ? manage->GetAudioTalkId() : 0;
}

bool ByodImpl::ConnectByodServer(const ChannelInfo& info) {
  m_logger->Info("ConnnectByodServer");
  auto manage = Manage(kUnnamed);
  return manage && manage->ConnectByodServer(info);
}

bool ByodImpl::DisconnectByodServer() {
  m_logger->Info("DisconnnectByodServer");
  auto manage = Manage(kUnnamed);
  return manage && manage->DisconnectByodServer();
}

void ByodImpl::SetHardAudioEnable(bool enable) {
  if (auto manage = Manage("SetHardAudioEnable")) manage->SetHardAudioEnable(enable);
}

bool ByodImpl::GetHardAudioEnable() {
  m_logger->Info("GetHardAudioEnable");
  auto manage = Manage(kUnnamed);
  return manage && manage->GetHardAudioEnable();
}

ByodAvailableState ByodImpl::GetByodAvailableState() {
  auto manage = Manage(kUnnamed);
  return manage ? manage->GetByodAvailableState() : AvailableUnknown;
}

void ByodImpl::SetHostByodMode(bool enable) {
  if (auto manage = Manage("SetHostByodMode")) manage->SetHostByodMode(enable);
}

void ByodImpl::SetByodConnectingHandle(long long handle, ByodChannelType type) {
  if (auto manage = Manage("SetByodConnectingHandle")) manage->SetByodConnectingHandle(handle, type);
}

// Without a driver the answer is true, as it is for the support queries, the audio driver query
// and the two debug switches. SetAudioDevice and HasCameraPermissions answer false instead, so
// check the default before reusing this pattern.
bool ByodImpl::GetDriverInstalled() {
  auto driver = m_driver;
  return driver ? driver->GetDriverInstalled() : true;
}

void ByodImpl::StartInstallDriver() {
  m_logger->Info("StartInstallDriver Start");
  auto driver = m_driver;
  // Returns before the state is touched: without a driver nothing is signalled and GetInstallState
  // keeps its value.
  if (!driver) return;
  m_logger->Info("StartInstallDriver m_driver exits");
  // The state is recorded before the signal, so an observer that calls GetInstallState in response
  // already reads Installing. Both precede the driver call, so events raised by this install
  // follow the announcement.
  m_installState = Installing;
  m_signals->onDriverInstallState(Installing, true);
  driver->StartInstallDriver();
}

// One field serves the driver and the audio driver, so Installing does not tell which of the two
// installs was begun.
DriverInstallState ByodImpl::GetInstallState() {
  m_logger->Info("GetInstallState {}", static_cast<int>(m_installState));
  return m_installState;
}

void ByodImpl::InitDriver() {
  m_logger->Info("InitDriver");
  auto driver = m_driver;
  if (!driver) return;
  m_logger->Info(" m_driver InitDriver()");
  driver->InitDriver();
}

void ByodImpl::UnInitDriver() {
  m_logger->Info("UnInitDriver");
  auto driver = m_driver;
  if (!driver) return;
  m_logger->Info(" m_driver UnInitDriver()");
  driver->UnInitDriver();
}

bool ByodImpl::IsSupportByod() {
  m_logger->Info("IsSupportByod");
  auto driver = m_driver;
  return driver ? driver->IsSupportByod() : true;
}

bool ByodImpl::SetDebugPlaybackData(bool enable) {
  auto driver = m_driver;
  return driver ? driver->SetDebugPlaybackData(enable) : true;
}

bool ByodImpl::SetDebugCapData(bool enable) {
  auto driver = m_driver;
  return driver ? driver->SetDebugCapData(enable) : true;
}

bool ByodImpl::GetAudioDriverInstalled() {
  auto driver = m_driver;
  return driver ? driver->GetAudioDriverInstalled() : true;
}

void ByodImpl::StartInstallAudioDriver() {
  auto driver = m_driver;
  if (!driver) return;
  m_installState = Installing;
  // Same order as in StartInstallDriver, but announced on the audio driver's own signal.
  m_signals->onAudioDriverInstallState(Installing, true);
  driver->StartInstallAudioDriver();
}

bool ByodImpl::SetAudioDevice(const std::string& name) {
  m_logger->Info("SetAudioDevice name {}", name);
  auto driver = m_driver;
  return driver && driver->SetAudioDevice(name);
}

bool ByodImpl::HasCameraPermissions() {
  auto driver = m_driver;
  return driver && driver->HasCameraPermissions();
}

InstallExtensionError ByodImpl::GetCameraInstallResult() {
  m_logger->Info("GetCameraInstallResult");
  auto driver = m_driver;
  return driver ? driver->GetCameraInstallResult() : ExtensionNone;
}

// Starts the driver module, not this one; the module's own Start must have found the driver first,
// otherwise nothing happens.
void ByodImpl::StartDriver() {
  if (auto driver = m_driver) driver->Start();
}

void ByodImpl::StopDriver() {
  if (auto driver = m_driver) driver->Stop();
}

bool ByodImpl::IsSupportDriver() {
  m_logger->Info("IsSupportDriver");
  auto driver = m_driver;
  return driver ? driver->IsSupportDriver() : true;
}

// Ties ByodImpl to the Byod interface, so that clients such as ByodApi can work through the
// interface without naming this class.
MARL_REGISTER_COMPONENT_MODULE(Byod, ByodImpl, "");

}  // namespace marl::byod

MARL_EXPORT_COMPONENT_MODULES()
