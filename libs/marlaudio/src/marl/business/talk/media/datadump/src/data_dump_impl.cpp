#include "marl/business/talk/media/datadump/src/data_dump_impl.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <future>
#include <utility>
#include <vector>

#include "marl/base/filesystem/app_path.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"

namespace marl::business::talk::media::data_dump {

namespace {
using marl::base::filesystem::Path;
using marl::base::log::LogManager;
using marl::base::module::ModuleManager;

constexpr unsigned kFolderMode = 0700;
constexpr int kOtherModuleFolderLimit = 4;

// A root RemoveAll may act on: absolute and ending in "dump".
bool IsDumpRoot(const Path& root) {
  return !root.IsEmpty() && root.Native().is_absolute() && root.GetFileName() == "dump";
}

Path WorkRoot() { return marl::base::filesystem::GetAppWorkPath().Append("global").Append("dump"); }
}  // namespace

DataDumpImpl::DataDumpImpl()
    : m_logger(LogManager::GetCommonLogger("marl.audio.data_dump")),
      m_account(ModuleManager::GetInstance()->TryGet<marl::grand_account::GrandAccount>()),
      m_thread(rtc::Thread::Create()) {
  m_thread->SetName("marl.data_dump", nullptr);
  m_thread->Start();
}

DataDumpImpl::~DataDumpImpl() {
  m_thread->Stop();
  m_thread.reset();
  m_connections.clear();
  m_writers.clear();
}

template <typename Task>
void DataDumpImpl::OnWork(Task&& task) {
  if (m_thread->IsCurrent()) {
    task();
    return;
  }
  {
    // Later writes go behind this task.
    std::lock_guard<std::mutex> lock(m_batchMutex);
    m_openBatch.reset();
  }
  // The destructor joins the thread before anything else goes.
  m_thread->PostTask(RTC_FROM_HERE, std::forward<Task>(task));
}

void DataDumpImpl::RunBatch(const std::shared_ptr<WriteBatch>& batch) {
  WriteBatch writes;
  {
    std::lock_guard<std::mutex> lock(m_batchMutex);
    writes.swap(*batch);
    if (m_openBatch == batch) m_openBatch.reset();
    m_pendingWrites -= static_cast<int>(writes.size());
  }
  for (const auto& write : writes) DoWrite(write.data.data(), write.length, write.type, write.param);
  std::lock_guard<std::mutex> lock(m_batchMutex);
  for (auto& write : writes) {
    if (m_spareBuffers.size() >= kSpareBuffers) break;
    m_spareBuffers.push_back(std::move(write.data));
  }
}

void DataDumpImpl::Settle() {
  if (m_thread->IsCurrent()) return;
  auto done = std::make_shared<std::promise<void>>();
  auto settled = done->get_future();
  m_thread->PostTask(RTC_FROM_HERE, [done] { done->set_value(); });
  settled.wait();
}

Path DataDumpImpl::RootFromAccount() const {
  if (auto account = m_account.lock()) {
    Path folder(account->GetUserFolder());
    if (!folder.IsEmpty() && folder.Native().is_absolute()) return folder.Append("dump");
    m_logger->Warn("account user folder [{}] is not absolute, dump root stays below the work path",
                   folder.GetUtf8String());
  }
  return WorkRoot();
}

void DataDumpImpl::OnStart() {
  std::weak_ptr<DataDumpImpl> weak = shared_from_this();
  auto* manager = ModuleManager::GetInstance();
  m_feedback = manager->TryGet<marl::feedback::Feedback>().lock();
  m_devman = manager->TryGet<marl::devman::Devman>().lock();
  {
    std::lock_guard<std::mutex> lock(m_pathMutex);
    m_root = RootFromAccount();
  }
  OnWork([this] {
    m_sizes[kOtherData] = 50;
    m_sizes[kAudioData] = 20;
    m_sizes[kNoData] = 20;
  });

  const auto logic = marl::base::threading::Fiber::GetLogicExecutor();
  if (m_feedback) {
    auto& signals = m_feedback->GetSignals();
    m_connections.emplace_back(signals.onDumpCollect.Connect([weak](const marl::feedback::Info2& info) {
      auto self = weak.lock();
      return self ? self->OnDumpCollect(info) : std::string();
    }));
    m_connections.emplace_back(signals.onDumpCleanup.Connect(
        [weak](const marl::feedback::Info2& info) {
          if (auto self = weak.lock()) self->OnDumpCleanup(info);
        },
        logic, "Feedback.onDumpCleanup"));
  } else {
    m_logger->Info("dump hook not available: {}", "feedback");
  }
  m_logExport = manager->TryGet<marl::log_export::LogExport>().lock();
  if (m_logExport) {
    m_connections.emplace_back(m_logExport->GetSignals().onLogExport.Connect([weak](const std::string& target) {
      if (auto self = weak.lock()) self->OnLogExport(target);
    }));
  } else {
    m_logger->Info("dump hook not available: {}", "log export");
  }
  if (m_devman) {
    // A pushed capture packs the dump root and, once its archive arrived,
    // the dumps go.
    auto& signals = m_devman->GetSignals();
    m_connections.emplace_back(signals.onCollectCaptureFiles->Connect([weak] {
      auto self = weak.lock();
      return self ? self->EnsuredRoot().GetUtf8String() : std::string();
    }));
    m_connections.emplace_back(signals.onCaptureUploaded.Connect(
        [weak] {
          if (auto self = weak.lock()) self->OnCaptureFinished();
        },
        logic, "Devman.onCaptureUploaded"));
  } else {
    m_logger->Info("dump hook not available: {}", "device management capture");
  }
  if (auto account = m_account.lock()) {
    m_connections.emplace_back(account->GetSignals().onAccountStateChange.Connect(
        [weak](marl::grand_account::AccountState previous, marl::grand_account::AccountState state) {
          if (auto self = weak.lock()) self->OnAccountStateChange(previous, state);
        },
        logic, "GrandAccount.onAccountStateChange"));
  }
}

void DataDumpImpl::OnStop() { StopDump(); }

Path DataDumpImpl::EnsuredRoot() {
  const Path root = GetDumpPath();
  if (!root.Exists()) root.MakeDirectory(kFolderMode);
  return root;
}

std::string DataDumpImpl::OnDumpCollect(const marl::feedback::Info2& info) {
  if (!info.withDump) return std::string();
  const std::string root = EnsuredRoot().GetUtf8String();
  m_logger->Info("dump path = [{}]", root);
  m_logger->Info("feedback commit dump path = [{}]", root);
  return root;
}

void DataDumpImpl::OnLogExport(const std::string& target) {
  bool enabled = false;
  marl::base::profile::ProfileGet("audio.data_dump.enable", enabled);
  if (!enabled) return;
  const Path root = EnsuredRoot();
  m_logger->Info("local export dump from -> to = [{}]->[{}]", root.GetUtf8String(), target);
  Path::CopyFileByPath(root, Path(target));
}

void DataDumpImpl::OnDumpCleanup(const marl::feedback::Info2& info) {
  if (info.withDump) RemoveAll();
}

void DataDumpImpl::OnCaptureFinished() { RemoveAll(); }

void DataDumpImpl::OnAccountStateChange(marl::grand_account::AccountState, marl::grand_account::AccountState state) {
  if (state == 0 || state == 2) UpdateDumpPath();
}

void DataDumpImpl::StartDump(const DumpFolderParam& param) {
  OnWork([this, param] { DoStartDump(param); });
}

void DataDumpImpl::DoStartDump(const DumpFolderParam& param) {
  m_logger->Info("start dump,processNumber = [{}],callId = [{}],type = [{}]", param.processNumber, param.callId,
                 param.type);
  std::lock_guard<std::mutex> lock(m_stateMutex);
  if (m_dumping) {
    m_logger->Warn("is in dumping now,do not start again!");
    return;
  }
  m_dumping = true;
  m_writers.clear();
  m_currentFolder = CreateDumpFolder("adm", param.processNumber, param.callId);
  m_processNumber = param.processNumber;
  m_callId = param.callId;
  m_typeMask = param.type;
}

void DataDumpImpl::StopDump() {
  OnWork([this] { DoStopDump(); });
}

void DataDumpImpl::DoStopDump() {
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (!m_dumping) {
      m_logger->Warn("is not in dumping now,no need to stop!");
      return;
    }
    m_dumping = false;
    m_currentFolder = Path();
  }
  m_logger->Info("stop dump");
  m_processNumber = 0;
  m_callId = 0;
  m_typeMask = 0;
  m_writers.clear();  // each writer completes its file
}

