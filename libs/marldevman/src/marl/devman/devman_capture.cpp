// Pushed capture sessions, log uploads and configuration updates, and the
// archive and multipart paths the module's uploads fall back to.
#include "devman_capture.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "devman_impl.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/filesystem/path.h"
#include "marl/base/http/http_mask.h"
#include "marl/base/json/json_helper.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/security/package_verifier.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/promise.h"
#include "marl/dispatcher/reply_sink.h"
#include "transfer_tasks.h"

namespace marl::common::devman {

namespace {

using base::exception::MarlException;
using base::threading::Fiber;
using nlohmann::json;

constexpr const char* kAllowPrefixesKey = "general.devman.config_allow_prefixes";

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// "https://host:port/..." -> "host:port"; empty for any other scheme.
std::string HttpsHost(const std::string& url) {
  const std::string scheme = "https://";
  if (Lower(url.substr(0, scheme.size())) != scheme) return {};
  const auto rest = url.substr(scheme.size());
  return rest.substr(0, rest.find_first_of("/?#"));
}

std::string AppPath(std::initializer_list<const char*> components) {
  auto path = base::filesystem::GetAppWorkPath();
  for (const char* component : components) path.Append(component);
  return path.GetUtf8String();
}

std::vector<std::string> AllowedPrefixes() {
  std::vector<std::string> prefixes = {"general.feature.", "audio.", "video."};
  std::string text;
  if (!base::profile::ProfileGet(kAllowPrefixesKey, text) || text.empty()) return prefixes;
  try {
    auto list = base::json::Parse(text);
    if (!list.is_array()) return prefixes;
    std::vector<std::string> read;
    for (const auto& entry : list) {
      if (entry.is_string() && !entry.get_ref<const std::string&>().empty()) read.push_back(entry.get<std::string>());
    }
    return read;
  } catch (const std::exception&) {
    return prefixes;
  }
}

}  // namespace

TaskProgress::TaskProgress(std::string sessionId, Reporter reporter, std::chrono::seconds limit)
    : m_reporter(std::move(reporter)), m_sessionId(std::move(sessionId)), m_ticksLeft(limit.count() / m_interval) {}

TaskProgress::~TaskProgress() {
  if (m_timer) m_timer->Stop();
}

void TaskProgress::Start() {
  m_reporter(m_sessionId, "start");
  if (!m_timer) {
    std::weak_ptr<TaskProgress> weak = weak_from_this();
    base::threading::SimpleTask task(
        [weak] {
          if (auto self = weak.lock()) self->Proceed();
        },
        "Devman.ProcessingTimerTask");
    m_timer = std::make_shared<base::threading::SteadyTimer>(task, Fiber::GetLogicExecutor(),
                                                             std::chrono::seconds(m_interval),
                                                             std::chrono::seconds(m_interval), "Devman.ProcessingTimer");
  }
  m_timer->Start();
}

void TaskProgress::Proceed() {
  const auto verdict = m_reporter(m_sessionId, "proceed");
  // A session the server never ends stops itself at its time limit.
  if (verdict == SessionOutOfTime || verdict == SessionFail || --m_ticksLeft <= 0) {
    m_timer->Stop();
    if (m_finishCallback) m_finishCallback();
  }
}

void TaskProgress::Stop() {
  if (m_timer) m_timer->Stop();
  m_reporter(m_sessionId, "stop");
  if (m_finishCallback) m_finishCallback();
}

void DevmanImpl::OnStartCapture(const std::string& sessionId) {
  std::weak_ptr<DevmanClient> client = m_client;
  auto task = std::make_shared<TaskProgress>(
      sessionId,
      [client](const std::string& id, const std::string& status) {
        auto alive = client.lock();
        return alive ? alive->ReportSessionStatus(id, status) : SessionFail;
      },
      std::chrono::duration_cast<std::chrono::seconds>(m_captureLimit));
  if (base::module::ModuleManager::GetInstance()->GetAppMode() != "zmk") {
    std::weak_ptr<DevmanImpl> weak = weak_from_this();
    task->SetFinishCallback([weak] {
      if (auto self = weak.lock()) self->m_signals.onCaptureStateChanged(false);
    });
  }
  task->Start();
  m_signals.onCaptureStateChanged(true);
  m_captureTasks[sessionId] = task;
}

void DevmanImpl::OnStopCapture(const std::string& sessionId, const std::string& url, const Headers& header) {
  auto it = m_captureTasks.find(sessionId);
  if (it == m_captureTasks.end()) {
    m_logger->Warn("StopCapture while can not find task[{}]", sessionId);
    return;
  }
  it->second->Stop();
  m_captureTasks.erase(it);
  if (base::module::ModuleManager::GetInstance()->GetAppMode() == "zmk") return;
  std::vector<std::pair<std::string, std::string>> items;
  for (auto& path : (*m_signals.onCollectCaptureFiles)()) {
    if (!path.empty()) items.emplace_back(std::move(path), std::string());
  }
  Pack(items, "OnStopCapture", [sessionId, url, header](DevmanImpl& self, const std::string& archive) {
    if (archive.empty()) return;
    try {
      self.UploadPacketFile(sessionId, url, archive, header);
    } catch (const std::exception& e) {
      self.m_logger->Warn("Upload packets catch std::exception. what=[{}]", e.what());
      return;
    }
    // The data dump deletes its dumps on this: only after the archive arrived.
    self.m_signals.onCaptureUploaded();
  });
}

void DevmanImpl::OnUpLoadLog(const std::string& sessionId, const std::string& url, const Headers& header) {
  Pack({{AppPath({"log"}), std::string()}}, "OnUpLoadLog",
       [sessionId, url, header](DevmanImpl& self, const std::string& archive) {
         try {
           // An archive that could not be made (no room for it, say) is an
           // upload that failed: the server asked for the log and waits.
           if (archive.empty()) throw MarlException("log archive not made", 900599);
           self.UploadLogFile(sessionId, url, archive, header);
         } catch (const std::exception& e) {
           self.m_logger->Warn("Upload log catch std::exception. what=[{}]", e.what());
           self.ReportPushedUploadFailure(sessionId);
         }
       });
}

void DevmanImpl::ReportPushedUploadFailure(const std::string& sessionId) {
  if (sessionId.empty()) return;
  m_logger->Warn("pushed upload of session [{}] failed, reported", sessionId);
  try {
    m_client->ReportUpgradeFailure(sessionId, serialize::ToJsonString(json{{"reason", "others"}, {"status", "fail"}}));
  } catch (const std::exception& e) {
    m_logger->Warn("report of the failed upload failed: {}", e.what());
  }
}

int DevmanImpl::Pack(const std::vector<std::pair<std::string, std::string>>& items, const char* what,
                      std::function<void(DevmanImpl& self, const std::string& archive)> then) {
  if (!m_archiver) {
    m_logger->Warn("{} archive not available", what);
    return 0;
  }
  const int number = m_compressSeq++;
  std::weak_ptr<DevmanImpl> weak = weak_from_this();
  const std::string name = what;
  // The completion comes on the packer's thread; the module's state is the
  // logic executor's, so everything after it runs there.
  const int id = m_archiver->Compress(items, [weak, number, name, then](int code, const std::string& message,
                                                                        const std::string& archive) {
    Fiber::Async(
        [weak, number, name, then, code, message, archive] {
          auto self = weak.lock();
          if (!self) return;
          self->m_compressTasks.erase(number);
          if (code != 900200) {
            self->m_logger->Warn("{} not success :[{},{}]", name, code, message);
            then(*self, std::string());
            return;
          }
          self->m_client->NoteOwnArchive(archive);
          then(*self, archive);
          base::filesystem::pathRemoveFile(archive);
        },
        Fiber::GetLogicExecutor(), "Devman.ArchiveDone");
  });
  m_compressTasks[number] = id;
  return number;
}

void DevmanImpl::UploadLogFile(const std::string& sessionId, const std::string& url, const std::string& archive,
                               const Headers& header) {
  UploadPushedArchive(false, sessionId, url, archive, header);
}

void DevmanImpl::UploadPacketFile(const std::string& sessionId, const std::string& url, const std::string& archive,
                                  const Headers& header) {
  UploadPushedArchive(true, sessionId, url, archive, header);
}

void DevmanImpl::UploadPushedArchive(bool packets, const std::string& sessionId, const std::string& url,
                                     const std::string& archive, const Headers& header) {
  if (url.empty()) {
    packets ? m_client->UploadPackets(sessionId, archive) : m_client->UploadLog(sessionId, archive);
    return;
  }
  const std::string host = HttpsHost(url);
  if (host.empty()) {
    m_logger->Warn("pushed upload refused: not an https address");
    throw MarlException("upload file failed", 900599);
  }
  m_logger->Info("pushed upload to host {}", http::UrlForLog(host));
  if (!m_uploads) {
    NoteNoTransfer();
    throw MarlException("upload file failed", 900599);
  }
  m_uploads->UploadPushedFile(sessionId, url, archive, header);
}

void DevmanImpl::UpdateConfigFileFromServer() {
  const ConfigFileInfo info = m_client->GetConfigFileInfo();
  if (info.downloadUrl.empty()) {
    m_logger->Warn("config file update, but download url is empty.");
    return;
  }
  const std::string folder = AppPath({"devman", "config_file"});
  if (!base::filesystem::Path(folder).Exists()) base::filesystem::pathCreateDirectory(folder);
  const std::string file = folder + "/configfiletemp.json";
  base::filesystem::pathRemoveFile(file);
  struct Remove {
    std::string path;
    ~Remove() { base::filesystem::pathRemoveFile(path); }
  } remove{file};
  // The file comes without a size: held to what a reply may bring.
  m_client->DownloadFile(
      marl::devman::DownloadInfo{info.downloadUrl, folder, "configfiletemp.json", marl::dispatcher::kMaxReplyBytes});
  // Compared although the record's digest is otherwise unused: a cut or altered download would store corrupt settings.
  if (Lower(base::security::PackageVerifier::GetFileMd5(file)) != Lower(info.fileMd5) || info.fileMd5.empty()) {
    m_logger->Warn("config file md5 mismatch");
    return;
  }
  std::ifstream in(file, std::ios::binary);
  std::string text(marl::dispatcher::kMaxReplyBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > marl::dispatcher::kMaxReplyBytes) {
    m_logger->Warn("config file too large");
    return;
  }
  ApplyConfigFile(text);
}

std::map<std::string, std::string> ReadExtraSettings(const std::string& file, std::vector<std::string>& ignored) {
  std::map<std::string, std::string> settings;
  json members;
  try {
    std::string extra;
    base::json::GetJsonValue(base::json::Parse(file), "extraSetting", extra);
    members = base::json::Parse(extra);
  } catch (const std::exception&) {
    return settings;
  }
  if (!members.is_object()) return settings;
  for (const auto& [key, value] : members.items()) {
    if (value.is_string()) {
      settings.emplace(key, value.get<std::string>());
    } else {
      ignored.push_back(key);
    }
  }
  return settings;
}

void DevmanImpl::ApplyConfigFile(const std::string& text) {
  std::vector<std::string> ignored;
  const auto settings = ReadExtraSettings(text, ignored);
  // Every member in ascending name order, the ignored ones among them.
  std::map<std::string, const std::string*> members;
  for (const auto& key : ignored) members.emplace(key, nullptr);
  for (const auto& [key, value] : settings) members.emplace(key, &value);
  const auto allowed = AllowedPrefixes();
  for (const auto& [key, found] : members) {
    if (!found) {
      m_logger->Warn("UpdateConfigFileFromServer value is invalid, ignored[key={}]", key);
      continue;
    }
    const std::string& value = *found;
    // Refused: one pushed file could otherwise repoint the management server, its trust or this very list.
    if (!ConfigKeyWritable(key, allowed)) {
      m_logger->Warn("UpdateConfigFileFromServer key refused[key={}]", key);
      continue;
    }
    // Masked: the log is uploaded with feedback and alarms, which would carry the secret along.
    const std::string lower = Lower(key);
    const bool secret = lower.find("key") != std::string::npos || lower.find("secret") != std::string::npos ||
                        lower.find("token") != std::string::npos || lower.find("pass") != std::string::npos;
    m_logger->Info("UpdateConfigFileFromServer [key={},value={}]", key, secret ? std::string("***") : value);
    base::profile::ProfileSet(key, value);
  }
}

bool DevmanImpl::ConfigKeyWritable(const std::string& key, const std::vector<std::string>& allowed) const {
  if (key == kAllowPrefixesKey || key == m_addressKey || key == m_redirectAddressKey) return false;
  const std::string lower = Lower(key);
  if (lower.rfind("global.", 0) == 0) return false;
  for (const char* word : {"cert", "trust", "network", "dns", "header", "_ca", ".ca"}) {
    if (lower.find(word) != std::string::npos) return false;
  }
  return std::any_of(allowed.begin(), allowed.end(),
                     [&](const std::string& prefix) { return key.rfind(prefix, 0) == 0; });
}

void DevmanImpl::UploadAlarm2(const marl::devman::AlarmInfo& alarm) {
  m_logger->Info("UploadAlarm2()");
  if (!m_enable) {
    m_logger->Info("devman disable, UploadAlarm but not report.");
    return;
  }
  if (m_uploads) {
    m_uploads->UploadAlarm2(alarm);
    return;
  }
  NoteNoTransfer();
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& [path, name] : alarm.files) items.emplace_back(path, name);
  items.emplace_back(AppPath({"log"}), std::string());
  // Uploaded where the archive is known, before it is removed; the waiter
  // learns the outcome.
  auto done = std::make_shared<base::threading::Promise<std::exception_ptr>>();
  const int number = Pack(items, "UploadAlarm2", [done, alarm](DevmanImpl& self, const std::string& archive) {
    std::exception_ptr failure;
    try {
      if (!archive.empty()) self.m_client->UploadAlarm(alarm, archive);
    } catch (...) {
      failure = std::current_exception();
    }
    done->SetValue(failure);
  });
  if (number == 0) {
    m_client->UploadAlarm(alarm, std::string());
    return;
  }
  if (!done->WaitFor(kUploadWaitLimit)) {
    auto it = m_compressTasks.find(number);
    if (it != m_compressTasks.end()) m_archiver->Cancel(it->second);
    throw MarlException("upload file failed", 900599);
  }
  if (auto failure = done->Get()) std::rethrow_exception(failure);
}

void DevmanImpl::FinishAlarmUpload(const marl::devman::AlarmInfo& alarm, const std::string& logPath) {
  // Only the module's own archives: the path comes from another process.
  std::error_code error;
  const auto own = std::filesystem::weakly_canonical(AppPath({"devman"}), error);
  const auto path = std::filesystem::weakly_canonical(logPath, error);
  const auto relative = path.lexically_relative(own);
  if (logPath.empty() || error || relative.empty() || *relative.begin() == ".." ||
      !std::filesystem::is_regular_file(std::filesystem::symlink_status(logPath, error))) {
    m_logger->Warn("alarm path refused: {}", logPath);
    throw MarlException("alarm path refused", 900599);
  }
  if (m_uploads) {
    m_uploads->FinishAlarmUpload(alarm, logPath);
    return;
  }
  m_client->UploadAlarm(alarm, logPath);
}

}  // namespace marl::common::devman
