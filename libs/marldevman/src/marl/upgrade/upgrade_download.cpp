// Fetching a package into the working folder and the checks that stand
// between a download and its announcement: size, digest and the detached
// signature by a pinned key.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "download_task.h"
#include "marl/base/algorithm/snow_flake.h"
#include "marl/base/algorithm/string_util.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/filesystem/extractor.h"
#include "marl/base/filesystem/path.h"
#include "marl/base/json/json_helper.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/platform/platform_system.h"
#include "marl/base/profile/profile.h"
#include "marl/base/security/package_verifier.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/fiber_mutex.h"
#include "marl/base/threading/promise.h"
#include "marl/connection/http_download.h"
#include "marl/file_transfer/file_transfer.h"
#include "upgrade_impl.h"
#include "upgrade_files.h"
#include "upgrade_keys.h"

namespace marl::compact::upgrade {

namespace {
using marl::base::exception::MarlException;
using marl::base::threading::Fiber;
namespace fs = std::filesystem;

constexpr int kFailed = 900599;
// A signature's size, and the most its fetch may bring.
constexpr int64_t kSignatureBytes = 64;
constexpr int64_t kSignatureLimit = 4096;
// What must stay free after twice the unpacked size: more than 500 MiB.
constexpr int64_t kStorageReserve = 524288001;
// A signature is 64 bytes: its fetch never takes long.
constexpr std::chrono::minutes kSignatureFetchLimit{5};

// The signature's address: ".sig" appended to the package address's path,
// its query and fragment kept.
std::string SignatureUrl(const std::string& url) {
  const size_t end = url.find_first_of("?#");
  if (end == std::string::npos) return url + ".sig";
  return url.substr(0, end) + ".sig" + url.substr(end);
}

// A file of the working folder that a run holds for its scope.
class HeldFile {
 public:
  HeldFile(std::multiset<std::string>& held, std::string path) : m_held(held), m_path(std::move(path)) {
    m_held.insert(m_path);
  }
  ~HeldFile() { m_held.erase(m_held.find(m_path)); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  std::multiset<std::string>& m_held;
  std::string m_path;
};

// The gate of one package for a run's scope: a second run of the package
// waits here until the first has ended; the last one out removes the gate.
class PackageRun {
 public:
  using Gates = std::map<std::string, std::shared_ptr<marl::base::threading::FiberMutex>>;
  PackageRun(Gates& gates, std::string key) : m_gates(gates), m_key(std::move(key)) {
    auto& gate = m_gates[m_key];
    if (!gate) gate = std::make_shared<marl::base::threading::FiberMutex>();
    m_gate = gate;
    m_gate->Lock();
  }
  ~PackageRun() {
    m_gate->Unlock();
    const auto it = m_gates.find(m_key);
    if (it != m_gates.end() && it->second == m_gate && m_gate.use_count() == 2) m_gates.erase(it);
  }
  PackageRun(const PackageRun&) = delete;
  PackageRun& operator=(const PackageRun&) = delete;