void DataDumpImpl::WriteData(const void* data, unsigned long length, DataType type, const DumpDataParam& param) {
  if ((m_typeMask.load(std::memory_order_relaxed) & type) == 0) return;
  if (m_thread->IsCurrent()) {
    DoWrite(data, length, type, param);
    return;
  }
  const size_t bytes = type == kAudioData ? 2 * static_cast<size_t>(length) : static_cast<size_t>(length);
  const auto* bytesIn = static_cast<const uint8_t*>(data);
  std::shared_ptr<WriteBatch> post;
  {
    std::lock_guard<std::mutex> lock(m_batchMutex);
    if (m_pendingWrites < kMaxPendingWrites) {
      ++m_pendingWrites;
      if (!m_openBatch) {
        m_openBatch = std::make_shared<WriteBatch>();
        m_openBatch->reserve(16);
        post = m_openBatch;
      }
      // Buffers come back from the work thread, so steady writing allocates nothing.
      std::vector<uint8_t> copy;
      if (!m_spareBuffers.empty()) {
        copy = std::move(m_spareBuffers.back());
        m_spareBuffers.pop_back();
      }
      if (bytesIn) {
        copy.assign(bytesIn, bytesIn + bytes);
      } else {
        copy.assign(bytes, 0);
      }
      m_openBatch->push_back(PendingWrite{std::move(copy), length, type, param});
    } else {
      const auto noted = m_dropped.Note();
      if (noted.log) {
        m_logger->Warn("dump write of [{}] dropped, {} writes pending, {} dropped", param.name, kMaxPendingWrites,
                       noted.count);
      }
      return;
    }
  }
  if (post) m_thread->PostTask(RTC_FROM_HERE, [this, post] { RunBatch(post); });
}

