#pragma once

// One file of the file-transfer module: its actions, the status derived from
// theirs, the summed progress and the reports to the module.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "file_transfer_action.h"

namespace marl::file_transfer {

class FileTransferTask {
 public:
  FileTransferTask(TransferType type, std::string bizType);
  virtual ~FileTransferTask();
  FileTransferTask(const FileTransferTask&) = delete;
  FileTransferTask& operator=(const FileTransferTask&) = delete;

  virtual void SetFileInfo(const std::string& path, int64_t size);
  virtual void Recycle();

  void SetRequestHeaders(const HeaderMap& headers) { m_requestHeaders = headers; }
  void SetStatusCallback(std::function<void(int64_t, const TransferStatus&, int)> callback) {
    m_statusCallback = std::move(callback);
  }
  void SetFinishCallback(std::function<void(int64_t)> callback) { m_finishCallback = std::move(callback); }
  void SetActionFinishCallback(std::function<void(const std::string&, int64_t)> callback) {
    m_actionFinishCallback = std::move(callback);
  }

  // Logic executor: recount, report a finished action once, derive the status.
  void OnActionStatusChanged(const std::shared_ptr<FileTransferAction>& action);
  // Logic executor: an action ended Success (once per action).
  virtual void OnActionSucceeded(const FileTransferAction& /*action*/) {}
  void CountActionStatus();
  void UpdateStatus();
  // Engine thread.
  void UpdateProgress();

  std::string GetFileName() const;
  HeaderMap GetResponseHeaders() const;
  std::string GetResponseBody() const;

  int64_t SeqId() const { return m_seqId; }
  TransferType Type() const { return m_type; }
  const std::string& BizType() const { return m_bizType; }
  const std::string& FilePath() const { return m_path; }
  TransferStatus Status() const { return m_status.load(); }
  int64_t TotalSize() const { return m_totalSize.load(); }
  int64_t TransferredSize() const { return m_transferredSize.load(); }
  const std::vector<std::shared_ptr<FileTransferAction>>& Actions() const { return m_actions; }
  // Statuses Waiting … Success as counted last.
  int Count(TransferStatus status) const { return m_counts[static_cast<int>(status) - 1]; }

 protected:
  // Installs the action's callbacks and lists it.
  void AddAction(const std::shared_ptr<FileTransferAction>& action, const std::weak_ptr<FileTransferTask>& self);
  static std::weak_ptr<connection::HttpConnectionManager> Manager();
  void CloseFile();

  std::shared_ptr<base::log::Logger> m_logger;
  const int64_t m_seqId;
  const TransferType m_type;
  const std::string m_bizType;
  std::string m_path;
  std::atomic<TransferStatus> m_status{TransferStatus::None};
  std::atomic<int64_t> m_totalSize{-1};
  std::atomic<int64_t> m_transferredSize{-1};
  std::function<void(int64_t, const TransferStatus&, int)> m_statusCallback;
  std::function<void(int64_t)> m_finishCallback;
  std::function<void(const std::string&, int64_t)> m_actionFinishCallback;
  int m_counts[6] = {};  // Waiting, Ready, Transfering, Failed, Canceled, Success
  std::vector<std::shared_ptr<FileTransferAction>> m_actions;
  HeaderMap m_requestHeaders;
  int m_fd = -1;
};

class FileTransferTaskHttpDownload final : public FileTransferTask,
                                           public std::enable_shared_from_this<FileTransferTaskHttpDownload> {
 public:
  explicit FileTransferTaskHttpDownload(std::string bizType)
      : FileTransferTask(TransferType::Download, std::move(bizType)) {}
  void PrepareFile(bool resume);
  // The request's size and bound (DownloadInfo), for the action.
  void SetBounds(int64_t size, int64_t maxSize) {
    m_expected = size;
    m_maxSize = maxSize;
  }
  void AddPart(int partNumber, const std::string& url);

 private:
  int64_t m_expected = 0;
  int64_t m_maxSize = 0;
};

class FileTransferTaskHttpMultiDownload final
    : public FileTransferTask,
      public std::enable_shared_from_this<FileTransferTaskHttpMultiDownload> {
 public:
  explicit FileTransferTaskHttpMultiDownload(std::string bizType)
      : FileTransferTask(TransferType::Download, std::move(bizType)) {}
  // Truncates the file at the first part, counted from its start, that is
  // not complete.
  // Complete are the parts its record "<file>.parts" names (a line
  // "<offset> <size>" per part, appended as each part ends); without a
  // record, those the file's size covers.
  void PrepareFile(const std::vector<DownloadPart>& parts);
  void SetFileInfo(const std::string& path, int64_t size) override;
  void Recycle() override;
  void AddParts(const std::vector<DownloadPart>& parts);
  void OnActionSucceeded(const FileTransferAction& action) override;

  static std::string RecordPath(const std::string& path) { return path + ".parts"; }

 private:
  // Rewrites the record to the parts complete now; false when it cannot be
  // written.
  bool WriteRecord();

  std::vector<std::pair<int64_t, int64_t>> m_complete;  // offset, size
};

class FileTransferTaskHttpUpload final : public FileTransferTask,
                                         public std::enable_shared_from_this<FileTransferTaskHttpUpload> {
 public:
  explicit FileTransferTaskHttpUpload(std::string bizType)
      : FileTransferTask(TransferType::Upload, std::move(bizType)) {}
  void SetFileInfo(const std::string& path, int64_t size) override;
  void Recycle() override;
  void AddParts(const std::vector<UploadPart>& parts);
};

class FileTransferTaskHttpAppendUpload final
    : public FileTransferTask,
      public std::enable_shared_from_this<FileTransferTaskHttpAppendUpload> {
 public:
  explicit FileTransferTaskHttpAppendUpload(std::string bizType)
      : FileTransferTask(TransferType::Upload, std::move(bizType)) {}
  void SetFileInfo(const std::string& path, int64_t size) override;
  void Recycle() override;
  void AddUploadInfo(const AppendUploadInfo& info);
};

}  // namespace marl::file_transfer