 private:
  Gates& m_gates;
  std::string m_key;
  std::shared_ptr<marl::base::threading::FiberMutex> m_gate;
};

}  // namespace

namespace files {
std::string WorkFolder() { return (fs::path(marl::base::filesystem::GetAppWorkPath().GetUtf8String()) / "upgrade").string(); }

int64_t RegularFileSize(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return info.st_size;
}

std::string LocalName(const std::string& dir, const std::string& name) {
  std::string safe = marl::base::filesystem::SafeFileName(name);
  if (safe.empty() || !marl::base::filesystem::PathInside(dir, (fs::path(dir) / safe).string())) {
    safe = std::to_string(marl::base::algorithm::snow_flake::GenerateSeqId()) + ".pkg";
  }
  return safe;
}

void RemoveQuietly(const std::string& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}
}  // namespace files

using files::LocalName;
using files::RegularFileSize;
using files::RemoveQuietly;
using files::WorkFolder;

bool UpgradeImpl::CheckFileMd5(const std::string& path, const std::string& expected) {
  const std::string local = Fiber::Await([path] { return marl::base::security::PackageVerifier::GetFileMd5(path); },
                                         Fiber::GetWorkerExecutor(), "UpgradeImpl::CheckFileMd5");
  m_logger->Info("md5 check,local={},remote={}", local, expected);
  return !local.empty() && marl::base::algorithm::EqualIgnoreCase(expected, local);
}

uint64_t UpgradeImpl::AvailableStorage() {
  return Fiber::Await([] { return marl::base::platform::GetAvailableStorageSize(); }, Fiber::GetWorkerExecutor(),
                      "upgrade.GetAvailableStorageSize");
}

int64_t UpgradeImpl::UnsizedPackageLimit() {
  const uint64_t available = AvailableStorage();
  // Twice the package and the reserve must fit for the storage check to pass.
  const int64_t limit =
      available > static_cast<uint64_t>(kStorageReserve) ? static_cast<int64_t>((available - kStorageReserve) / 2) : 0;
  if (limit <= 0) {
    m_logger->Warn("no size announced and no room for a package: available={}", available);
    throw MarlException("download file failed.", kFailed);
  }
  m_logger->Info("no size announced, download bound {}", limit);
  return limit;
}

bool UpgradeImpl::IsSystemFitForUpgrade(const std::string& packagePath) {
  const uint64_t available = AvailableStorage();
  const uint64_t size = marl::base::filesystem::Extractor::GetUnCompressSize(packagePath);
  const bool fit = static_cast<int64_t>(available - 2 * size) >= kStorageReserve;
  m_logger->Info("system storage info [available:{}, packageSize: {}, fitForUpgrade:{}]", available, size, fit);
  return fit;
}

void UpgradeImpl::VerifyPackage(const PackageInfo& info, const std::string& path, bool checkSize) {
  const std::string kept = path + ".sig";
  // Fetched under a name of this run's own, so that no other run of the
  // package can remove or rewrite it meanwhile.
  const std::string signature =
      path + "." + std::to_string(marl::base::algorithm::snow_flake::GenerateSeqId()) + ".sig.part";
  const HeldFile held(m_heldFiles, signature);
  std::string reason;
  if (auto transfer = marl::base::module::ModuleManager::GetInstance()->TryGet<marl::file_transfer::FileTransfer>(true).lock()) {
    marl::file_transfer::DownloadInfo request;
    request.file = signature;
    request.url = SignatureUrl(info.fileUrl);
    // An answer without a length that ends before a signature's size was cut
    // short; one that runs on is cut at the bound.
    request.size = kSignatureBytes;
    request.maxSize = kSignatureLimit;
    // The fetch's outcome: 0 fetched, else the failure's code (-1: cancelled).
    auto done = std::make_shared<marl::base::threading::Promise<int32_t>>();
    const int64_t id = transfer->Download(request, [done](const marl::file_transfer::TransferStatusData& data) {
      using marl::file_transfer::TransferStatus;
      if (data.status == TransferStatus::Success) done->SetValue(0);
      if (data.status == TransferStatus::Failed) done->SetValue(data.code == 0 ? -1 : data.code);
      if (data.status == TransferStatus::Canceled) done->SetValue(-1);
    });
    std::string failure;
    if (!done->WaitFor(kSignatureFetchLimit)) {
      transfer->Cancel(id);
      failure = "signature fetch timed out";
    } else if (const int32_t code = done->Get(); code != 0) {
      failure = "signature fetch failed, code " + std::to_string(code);
    }
    if (!failure.empty()) {
      // Not the package's fault, also when the server has no signature (yet):
      // the package stays for the next attempt, which fetches the signature
      // again, and nothing is reported to the server.
      RemoveQuietly(signature);
      m_logger->Warn("{}, package kept: {}", failure, path);
      throw MarlException("download file failed.", kFailed);
    }
  } else {
    reason = "signature missing";
  }
  if (reason.empty()) {
    marl::base::security::PackageExpectation expectation;
    if (checkSize && info.fileSize > 0) expectation.size = info.fileSize;
    expectation.signaturePath = signature;
    const auto verdict = marl::base::security::PackageVerifier::Verify(path, expectation);
    if (!verdict.ok) {
      reason = verdict.reason;
    } else {
      std::error_code error;
      fs::rename(signature, kept, error);
      if (!error) return;
      reason = "signature not kept: " + error.message();
    }
  }
  RemoveQuietly(signature);
  RemoveQuietly(kept);
  m_logger->Warn("check signature failed: {}", reason);
  RefusePackage(info, path, "check signature failed.");
}

void UpgradeImpl::RefusePackage(const PackageInfo& info, const std::string& path, const std::string& message) {
  if (!path.empty()) RemoveQuietly(path);
  if (info.via == 1 && !info.sessionId.empty()) {
    try {
      ReportUpgradeFailure(info.sessionId, marl::upgrade::FailureReasonPackageCorrupted);
    } catch (const std::exception& e) {
      m_logger->Warn("report package corrupted failed: {}", e.what());
    }
  }
  throw MarlException(message, kFailed);
}

void UpgradeImpl::RefuseAnswer(const PackageInfo& info, const std::string& path) {
  // What the file held came under the same announced size: it goes too, and
  // the next attempt starts afresh.
  m_logger->Warn("download refused: the answer is not a package of {} bytes, delete file:{}", info.fileSize, path);
  RefusePackage(info, path, "download file refused.");
}

void UpgradeImpl::FailAgain(const PackageInfo& info, const std::string& failure) {
  m_logger->Warn("download failed again after a fresh start: {}", failure);
  if (info.via == 1 && !info.sessionId.empty()) {
    try {
      ReportUpgradeFailure(info.sessionId, marl::upgrade::FailureReasonOthers);
    } catch (const std::exception& e) {
      m_logger->Warn("report download failure failed: {}", e.what());
    }
  }
  throw MarlException("download file failed.", kFailed);
}

void UpgradeImpl::DownloadPackage(PackageInfo& info) {
  if (!shouldDownload) {
    m_logger->Info("shouldDownload is false, return");
    return;
  }
  const std::string dir = WorkFolder();
  if (!marl::base::filesystem::Path(dir).MakeDirectory()) {
    m_logger->Warn("make directory failed {}", dir);
    throw MarlException("make directory failed.", kFailed);
  }
  const PackageRun run(m_packageGates, info.fileUrl + "\n" + info.fileName);

  std::string stored;
  if (marl::base::profile::ProfileGet(kStorePackageKey, stored) && !stored.empty()) {
    std::string uri, name;
    try {
      const auto record = marl::base::json::Parse(stored);
      marl::base::json::FromJsonObject(record, "uri", uri);
      marl::base::json::FromJsonObject(record, "fileName", name);
    } catch (const std::exception& e) {
      m_logger->Warn("stored package record unreadable: {}", e.what());
    }
    const std::string safe = marl::base::filesystem::SafeFileName(name);
    const std::string path = (fs::path(dir) / safe).string();
    if (!uri.empty() && uri == info.fileUrl && !safe.empty() && marl::base::filesystem::PathInside(dir, path)) {
      const HeldFile held(m_heldFiles, path);
      const int64_t size = RegularFileSize(path);
      if (size >= 0 && (info.fileSize <= 0 || size == info.fileSize)) {
        VerifyPackage(info, path, true);
        info.downloadedFilePath = path;
        return;
      }
    }
  }

  const std::string name = info.fileName.empty() ? std::string() : LocalName(dir, info.fileName);
  // What a sweep leaves: the named package, or the temporary file of an
  // unnamed one, which an attempt that ended short left to be resumed.
  const std::string kept = name.empty() ? DownloadTask::TemporaryName(info.fileUrl) : name;
  std::optional<HeldFile> package;
  package.emplace(m_heldFiles, (fs::path(dir) / kept).string());
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    if (entry.path().filename().string() == kept) continue;
    if (m_heldFiles.contains(entry.path().string())) continue;  // another run's
    m_logger->Info("remove file {} when download file {}", entry.path().string(), info.fileName);
    fs::remove_all(entry.path(), error);
  }

