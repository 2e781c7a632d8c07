#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marl/base/log/log_manager.h"
#include "marl/base/log/log_thinning.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/business/talk/media/datadump/data_dump_wrapper.h"
#include "marl/business/talk/media/datadump/src/data_dump.h"
#include "marl/devman/devman.h"
#include "marl/feedback/feedback.h"
#include "marl/grand_account/grand_account.h"
#include "marl/log_export/log_export.h"
#include "rtckit/rtc_base/thread.h"

namespace marl::business::talk::media::data_dump {

// Threads: the work-thread operations of DataDumpWrapper post a task holding
// copies of their arguments (WriteData copies the data) and return at once;
// tasks run one at a time in posting order on "marl.data_dump". Writes in a
// row between two other operations share one task (an audio thread wakes
// the work thread once per batch, not once per block); at most
// kMaxPendingWrites writes wait: later ones are dropped and counted.
// GetDumpPath, IsDumping, UpdateDumpPath and CreateDumpFolder run on the
// caller's thread. Lock order: the path lock may be taken under the state
// lock, not the reverse.
//
// The dump root is the account's user folder + "dump" when an account
// module exists and answers an absolute folder, else the work path +
// "global" + "dump". Folders are created 0700, files 0600.
class DataDumpImpl : public DataDumpWrapper, public std::enable_shared_from_this<DataDumpImpl> {
 public:
  // Each waiting write holds a copy of its data; a stalled disk would otherwise queue them without end.
  static constexpr int kMaxPendingWrites = 400;

  DataDumpImpl();
  ~DataDumpImpl() override;

  void OnStart() override;
  void OnStop() override;

  void StartDump(const DumpFolderParam& param) override;
  void StopDump() override;
  void WriteData(const void* data, unsigned long length, DataType type, const DumpDataParam& param) override;
  void SetDumpFolderNum(int count) override;
  void SetDumpSize(int units, int typeMask) override;
  void SetVexoDumpSize(int units) override;
  marl::base::filesystem::Path GetDumpPath() override;
  bool IsDumping() override;
  void SetEnableVexoDump(bool enable) override;
  void WriteVexoDumpToFile() override;
  void UpdateDumpPath() override;
  void RemoveAll() override;
  marl::base::filesystem::Path CreateDumpFolder(const std::string& module, long long processNumber,
                                                int callId) override;

  // The neighbours' hooks, connected in OnStart where the neighbour exists.
  // Feedback dump collection (synchronous): the dump root, created if
  // missing, when the report asks for dumps; else "".
  std::string OnDumpCollect(const marl::feedback::Info2& info);
  // Log export into `target` (synchronous): a copy of the dump root when
  // "audio.data_dump.enable" is on.
  void OnLogExport(const std::string& target);
  // Feedback cleanup: RemoveAll when the report asked for dumps.
  void OnDumpCleanup(const marl::feedback::Info2& info);
  // A finished remote capture: RemoveAll.
  void OnCaptureFinished();
  // UpdateDumpPath when the new state is 0 or 2.
  void OnAccountStateChange(marl::grand_account::AccountState previous, marl::grand_account::AccountState state);

  // Waits until every task posted so far has run; for tests.
  void Settle();
  // The work thread; tests hold it busy with a task of their own.
  rtc::Thread& WorkThread() { return *m_thread; }
  // Writes dropped because kMaxPendingWrites were waiting.
  uint64_t DroppedWrites() const { return m_dropped.Count(); }

 private:
  struct PendingWrite {
    std::vector<uint8_t> data;
    unsigned long length;
    DataType type;
    DumpDataParam param;
  };
  using WriteBatch = std::vector<PendingWrite>;

  template <typename Task>
  void OnWork(Task&& task);
  void RunBatch(const std::shared_ptr<WriteBatch>& batch);
  void DoStartDump(const DumpFolderParam& param);
  void DoStopDump();
  void DoWrite(const void* data, unsigned long length, DataType type, const DumpDataParam& param);
  void DoRemoveAll();
  marl::base::filesystem::Path RootFromAccount() const;
  // The dump root, created if missing.
  marl::base::filesystem::Path EnsuredRoot();
  void Trim(const marl::base::filesystem::Path& parent, const marl::base::filesystem::Path& created, int limit);

  marl::base::filesystem::Path m_root;  // path lock
  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::atomic<bool> m_dumping{false};
  std::atomic<int32_t> m_vexoDumpSize{20 << 20};
  int64_t m_processNumber = 0;
  int32_t m_callId = 0;
  std::atomic<int32_t> m_typeMask{0};  // also read unlocked on audio threads
  std::atomic<int> m_folderLimit{10};
  marl::base::filesystem::Path m_currentFolder;  // state lock
  // By stream name; the first data of a name decides the writer's type.
  struct Writer {
    DataType type;
    std::unique_ptr<DataDump> dump;
  };
  std::map<std::string, Writer> m_writers;
  std::map<int, int> m_sizes;
  std::weak_ptr<marl::grand_account::GrandAccount> m_account;
  std::shared_ptr<marl::devman::Devman> m_devman;
  std::shared_ptr<marl::feedback::Feedback> m_feedback;
  std::shared_ptr<marl::log_export::LogExport> m_logExport;
  std::list<marl::base::threading::ScopedSignalConnection> m_connections;
  std::unique_ptr<rtc::Thread> m_thread;
  mutable std::mutex m_pathMutex;
  mutable std::mutex m_stateMutex;
  std::mutex m_batchMutex;
  std::shared_ptr<WriteBatch> m_openBatch;  // writes still joining its posted task
  int m_pendingWrites = 0;                  // batch lock
  static constexpr size_t kSpareBuffers = 64;
  std::vector<std::vector<uint8_t>> m_spareBuffers;  // batch lock
  marl::base::log::LogThinning m_dropped;
};

}  // namespace marl::business::talk::media::data_dump
