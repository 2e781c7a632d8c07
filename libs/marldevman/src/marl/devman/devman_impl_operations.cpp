// The module's operations that forward to the REST client and the
// dispatcher, the host setters, and the feedback upload with its task ids.
#include "devman_impl.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/profile/profile.h"
#include "marl/base/secrets/secrets.h"

namespace marl::common::devman {

namespace {

[[noreturn]] void NotImplemented() { throw base::exception::MarlException("Not impl", 902006); }

}  // namespace

void DevmanImpl::SetDispatcherHost(const std::string& host) {
  SetDevmanDispatcherHostBySource(host, marl::devman::DispatcherHostSourceProfile);
  RefreshDispatcherHost();
}

std::string DevmanImpl::GetDispatcherHost() { return m_dispatcher->GetDispatcherHost(); }
void DevmanImpl::SetDevmanDispatcherHost(const std::string& host) { SetDispatcherHost(host); }
std::string DevmanImpl::GetDevmanDispatcherHost() { return GetDispatcherHost(); }
void DevmanImpl::RefreshDispatcherHost(const std::string&) {}

void DevmanImpl::SetDevmanDispatcherHostBySource(const std::string& host, marl::devman::DispatcherHostSource source) {
  m_configureHost.clear();
  switch (source) {
    case marl::devman::DispatcherHostSourceAppCommunication:
      m_appCommunicationHost = host;
      break;
    case marl::devman::DispatcherHostSourceProfile:
      base::profile::ProfileSet(m_addressKey, host);
      break;
    case marl::devman::DispatcherHostSourceConfig:
      m_configureHost = host;
      break;
  }
  RefreshDispatcherHost();
}

void DevmanImpl::UploadDevmanOtherInfo(const marl::devman::OtherInfo& info) { m_client->UploadDevmanOtherInfo(info); }
void DevmanImpl::UploadEvent(const marl::devman::Event& event) { m_client->UploadEvent(event); }

void DevmanImpl::UploadAlarm(const marl::devman::Alarm& alarm) {
  marl::devman::AlarmInfo info;
  info.type = alarm.type;
  info.desc = alarm.desc;
  info.time = alarm.time;
  info.appId = alarm.appId;
  for (const auto& file : alarm.files) info.files.emplace(file, std::string());
  UploadAlarm2(info);
}

marl::devman::StaticMessageList DevmanImpl::GetStaticMessageList() { return m_client->GetStaticMessageList(); }
void DevmanImpl::DownloadFile(const marl::devman::DownloadInfo& info) { m_client->DownloadFile(info); }
void DevmanImpl::SetAutoPStatus(bool) { NotImplemented(); }
bool DevmanImpl::GetAutoPStatus() { NotImplemented(); }
marl::devman::DevmanResponse DevmanImpl::SendDevmanRequest(const marl::devman::DevmanRequest& request) {
  return m_client->SendDevmanRequest(request);
}
void DevmanImpl::UploadAllUsbsInfo(const std::vector<marl::devman::UsbInfo>& infos) {
  m_client->UploadAllUsbsInfo(infos);
}
void DevmanImpl::UploadPlugUsbsInfo(const marl::devman::UsbInfo& info) { m_client->UploadPlugUsbsInfo(info); }
void DevmanImpl::UploadUnplugUsbsInfo(const std::string& usbClientId) { m_client->UploadUnplugUsbsInfo(usbClientId); }
marl::devman::PackageInfo DevmanImpl::GetPackagesInfo() { return m_client->GetPackagesInfoByRules(); }
marl::devman::VersionUpdateInfo DevmanImpl::GetVersionUpdateInfo() { return m_client->GetVersionUpdateInfo(); }

std::shared_ptr<HttpProcess> DevmanImpl::CreateHttpProcess(int taskId) {
  auto process = std::make_shared<HttpProcess>();
  m_httpProcesses[taskId] = process;
  return process;
}

void DevmanImpl::RemoveHttpProcess(int taskId, const std::shared_ptr<HttpProcess>& process) {
  // Only this upload's own entry: a later upload under the same id would otherwise lose its cancel and progress.
  auto it = m_httpProcesses.find(taskId);
  if (it != m_httpProcesses.end() && it->second == process) m_httpProcesses.erase(it);
}

void DevmanImpl::UploadFeedback(const marl::devman::Feedback& feedback, int taskId) {
  auto process = CreateHttpProcess(taskId);
  // The entry goes with its upload, whichever way it ends.
  struct Remove {
    DevmanImpl& self;
    int id;
    std::shared_ptr<HttpProcess> process;
    ~Remove() { self.RemoveHttpProcess(id, process); }
  } remove{*this, taskId, process};
  const bool hasFiles = !feedback.logPath.empty() || !feedback.imageFiles.empty() || !feedback.audioFiles.empty() ||
                        !feedback.videoFiles.empty();
  if (hasFiles) {
    if (m_uploads) {
      if (m_uploads->UploadFeedback(feedback, taskId, process)) return;
    } else {
      NoteNoTransfer();
    }
  }
  m_client->UploadFeedback(feedback, process);
}

// No file-transfer module in the process: the callers fall back or fail instead of dereferencing nothing.
void DevmanImpl::NoteNoTransfer() { m_logger->Warn("file transfer not available"); }

void DevmanImpl::UploadBatEvents(const std::vector<marl::event_track::StatisticsEvent>&) {}

int DevmanImpl::GetHttpTaskId() { return ++m_httpTaskId; }

void DevmanImpl::CancelHttpByTaskId(int taskId) {
  auto it = m_httpProcesses.find(taskId);
  if (it == m_httpProcesses.end()) {
    m_logger->Warn("cancel http task failed[{}]", taskId);
    return;
  }
  if (m_uploads) m_uploads->Cancel(taskId);
  it->second->Cancel();
}

int DevmanImpl::GetUpProgressByTaskId(int taskId) {
  return ProcessPercent(taskId, &HttpProcess::UploadPercent, "get up progress failed");
}

int DevmanImpl::GetFeedBackProgress(int taskId) {
  if (m_uploads) return m_uploads->GetProgress(taskId);
  auto it = m_httpProcesses.find(taskId);
  return it == m_httpProcesses.end() ? -1 : it->second->UploadPercent();
}

int DevmanImpl::GetDnProgressByTaskId(int taskId) {
  return ProcessPercent(taskId, &HttpProcess::DownloadPercent, "get dn progress failed");
}

int DevmanImpl::ProcessPercent(int taskId, int32_t (HttpProcess::*percent)() const, const char* unknown) {
  auto it = m_httpProcesses.find(taskId);
  if (it == m_httpProcesses.end()) {
    m_logger->Warn("{}[{}]", unknown, taskId);
    return 0;
  }
  return ((*it->second).*percent)();
}

std::string DevmanImpl::GetSoftwareVersion() { return m_client->GetRegisterInfo().clientVersion; }
marl::devman::RegisterInfo DevmanImpl::GetRegisterInfo() { return m_client->GetRegisterInfo(); }

marl::devman::UploadResponse DevmanImpl::UploadMediaTrackInfo(const std::string& path, const std::string& data,
                                                              long long time) {
  m_logger->Debug("UploadMediaTrackInfo size={}", data.size());
  return m_client->UploadMediaTrackInfo(path, data, time);
}
marl::devman::UploadResponse DevmanImpl::UploadBuriedPointInfo(const std::string& data) {
  return m_client->UploadBuriedPointInfo(data);
}
void DevmanImpl::UploadUserEventsInfo(const std::string& data) { m_client->UploadUserEvents(data); }
std::string DevmanImpl::GetServer(bool flag) { return m_dispatcher->GetServiceUrl("devman", flag); }
void DevmanImpl::StartAutoPByUrl(const std::string&) { NotImplemented(); }
std::string DevmanImpl::GetSmartServer() { return m_dispatcher->GetServiceUrl("smart", false); }
void DevmanImpl::ClearAccessCache() { m_dispatcher->ClearAccessCache(); }
void DevmanImpl::SetTenantId(const std::string& tenantId) { m_client->SetTenantId(tenantId); }
void DevmanImpl::ReportUpgradeFailure(const std::string& version, const std::string& reason) {
  m_client->ReportUpgradeFailure(version, reason);
}
void DevmanImpl::Forward(const std::string& path, const std::string& body) { m_client->Forward(path, body); }

void DevmanImpl::SetZlapEnv(const std::string& env) {
  m_zlapEnv = env;
  m_client->SetZlapEnv(env);
}
void DevmanImpl::SetAccessToken(const std::string& token) {
  base::secrets::AddSensitiveText(token);
  m_accessToken = token;
  m_client->SetAccessToken(token);
}
void DevmanImpl::SetLanguage(const std::string& language) {
  m_language = language;
  m_client->SetLanguage(language);
}

}  // namespace marl::common::devman
