#pragma once
// The bookkeeping of one upload's file transfers and the one routine that
// starts them and waits for their end, shared by the HTTP uploader and the
// module's pushed-file uploads.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/promise.h"
#include "marl/devman/devman_client_records.h"
#include "marl/file_transfer/file_transfer.h"

namespace marl::common::devman {

// Shared between the waiting upload and the engine's reports, which arrive on
// any thread (before FileTransfer::Upload has returned the task's id, too).
// `done` is fulfilled once, with true when no task failed, and only after
// every transfer was started (Started()).
class TransferTasks {
 public:
  explicit TransferTasks(int fileCount) : m_fileCount(fileCount) {}
  TransferTasks(const TransferTasks&) = delete;
  TransferTasks& operator=(const TransferTasks&) = delete;

  // A task id FileTransfer::Upload answered (ignored when it has ended already).
  void Add(int64_t id);
  // One report of the engine.
  void Report(int64_t id, file_transfer::TransferStatus status);
  // The end of one of the running tasks; false (and nothing changes) for an
  // id that is not running.
  bool End(int64_t id, bool success);
  // A file that could not be started counts as failed.
  void Fail() { m_failed.store(true); }
  // Every transfer was started: an empty set now ends the wait.
  void Started();
  std::set<int64_t> Running() const;
  bool Failed() const { return m_failed.load(); }
  // The number of storage URLs of the upload (every ended one counts 100 %).
  int FileCount() const { return m_fileCount; }

  std::shared_ptr<base::threading::Promise<bool>> done = std::make_shared<base::threading::Promise<bool>>();

 private:
  void FulfilIfOver();  // under m_mutex

  mutable std::mutex m_mutex;
  std::set<int64_t> m_tasks;
  std::set<int64_t> m_ended;
  bool m_started = false;
  std::atomic<bool> m_failed{false};
  const int m_fileCount;
};

// The uploads of one uploader by id, for progress and cancel from other
// tasks. Any thread.
class TransferTaskTable {
 public:
  // Replaces the id's entry.
  void Put(int id, std::shared_ptr<TransferTasks> tasks);
  // The id's entry; null when there is none or it was cancelled.
  std::shared_ptr<TransferTasks> Find(int id) const;
  // Removes the id's entry when it still is `tasks`.
  void Remove(int id, const std::shared_ptr<TransferTasks>& tasks);
  // The entry with running tasks, dropped from the table (its key stays);
  // null when there is nothing to cancel.
  std::shared_ptr<TransferTasks> TakeForCancel(int id);

 private:
  mutable std::mutex m_mutex;
  std::unordered_map<int, std::shared_ptr<TransferTasks>> m_tasks;
};

// Percent of an upload: each file that no longer runs counts 100, each
// running one its bytes sent of the bytes to send (`bytes` of a task id:
// sent, total); an upload without files is 100.
int UploadProgress(const TransferTasks& tasks, const std::function<std::pair<int64_t, int64_t>(int64_t)>& bytes);

// How long an upload may wait for its transfers before it is cancelled: a
// transfer whose end is never reported would otherwise hold its caller (and,
// for an alarm, every later alarm) for good.
inline constexpr std::chrono::minutes kUploadWaitLimit{30};

// The first request path that has a storage URL but no readable file (empty
// when every such file is there). Request and reply pair up by position.
std::string MissingUploadFile(const UploadUrlRequest& request, const UploadUrlResponse& reply);

// Starts one transfer per (request entry, reply entry with a URL) through
// `transfer` under `business`, records them in `tasks` and waits on its
// promise at most kUploadWaitLimit (the framework's clock). A missing file, a
// failed or cancelled transfer or the time limit cancel what still runs and
// throw MarlException "upload file failed" 900599. Nothing started: returns.
void TransferAndWait(file_transfer::FileTransfer& transfer, const std::string& business,
                     const UploadUrlRequest& request, const UploadUrlResponse& reply,
                     const std::shared_ptr<TransferTasks>& tasks, base::log::Logger& logger);

}  // namespace marl::common::devman
