// The device-management module's life: construction, start and stop, the
// enable switch and the registration task with its retry.
#include "devman_impl.h"


#include "devman_file_uploader.h"
#include "devman_ipc_server.h"
#include "devman_upload_service.h"
#include "log_archiver.h"
#include "marl/upgrade/listed_app_mode.h"

#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/entry2/entry2.h"

namespace marl::common::devman {

namespace {
using base::threading::Fiber;
}  // namespace

DevmanImpl::DevmanImpl() : m_logger(base::log::LogManager::GetCommonLogger("marl.common.devman")) {
  m_dispatcher = std::make_shared<DevmanDispatcher>();
  m_pushService = std::make_shared<DevmanPushService>();
  m_client = std::make_shared<DevmanClient>();
  m_client->SetDispatcher(m_dispatcher);
  m_pushService->OnStart();
  m_pushService->SetDispatcher(m_dispatcher);
  m_fileTransfer = base::module::ModuleManager::GetInstance()->TryGet<file_transfer::FileTransfer>(true).lock();
  m_registerTimer = std::make_shared<base::threading::SteadyTimer>(
      Fiber::GetLogicExecutor(), std::chrono::nanoseconds(0), std::chrono::nanoseconds(0), "Devman.RegisterTimer");
}

DevmanImpl::~DevmanImpl() {
  m_registerTimer->Stop();
  m_captureTasks.clear();
}

void DevmanImpl::OnStart() {
  const std::string appMode = base::module::ModuleManager::GetInstance()->GetAppMode();
  if (compact::upgrade::IsListedAppMode()) m_ipcServer = std::make_shared<marl::devman::DevmanIpcServer>();
  // The file uploader is held inside the upload service, which adds the
  // upload-service paths (negotiation, storage URLs, completion) that the log
  // and capture uploads take; the archiver packs what they send. Both are
  // interfaces so that a test or the start hook can hand in its own.
  // In "zmrSlave" the start hook supplies the uploader over the main application.
  if (!m_uploads && appMode != "zmrSlave") {
    SetUploads(std::make_shared<DevmanUploadService>(
        m_client, std::make_shared<DevmanFileUploader>(m_client, m_fileTransfer), m_fileTransfer));
  }
  if (!m_archiver) SetArchiver(std::make_shared<LogArchiver>());
  base::profile::ProfileGet(m_registerEnableKey, m_registerEnable);
  base::profile::ProfileGet(m_redirectAddressKey, m_redirectAddress);
  if (!m_redirectAddress.empty()) base::profile::ProfileSet(m_addressKey, std::string());
  std::weak_ptr<DevmanImpl> weak = shared_from_this();
  const std::string clientId = entry2::Entry2::GetClientId();
  m_pushService->SetClientId(clientId);
  m_client->SetClientId(clientId);
  m_registerTask = std::make_shared<base::threading::SimpleTask>(
      [weak] {
        if (auto self = weak.lock()) self->RegisterTask();
      },
      "Devman.RegisterTimerTask");
  m_registerTimer->SetTask(m_registerTask);
  ConnectSignals();
  m_pushService->ConnectSignal();
  OnStartHook();
  m_client->OnStart();
}

void DevmanImpl::ConnectSignals() {
  std::weak_ptr<DevmanImpl> weak = shared_from_this();
  auto logic = Fiber::GetLogicExecutor();
  // Each handler runs while the module lives.
  auto alive = [weak](auto handler) {
    return [weak, handler](const auto&... args) {
      if (auto self = weak.lock()) handler(*self, args...);
    };
  };
  auto& push = *m_pushService;
  m_connections.emplace_back(push.onStartCapture.Connect(
      alive([](DevmanImpl& self, const std::string& id) { self.OnStartCapture(id); }), logic, "Devman.onStartCapture"));
  m_connections.emplace_back(push.onStopCapture.Connect(
      alive([](DevmanImpl& self, const std::string& id, const std::string& url, const Headers& header) {
        self.OnStopCapture(id, url, header);
      }),
      logic, "Devman.onStopCapture"));
  m_connections.emplace_back(push.onUploadLog.Connect(
      alive([](DevmanImpl& self, const std::string& id, const std::string& url, const Headers& header) {
        self.OnUpLoadLog(id, url, header);
      }),
      logic, "Devman.onUploadLog"));
  m_connections.emplace_back(push.onReLogin.Connect(
      alive([](DevmanImpl& self, const std::string&) { self.m_signals.onReLogin(); }), logic, "Devman.onReLogin"));
  m_connections.emplace_back(push.onMeetingDump.Connect(
      alive([](DevmanImpl& self, const std::string&) { self.m_signals.onMeetingDump(); }), logic,
      "Devman.onMeetingDump"));
  m_connections.emplace_back(push.OnConfigFileUpdate.Connect(
      alive([](DevmanImpl& self, const std::string&) { self.UpdateConfigFileFromServer(); }), logic,
      "Devman.OnConfigFileUpdate"));
  m_connections.emplace_back(push.onUpdateSoftware.Connect(
      alive([](DevmanImpl& self, const marl::devman::PushPackageInfo& info) { self.m_signals.onPushPackageInfo(info); }),
      logic, "Devman.onUpdateSoftware"));
  m_connections.emplace_back(push.onZPushMessages().Connect(
      alive([](DevmanImpl& self, const push_service::PushMessages& messages) {
        std::map<int, std::vector<marl::devman::SyncItemResponse>> converted;
        for (const auto& [type, items] : messages) {
          auto& list = converted[type];
          for (const auto& item : items) list.push_back({item.sender, item.seqId, item.content, item.stime});
        }
        self.m_signals.onZPushMessages(converted);
      }),
      logic, "Devman.onZPushMessage"));
  m_connections.emplace_back(m_client->onHeartBeatFailed.Connect(
      alive([](DevmanImpl& self) { self.StartRegisterTimer(false); }), logic, "Devman.onHeartBeatFailed"));
  m_connections.emplace_back(m_dispatcher->onMultipleServerInfoChanged.Connect(
      alive([](DevmanImpl& self) { self.m_signals.onMultipleServerInfoChanged(); }), logic,
      "Devman.onMultipleServerInfoChanged"));
}

void DevmanImpl::OnStop() {
  for (auto& [id, process] : m_httpProcesses) process->Cancel();
  m_pushService->StopPollTask();
  m_dispatcher->StopUpdateTask(true);
  m_client->Stop();
  m_connections.clear();
  // A capture session ends with the module's work: no report after stop.
  m_captureTasks.clear();
  if (m_archiver) {
    for (const auto& [number, id] : m_compressTasks) m_archiver->Cancel(id);
  }
  if (m_uploads) m_uploads->CancelCompressions();
}

void DevmanImpl::SetDevmanEnable(bool enable) {
  if (enable == m_enable) {
    m_logger->Info("devman already enable={}", enable);
    return;
  }
  m_enable = enable;
  if (enable) {
    // Turning off marked the client stopped; without clearing the mark every
    // registration after off -> on would give up at its first host.
    m_client->Resume();
    m_registerTimer->Start();
  } else {
    m_registerTimer->Stop();
    m_dispatcher->StopUpdateTask(false);
    m_client->Stop();
    m_pushService->StopPollTask();
  }
  m_signals.onDevmanEnableChanged(m_enable);
  RefreshDispatcherHost();
}

void DevmanImpl::SetRegisterInfos(const marl::devman::RegisterInfo& info) {
  m_hasRegisterInfos = true;
  m_client->SetRegisterInfo(info);
  if (!m_enable) {
    m_logger->Info("devman disable, SetRegisterInfos but not report.");
    return;
  }
  StartRegisterTimer(true);
  PostWhileAlive(&DevmanImpl::UploadBehaviorBaseInfo, "zlap.UploadBehaviors");
}

void DevmanImpl::StartRegisterTimer(bool now) {
  if (now) m_registerTimer->SetDelay(std::chrono::nanoseconds(0));
  m_registerTimer->Start();
}

void DevmanImpl::PostWhileAlive(void (DevmanImpl::*task)(), const char* name) {
  std::weak_ptr<DevmanImpl> weak = weak_from_this();
  Fiber::Async(
      [weak, task] {
        if (auto self = weak.lock()) ((*self).*task)();
      },
      Fiber::GetLogicExecutor(), name);
}

void DevmanImpl::UploadBehaviorBaseInfo() {
  if (!m_enable || !m_registerEnable) {
    m_logger->Info("upload behavior base info disable, devman:{}, register:{}", m_enable, m_registerEnable);
    return;
  }
  try {
    m_client->UploadBehaviors();
  } catch (const std::exception& e) {
    m_logger->Warn("upload behavior base info failed: {}", e.what());
    return;
  }
  m_signals.onBehaviorBaseInfoUploaded(true);
}

void DevmanImpl::RegisterTask() {
  if (!m_registerEnable) {
    m_logger->Info("devman Register disable");
    return;
  }
  if (m_registering) {
    // Two registrations at once would start two poll runs.
    m_logger->Info("register under way, joined");
    m_registerJoined = true;
    return;
  }
  m_registering = true;
  m_registerJoined = false;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{m_registering};
  m_dispatcher->StopUpdateTask(false);
  m_client->StopHeartBeat();
  m_pushService->StopPollTask();
  std::weak_ptr<DevmanClient> client = m_client;
  bool registered = false;
  try {
    m_client->RegisterClientInfo([client] {
      auto alive = client.lock();
      return !alive || alive->IsStopped();
    });
    registered = true;
  } catch (const base::exception::MarlException& e) {
    m_logger->Warn("devman RegisterTask catch code={},message={}", e.Code(), e.what());
  } catch (const std::exception& e) {
    m_logger->Warn("devman RegisterTask catch message={}", e.what());
  } catch (...) {
    m_logger->Warn("devman RegisterTask catch unknown error");
  }
  const auto state = registered ? marl::devman::RegisterStateRegistered : marl::devman::RegisterStateUnregistered;
  if (m_registerState != state) {
    m_registerState = state;
    m_signals.onRegisterStateChanged(state);
  }
  if (!registered) {
    m_logger->Warn("register failed, retry after {} minutes", m_registerRetryMinutes);
    m_registerTimer->SetDelay(std::chrono::minutes(m_registerRetryMinutes));
    m_registerTimer->Start();
    return;
  }
  m_logger->Info("register success,start heart beat");
  m_client->StartHeartBeat();
  m_pushService->StartPollTask();
  m_dispatcher->StartUpdateTask(false);
  // A joined request whose information came after this one's body was sent.
  if (m_registerJoined && !m_client->RegisteredWithCurrentInfo()) {
    m_logger->Info("register information changed meanwhile, register again");
    StartRegisterTimer(true);
  }
}

}  // namespace marl::common::devman