  if (!name.empty()) {
    const std::string path = (fs::path(dir) / name).string();
    const int64_t size = RegularFileSize(path);
    if (size >= 0 && size == info.fileSize) {
      if (CheckFileMd5(path, info.fileMd5)) {
        VerifyPackage(info, path, true);
        info.downloadedFilePath = path;
        return;
      }
      RemoveQuietly(path);
      m_logger->Warn("md5 not equa, delete file {}", path);
    } else if (size > info.fileSize) {
      RemoveQuietly(path);
      m_logger->Warn("file size abnormal, local={},expect={}", size, info.fileSize);
    } else if (size < 0 && fs::symlink_status(path, error).type() != fs::file_type::not_found) {
      RemoveQuietly(path);  // something other than a regular file under the name
    }
    // Never past the announced size (without one, past the storage check's
    // figure); a transfer that left the file shorter failed, whatever it
    // said: its bytes stay for the next attempt.
    // A whole answer of another length than the announced size is not the
    // package (a notice, say): a refused package.
    // Kept bytes the server will not continue (a 416, another range) would
    // be asked for again by every later attempt: they go, and the package
    // is fetched afresh once.
    const marl::devman::DownloadInfo request{info.fileUrl, dir, name,
                                             info.fileSize > 0 ? info.fileSize : UnsizedPackageLimit(),
                                             info.fileSize > 0};
    for (bool restarted = false;; restarted = true) {
      const bool held = RegularFileSize(path) > 0;
      try {
        Devman().DownloadFile(request);
        break;
      } catch (const MarlException& e) {
        const auto* failure = dynamic_cast<const marl::base::exception::MarlDataException*>(&e);
        const std::string kind = failure ? failure->Data() : std::string();
        if (kind == marl::devman::kDownloadNotTheFile) RefuseAnswer(info, path);
        if (restarted) FailAgain(info, e.what());
        if (kind != marl::devman::kDownloadNotContinued || !held) throw;
      }
      m_logger->Warn("kept bytes not continued by the server, download afresh: {}", path);
      RemoveQuietly(path);
    }
    if (const int64_t got = RegularFileSize(path); info.fileSize > 0 && got >= 0 && got < info.fileSize) {
      m_logger->Warn("download ended short, package kept: local={},expect={}", got, info.fileSize);
      throw MarlException("download file failed.", kFailed);
    }
    if (!CheckFileMd5(path, info.fileMd5)) {
      m_logger->Warn("check md5 failed, delete file:{}", path);
      RefusePackage(info, path, "check md5 failed.");
    }
    VerifyPackage(info, path, true);
    info.downloadedFilePath = path;
    return;
  }

