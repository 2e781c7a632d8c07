// The version check, the prompt policy, calls holding announcements back and
// pushed packages.
#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>

#include "marl/app_communication/app_communication.h"
#include "marl/base/algorithm/string_util.h"
#include "marl/base/algorithm/version.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/filesystem/path.h"
#include "marl/base/http/http_mask.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "upgrade_impl.h"
#include "upgrade_keys.h"

namespace marl::compact::upgrade {

namespace {
using marl::base::exception::MarlException;
namespace profile = marl::base::profile;

struct FrequencyRule {
  const char* name;
  int64_t minimumAge;  // seconds since the last prompt; 0: only when none is recorded
};
constexpr FrequencyRule kFrequencies[] = {
    {"EVERY", 0}, {"ONCE_ONE_DAY", 86401}, {"ONCE_THREE_DAY", 259201}, {"ONCE_SEVEN_DAY", 604801}, {"ONCE", 0}};

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

PackageInfo FromServerRecord(const marl::devman::PackageInfo& record) {
  PackageInfo info;
  info.clientVersion = record.clientVersion;
  info.releaseDate = record.releaseDate;
  info.releaseNote = record.releaseNote;
  info.fileName = record.packageFileName;
  info.fileUrl = record.packageFileUrl;
  info.fileMd5 = record.packageFileMd5;
  info.fileSize = record.packageFileSize;
  info.forceUpdate = record.forceUpdate;
  return info;
}
}  // namespace

void UpgradeImpl::DoCheckUpdate() {
  if (checking) return;
  m_logger->Info("check version update,mode is {}", static_cast<int>(mode));
  if (!upgradeEnable) {
    m_logger->Info("upgrade disabled");
    return;
  }
  checking = true;
  try {
    switch (mode) {
      case marl::upgrade::UpgradeModePackage:
        CheckPackageUpdate();
        break;
      case marl::upgrade::UpgradeModeFlaggedPackage:
        CheckFlaggedPackageUpdate();
        break;
      case marl::upgrade::UpgradeModeStore:
        CheckStoreUpdate();
        break;
      default:
        break;
    }
  } catch (const MarlException& e) {
    m_logger->Warn("check version update catch exception, code={},err={}", e.Code(), e.what());
  } catch (const std::exception& e) {
    m_logger->Warn("check version update catch exception, err={}", e.what());
  } catch (...) {
    m_logger->Warn("check version update catch unknown exception");
  }
  checking = false;
  StartCheckUpdateTimer(checkUpdateInterval);
}

void UpgradeImpl::CheckPackageUpdate() {
  const marl::devman::PackageInfo record = Devman().GetPackagesInfo();
  if (record.clientVersion.empty()) {
    m_logger->Warn("can not find new version from server.");
    return;
  }
  if (!CompareVersion(Devman().GetSoftwareVersion(), record.clientVersion)) return;
  PackageInfo info = FromServerRecord(record);
  DownloadPackage(info);
  latestPackage = info;
  forceUpdate = record.forceUpdate;
  promptFrequency = record.promptFrequency;
  noticeVersion = info.clientVersion;
  if (GetBusyStatus()) {
    notifyPending = true;
    m_logger->Warn("get new version,but have talk, wait for talk finished to check again.");
    return;
  }
  NotifyNewVersion();
}

void UpgradeImpl::CheckFlaggedPackageUpdate() {
  const marl::devman::VersionUpdateInfo version = Devman().GetVersionUpdateInfo();
  if (!version.upgradeCheckFlag) {
    m_logger->Info("upgradeCheckFlag is false");
    return;
  }
  const marl::devman::PackageInfo record = Devman().GetPackagesInfo();
  if (!CompareVersion(Devman().GetSoftwareVersion(), record.clientVersion)) return;
  PackageInfo info = FromServerRecord(record);
  DownloadPackage(info);
  if (!pendingTalks.empty()) {
    m_logger->Warn("get new version,but have talk, wait for talk finished to check again.");
    return;
  }
  info.prompt = CheckIfPrompt(record.promptFrequency, info.clientVersion, record.forceUpdate);
  latestPackage = info;
  m_signals.onNewVersion(info);
}

void UpgradeImpl::CheckStoreUpdate() {
  const marl::devman::VersionUpdateInfo version = Devman().GetVersionUpdateInfo();
  if (!version.upgradeCheckFlag) {
    m_logger->Info("upgradeCheckFlag is false");
    return;
  }
  const bool force = CompareVersion(Devman().GetSoftwareVersion(), version.forceUpgradeVersion);
  std::string target = version.forceUpgradeVersion;
  if (!force) {
    target = version.recommendUpgradeVersion;
    if (!CompareVersion(Devman().GetSoftwareVersion(), target)) return;
  }
  VersionUpdateInfo info;
  info.thirdPartyLoginFlag = version.thirdPartyLoginFlag;
  info.thirdPartyLoginVersion = version.thirdPartyLoginVersion;
  info.upgradeVersion = target;
  info.upgradeLink = version.upgradeLink;
  info.releaseNotes = {version.releaseNoteZh, version.releaseNoteEn, version.releaseNoteFr, version.releaseNoteEs,
                       version.releaseNotePt, version.releaseNoteNl, version.releaseNoteJa};
  info.forceUpdate = force;
  if (!pendingTalks.empty()) {
    m_logger->Warn("get new version,but have talk, wait for talk finished to check again.");
    return;
  }
  info.prompt = CheckIfPrompt(version.promptFrequency, target, force);
  lastVersionUpdateInfo = info;
  m_signals.onNewVersionFromStore(info);
}

bool UpgradeImpl::CompareVersion(const std::string& oldVersion, const std::string& newVersion) {
  m_logger->Info("CompareVersion old={},new={}", oldVersion, newVersion);
  using marl::base::algorithm::Version;
  return Version(oldVersion) < Version(newVersion);
}

bool UpgradeImpl::CheckIfPrompt(const std::string& frequency, const std::string& version, bool force) {
  m_logger->Info("CheckIfPrompt frequency={}", frequency);
  const int64_t now = NowSeconds();
  auto record = [&] {
    profile::ProfileSet(kNoticeVersionKey, version);
    profile::ProfileSet(kPromptFrequencyKey, frequency);
    profile::ProfileSet(kNoticeTimestampKey, static_cast<int>(now));
    return true;
  };
  if (force) return record();

  const FrequencyRule* rule = nullptr;
  for (const auto& candidate : kFrequencies) {
    if (frequency == candidate.name) rule = &candidate;
  }
  if (rule) {
    int64_t last = 0;
    std::string shownVersion, noticeFrequency;
    profile::ProfileGet(kNoticeVersionKey, shownVersion);
    profile::ProfileGet(kPromptFrequencyKey, noticeFrequency);
    if (marl::base::algorithm::EqualIgnoreCase(shownVersion, version) &&
        marl::base::algorithm::EqualIgnoreCase(noticeFrequency, frequency)) {
      int stamp = 0;
      profile::ProfileGet(kNoticeTimestampKey, stamp);
      last = stamp;
    }
    if (rule->minimumAge == 0) {
      m_logger->Info("lastTime={}", last);
    } else {
      m_logger->Info("lastTime={},now={}", last, now);
    }
    if (last == 0 || (rule->minimumAge > 0 && now - last >= rule->minimumAge)) return record();
  }
  m_logger->Warn("get new version, but should not prompt.");
  return false;
}

void UpgradeImpl::NotifyNewVersion() {
  if (pairMode == marl::upgrade::PairModeMasterSlave) {
    if (!IsSystemFitForUpgrade(latestPackage.downloadedFilePath)) {
      m_logger->Warn("system doesn't fit for upgrade");
      return;
    }
    PackageInfo copy = latestPackage;
    try {
      // Where the fusion transfer serves files from, in the applications' shared profile.
      std::string external;
      if (auto communication = marl::base::module::ModuleManager::GetInstance()
                                   ->TryGet<marl::app_communication::AppCommunication>(true)
                                   .lock()) {
        external = communication->GetAppProfile(kExternalStorageKey, "");
      }
      if (!copy.downloadedFilePath.empty() && !external.empty()) {
        const std::string name =
            marl::base::filesystem::SafeFileName(marl::base::filesystem::pathGetFileName(copy.downloadedFilePath));
        const std::string target = (std::filesystem::path(external) / name).string();
        // The signature goes along: the slave verifies the package itself.
        if (!name.empty() && marl::base::filesystem::pathCreateDirectory(external) &&
            marl::base::filesystem::PathInside(external, target) &&
            marl::base::filesystem::CopyToNewFile(copy.downloadedFilePath, target) &&
            marl::base::filesystem::CopyToNewFile(copy.downloadedFilePath + ".sig", target + ".sig")) {
          copy.downloadedFilePath = target;
        }
      }
    } catch (...) {
      // The copy keeps the master's path.
    }
    m_signals.onNewVersionSlave(copy);
    return;
  }
  latestPackage.prompt = CheckIfPrompt(promptFrequency, noticeVersion, forceUpdate);
  m_signals.onNewVersion(latestPackage);
}

void UpgradeImpl::OnTalkStartEvent(int talkId) {
  m_logger->Info("OnTalkStartEvent :talkId {}", talkId);
  if (std::find(pendingTalks.begin(), pendingTalks.end(), talkId) != pendingTalks.end()) {
    m_logger->Warn("Talk #{} already exist!", talkId);
    return;
  }
  pendingTalks.push_back(talkId);
}

void UpgradeImpl::OnTalkStopEvent(int talkId) {
  m_logger->Info("OnTalkStopEvent :talkId {}", talkId);
  auto found = std::find(pendingTalks.begin(), pendingTalks.end(), talkId);
  if (found == pendingTalks.end()) {
    m_logger->Warn("Talk #{} not exist!", talkId);
  } else {
    pendingTalks.erase(found);
  }
  if (!pendingTalks.empty()) {
    m_logger->Info("OnTalkStopEvent pendingTalks not empty.");
    return;
  }
  StopCheckUpdateTimer();
  StartCheckUpdateTimer(0);
  // The flag set announces that the last call ended (a slave checks again on it).
  if (marl::base::module::ModuleManager::GetInstance()->GetAppMode() != "zmk") m_signals.onBusyStatusChanged(true);
  if (notifyPending && mode == marl::upgrade::UpgradeModePackage) {
    m_logger->Info("OnTalkStopEvent all talks finished, notify new version");
    notifyPending = false;
    NotifyNewVersion();
  }
}

void UpgradeImpl::OnTalkReplaceEvent(int oldTalkId, int newTalkId) {
  m_logger->Info("OnTalkReplaceEvent :oldTalkId {}, newTalkId {}", oldTalkId, newTalkId);
  auto found = std::find(pendingTalks.begin(), pendingTalks.end(), oldTalkId);
  if (found != pendingTalks.end()) {
    *found = newTalkId;
    return;
  }
  m_logger->Warn("Old talk #{} not exist! Insert new talk", oldTalkId);
  if (std::find(pendingTalks.begin(), pendingTalks.end(), newTalkId) != pendingTalks.end()) {
    m_logger->Warn("New talk #{} already exist!", newTalkId);
    return;
  }
  pendingTalks.push_back(newTalkId);
}

void UpgradeImpl::OnPushPackageInfo(const marl::devman::PushPackageInfo& push) {
  const auto& package = push.packageInfo;
  m_logger->Info("new version pushed, [{}][{}][{}][{}][{}]", package.packageFileName, push.version,
                 package.packageFileSize, push.sessionId, ::http::UrlForLog(package.packageFileUrl));
  PackageInfo info = FromServerRecord(package);
  info.clientVersion = push.version;
  info.sessionId = push.sessionId;
  info.via = 1;
  info.prompt = true;
  if (info.fileSize < 0) {
    // Taken as no size, it would start a download no room check bounds.
    m_logger->Warn("pushed package refused: its size cannot be read");
    RefusePackage(info, {}, "package size unreadable.");
  }
  DownloadPackage(info);
  latestPackage = info;
  pushed = true;
  if (GetBusyStatus()) {
    m_logger->Warn("get new version,but have talk, wait for talk finished");
    notifyPending = true;
    return;
  }
  NotifyNewVersion();
}

}  // namespace marl::compact::upgrade