void DataDumpImpl::DoWrite(const void* data, unsigned long length, DataType type, const DumpDataParam& param) {
  if ((m_typeMask & type) == 0) return;
  if (type != kAudioData && type != kOtherData) return;
  try {
    auto found = m_writers.find(param.name);
    if (found != m_writers.end()) {
      // A writer of the other type takes the same bytes in its own units.
      unsigned long units = length;
      if (found->second.type == kAudioData && type == kOtherData) units = length / 2;
      if (found->second.type == kOtherData && type == kAudioData) units = 2 * length;
      found->second.dump->WriteDump(data, units);
      return;
    }
    std::unique_ptr<DataDump> writer;
    if (type == kAudioData) {
      writer = std::make_unique<AudioDataDump>();
    } else {
      writer = std::make_unique<OtherDataDump>();
    }
    writer->SetDumpSize(m_sizes[type]);
    writer->SetFileName(param.name);
    Path folder;
    {
      std::lock_guard<std::mutex> lock(m_stateMutex);
      folder = m_currentFolder;
    }
    writer->SetDumpPath(folder);
    if (type == kAudioData) writer->SetAudioFormat(param.sampleRate, param.channels, param.reserved);
    writer->WriteDump(data, length);
    m_writers.emplace(param.name, Writer{type, std::move(writer)});
  } catch (const std::exception& e) {
    DoStopDump();
    m_logger->Error("write dump catch exception = [{}],stop dump", e.what());
  } catch (...) {
    DoStopDump();
    m_logger->Error("write dump unknown exception");
  }
}

void DataDumpImpl::SetDumpFolderNum(int count) {
  OnWork([this, count] {
    m_logger->Info("set dump folder num = [{}]", count);
    m_folderLimit = count;
  });
}

void DataDumpImpl::SetDumpSize(int units, int typeMask) {
  OnWork([this, units, typeMask] {
    const int clamped = std::clamp(units, 0, kMaxDumpSizeUnits);
    for (auto& [type, size] : m_sizes) {
      if ((type & typeMask) != 0) size = clamped;
    }
  });
}

void DataDumpImpl::SetVexoDumpSize(int units) {
  OnWork([this, units] {
    m_logger->Info(" DataDumpImpl::SetVexoDumpSize = [{}]", units);
    m_vexoDumpSize = DumpUnitsToBytes(units);
  });
}

Path DataDumpImpl::GetDumpPath() {
  std::lock_guard<std::mutex> lock(m_pathMutex);
  return m_root;
}