  const int64_t limit = info.fileSize > 0 ? 0 : UnsizedPackageLimit();
  auto task = std::make_shared<DownloadTask>(info.fileUrl, dir, info.fileSize, limit);
  const std::string temporary = (fs::path(dir) / task->TmpName()).string();
  if (info.fileSize > 0 && RegularFileSize(temporary) > info.fileSize) {
    // Longer than the package now announced at the address: no start of it.
    m_logger->Warn("file size abnormal, local={},expect={}", RegularFileSize(temporary), info.fileSize);
    RemoveQuietly(temporary);
  }
  // Kept bytes the server will not continue (a 416, another range) would be
  // asked for again by every later attempt: they go, and the package is
  // fetched afresh once.
  for (bool restarted = false;; restarted = true) {
    const bool held = RegularFileSize(temporary) > 0;
    m_downloadTask = task;
    if (task->Download()) break;
    const int32_t code = task->FailureCode();
    if (info.fileSize > 0 && code == marl::connection::kAnswerNotTheFile) RefuseAnswer(info, temporary);
    // Cut at the bound with no size announced: more than any package that
    // could be installed, so nothing of it is resumed.
    if (limit > 0 && RegularFileSize(temporary) >= limit) RemoveQuietly(temporary);
    // Code 0: cancelled, or no name in the answer.
    if (restarted && code != 0) FailAgain(info, "code " + std::to_string(code));
    if ((code != 416 && code != marl::connection::kAnswerNotContinued) || !held) {
      throw MarlException("download file failed.", kFailed);
    }
    m_logger->Warn("kept bytes not continued by the server, download afresh: {}", temporary);
    RemoveQuietly(temporary);
    task = std::make_shared<DownloadTask>(info.fileUrl, dir, info.fileSize, limit);
  }
  package.reset();
  info.fileName = task->FileName();
  const std::string path = (fs::path(dir) / info.fileName).string();
  const HeldFile held(m_heldFiles, path);
  if (!info.fileMd5.empty() && !CheckFileMd5(path, info.fileMd5)) {
    RefusePackage(info, {}, "check md5 failed.");  // the unnamed package's file is kept
  }
  VerifyPackage(info, path, false);
  info.downloadedFilePath = path;
  marl::base::profile::ProfileSet(kStorePackageKey,
                                  marl::serialize::ToJsonString(nlohmann::json{{"fileName", info.fileName},
                                                                               {"uri", info.fileUrl}}));
}

}  // namespace marl::compact::upgrade
