#pragma once

// The file-transfer module as its upload callers see it. Each part of an
// Upload is PUT through the real connection manager (so the server sees the
// bytes); reports arrive on the logic executor as the engine's do: 2 at the
// start, then 5 (status 2xx), 3 or, after Cancel, 4. A held upload stops
// after its report 2 until Release; progress is what SetSent says.

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marl/base/threading/fiber.h"
#include "marl/connection/http_connection_manager.h"
#include "marl/file_transfer/file_transfer.h"

namespace beamora::testing {

class FakeFileTransfer : public marl::file_transfer::FileTransfer,
                         public std::enable_shared_from_this<FakeFileTransfer> {
 public:
  using Status = marl::file_transfer::TransferStatus;

  explicit FakeFileTransfer(std::shared_ptr<marl::connection::HttpConnectionManager> manager)
      : m_manager(std::move(manager)) {}

  // Uploads started from now on wait after their report 2 (until Release).
  void Hold(bool hold) { m_hold = hold; }
  // The next Upload reports 2 before it returns its id, as the engine may.
  void ReportBeforeReturn(bool early) { m_early = early; }
  // The next Upload fails at once (-1, no report).
  void RefuseNext() { m_refuse = true; }
  // Bytes a held task reports as sent.
  void SetSent(int64_t id, int64_t sent) {
    std::lock_guard lock(m_mutex);
    m_tasks[id].sent = sent;
  }
  // Lets a held task PUT its parts.
  void Release(int64_t id) {
    std::shared_ptr<Task> task;
    {
      std::lock_guard lock(m_mutex);
      const auto it = m_tasks.find(id);
      if (it == m_tasks.end() || it->second.ended) return;
      task = std::make_shared<Task>(it->second);
    }
    Run(id, *task);
  }
  std::vector<marl::file_transfer::UploadInfo> Uploads() const {
    std::lock_guard lock(m_mutex);
    return m_uploads;
  }
  // Ids of the tasks still running, in start order.
  std::vector<int64_t> Running() const {
    std::lock_guard lock(m_mutex);
    std::vector<int64_t> ids;
    for (const auto& [id, task] : m_tasks) {
      if (!task.ended) ids.push_back(id);
    }
    return ids;
  }

  int64_t Upload(const marl::file_transfer::UploadInfo& info,
                 const marl::file_transfer::StatusCallback& callback) override {
    if (m_refuse.exchange(false)) return -1;
    int64_t id = 0;
    Task task{info, callback};
    {
      std::lock_guard lock(m_mutex);
      id = m_nextId++;
      m_uploads.push_back(info);
      m_tasks[id] = task;
    }
    if (m_early.exchange(false)) callback(id, Status::Transfering, 0);
    if (m_hold) {
      Report(id, Status::Transfering, 0, false);
    } else {
      Run(id, task);
    }
    return id;
  }

  bool Cancel(int64_t id) override {
    {
      std::lock_guard lock(m_mutex);
      const auto it = m_tasks.find(id);
      if (it == m_tasks.end() || it->second.ended) return false;
    }
    Report(id, Status::Canceled, 0, true);
    return true;
  }

  marl::file_transfer::TransferProgressInfo GetTransferProgress(int64_t id) override {
    std::lock_guard lock(m_mutex);
    const auto it = m_tasks.find(id);
    if (it == m_tasks.end()) return {};
    return {id, it->second.info.size, it->second.sent};
  }

  int64_t AppendUpload(const marl::file_transfer::AppendUploadInfo&,
                       const marl::file_transfer::StatusCallback&) override {
    return -1;
  }
  int64_t AppendUpload(const marl::file_transfer::AppendUploadInfo&,
                       const marl::file_transfer::StatusDataCallback&) override {
    return -1;
  }
  int64_t Download(const marl::file_transfer::DownloadInfo&, const marl::file_transfer::StatusCallback&) override {
    return -1;
  }
  int64_t Download(const marl::file_transfer::DownloadInfo&, const marl::file_transfer::StatusDataCallback&) override {
    return -1;
  }
  int64_t MultiDownload(const marl::file_transfer::MultiDownloadInfo&,
                        const marl::file_transfer::StatusCallback&) override {
    return -1;
  }
  void SetBizTypeMaxCount(const std::string&, int) override {}

 private:
  struct Task {
    marl::file_transfer::UploadInfo info;
    marl::file_transfer::StatusCallback callback;
    int64_t sent = 0;
    bool ended = false;
  };

  // Reports on the logic executor; a final report ends the task once.
  void Report(int64_t id, Status status, int code, bool final) {
    marl::file_transfer::StatusCallback callback;
    {
      std::lock_guard lock(m_mutex);
      auto& task = m_tasks[id];
      if (task.ended) return;
      if (final) task.ended = true;
      callback = task.callback;
    }
    marl::base::threading::Fiber::Async([callback, id, status, code] { callback(id, status, code); },
                                        marl::base::threading::Fiber::GetLogicExecutor(), "FakeFileTransfer.Report");
  }

  void Run(int64_t id, const Task& task) {
    std::weak_ptr<FakeFileTransfer> weak = weak_from_this();
    marl::base::threading::Fiber::Async(
        [weak, id, info = task.info] {
          auto self = weak.lock();
          if (!self) return;
          self->Report(id, Status::Transfering, 0, false);
          std::ifstream in(info.file, std::ios::binary);
          const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
          int code = 200;
          for (const auto& part : info.parts) {
            auto connection = self->m_manager->CreateConnection(false);
            connection->SetUrl("");
            for (const auto& [name, value] : part.headers) connection->AddHeader(name, value);
            const auto begin = std::min<size_t>(bytes.size(), static_cast<size_t>(part.offset));
            connection->SetBody(bytes.substr(begin, static_cast<size_t>(part.size)), "application/octet-stream");
            connection->SetReceiveCallback([](const char*, int size) -> size_t { return size > 0 ? size : 0; });
            code = connection->Put(part.url).httpCode;
            if (code < 200 || code > 299) break;
          }
          const bool ok = code >= 200 && code <= 299;
          if (ok) self->SetSent(id, info.size);
          self->Report(id, ok ? Status::Success : Status::Failed, code, true);
        },
        marl::base::threading::Fiber::GetWorkerExecutor(), "FakeFileTransfer.Put");
  }

  std::shared_ptr<marl::connection::HttpConnectionManager> m_manager;
  mutable std::mutex m_mutex;
  std::map<int64_t, Task> m_tasks;
  std::vector<marl::file_transfer::UploadInfo> m_uploads;
  int64_t m_nextId = 1;
  std::atomic<bool> m_hold{false};
  std::atomic<bool> m_early{false};
  std::atomic<bool> m_refuse{false};
};

}  // namespace beamora::testing