bool DataDumpImpl::IsDumping() {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return m_dumping;
}

void DataDumpImpl::SetEnableVexoDump(bool enable) {
  OnWork([this, enable] { m_logger->Info("DataDumpImpl::SetEnableVexoDump = [{}]", enable); });
}

void DataDumpImpl::WriteVexoDumpToFile() { m_logger->Info("write vexo dump to file"); }

void DataDumpImpl::UpdateDumpPath() {
  if (m_account.expired()) {
    m_logger->Warn("grandAccount not exist,update failed");
    return;
  }
  const Path root = RootFromAccount();
  std::lock_guard<std::mutex> lock(m_pathMutex);
  m_root = root;
}

void DataDumpImpl::RemoveAll() {
  OnWork([this] { DoRemoveAll(); });
}

void DataDumpImpl::DoRemoveAll() {
  const Path root = GetDumpPath();
  std::lock_guard<std::mutex> lock(m_stateMutex);
  try {
    m_logger->Info("remove all dump folders, inDumping = [{}], path = [{}], folderPath = [{}]", m_dumping.load(),
                   root.GetUtf8String(), m_currentFolder.GetUtf8String());
    if (!IsDumpRoot(root)) {
      m_logger->Warn("dump root [{}] is not a dump folder, nothing removed", root.GetUtf8String());
      return;
    }
    if (!m_dumping) {
      m_logger->Info("remove all dump folders path = [{}],result = [{}]", root.GetUtf8String(), root.RemoveDir());
      return;
    }
    for (const Path& module : root.GetChildren()) {
      if (!module.IsDirectory()) continue;
      for (const Path& folder : module.GetChildren()) {
        if (folder == m_currentFolder) continue;
        const bool removed = folder.IsDirectory() ? folder.RemoveDir() : folder.RemoveFile();
        m_logger->Info("DataDumpImpl::RemoveAll() path = [{}],result = [{}]", folder.GetUtf8String(), removed);
      }
    }
  } catch (const std::exception& e) {
    m_logger->Warn("DataDumpImpl::RemoveAll catch std::exception. what = [{}]", e.what());
  } catch (...) {
    m_logger->Warn("DataDumpImpl::RemoveAll catch unknown exception");
  }
}

Path DataDumpImpl::CreateDumpFolder(const std::string& module, long long processNumber, int callId) {
  m_logger->Info("create dump folder [{}] [{}] [{}]", module, processNumber, callId);
  Path root = GetDumpPath();
  if (root.IsEmpty()) root = marl::base::filesystem::GetAppWorkPath().Append("dump");
  const Path parent = Path(root).Append(module);
  const Path folder = Path(parent).Append(std::to_string(processNumber) + "_" + std::to_string(callId));
  if (folder.Exists()) return folder;
  if (!folder.MakeDirectory(kFolderMode)) {
    m_logger->Warn("Audio create dump: {} failed", folder.GetUtf8String());
    return Path();
  }
  Trim(parent, folder, module == "adm" ? m_folderLimit.load() : kOtherModuleFolderLimit);
  return folder;
}

// Removes the oldest dump folders of `parent` until at most `limit` entries
// stay (a limit below 1 counts as 1); `created` is never removed.
void DataDumpImpl::Trim(const Path& parent, const Path& created, int limit) {
  limit = std::max(limit, 1);
  try {
    if (static_cast<int>(parent.GetChildren().size()) <= limit) return;
    std::vector<std::pair<int64_t, Path>> folders;
    for (const Path& child : parent.GetChildren()) {
      if (child.IsDirectory() && !(child == created)) folders.emplace_back(child.GetLastWriteTime(), child);
    }
    std::stable_sort(folders.begin(), folders.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [time, folder] : folders) {
      if (!folder.RemoveDir()) m_logger->Warn("create dump folder remove dir [{}] failed", folder.GetUtf8String());
      if (static_cast<int>(parent.GetChildren().size()) <= limit) break;
    }
  } catch (const std::exception& e) {
    m_logger->Warn("DataDumpImpl remove create file catch std::exception. what = [{}]", e.what());
  } catch (...) {
    m_logger->Warn("DataDumpImpl remove create file catch unknown exception");
  }
}

}  // namespace marl::business::talk::media::data_dump
