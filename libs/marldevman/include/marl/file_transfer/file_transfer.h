#pragma once

// The file-transfer module: uploads files to and downloads them from HTTP
// servers as tasks of one or more requests, with a concurrency limit per
// business type.
// Found through the module manager by this interface type. The positions of
// the operations are a contract with the callers.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "marl/base/module/module.h"

namespace marl::file_transfer {

// The numbers reach the module's users.
enum class TransferStatus : int32_t {
  None = 0,
  Waiting = 1,
  Transfering = 2,
  Failed = 3,
  Canceled = 4,
  Success = 5,
  Ready = 6,
};

enum class TransferType : int32_t { Upload = 0, Download = 1 };

struct UploadPart {
  int64_t index = 0;
  int64_t offset = 0;
  int64_t size = 0;
  std::string md5;  // sent as Content-MD5; empty for none
  std::string url;
  bool needUpload = true;  // false: already on the server
  std::map<std::string, std::string> headers;
};

struct DownloadPart {
  int64_t leading = 0;
  int64_t offset = 0;
  int64_t size = 0;
  std::string url;  // the address of this chunk alone
  int64_t trailing = 0;
};

struct UploadInfo {
  std::string bizType;
  std::string file;
  int64_t size = 0;  // <= 0: the sum of the parts
  std::vector<UploadPart> parts;
};

struct AppendUploadInfo {
  std::string bizType;
  std::string file;
  int64_t size = 0;
  std::string md5;
  std::string url;
  int64_t offset = 0;
  std::map<std::string, std::string> headers;
  std::string method;  // exactly "POST" posts; anything else puts
};

struct DownloadInfo {
  std::string bizType;
  std::string file;
  int64_t size = 0;  // 0 when not known
  std::string url;
  bool resume = false;  // false empties an existing file first
  std::map<std::string, std::string> headers;
  int64_t maxSize = 0;  // bytes the file may reach; 0: no bound
};

struct MultiDownloadInfo {
  std::string bizType;
  std::string file;
  int64_t size = 0;
  std::vector<DownloadPart> parts;
  std::map<std::string, std::string> headers;
};

struct TransferProgressInfo {
  int64_t seqId = -1;
  int64_t totalSize = -1;
  int64_t transferredSize = -1;
};

struct TransferStatusData {
  int64_t seqId = -1;
  TransferStatus status = TransferStatus::None;
  int32_t code = 0;
  std::string fileName;  // downloads
  std::map<std::string, std::string> headers;  // append uploads
  std::string body;                            // append uploads
};

using StatusCallback = std::function<void(int64_t seqId, const TransferStatus& status, int code)>;
using StatusDataCallback = std::function<void(const TransferStatusData& data)>;

// Callbacks arrive on the logic executor, except the failure of a request
// with nothing to transfer, which is reported before the call returns -1.
class __attribute__((visibility("default"))) FileTransfer : public base::module::Module {
 public:
  ~FileTransfer() override = default;
  virtual int64_t Upload(const UploadInfo& info, const StatusCallback& callback) = 0;
  virtual int64_t AppendUpload(const AppendUploadInfo& info, const StatusCallback& callback) = 0;
  virtual int64_t AppendUpload(const AppendUploadInfo& info, const StatusDataCallback& callback) = 0;
  virtual int64_t Download(const DownloadInfo& info, const StatusCallback& callback) = 0;
  virtual int64_t Download(const DownloadInfo& info, const StatusDataCallback& callback) = 0;
  virtual int64_t MultiDownload(const MultiDownloadInfo& info, const StatusCallback& callback) = 0;
  // Whether a task with this id was listed.
  virtual bool Cancel(int64_t seqId) = 0;
  // Accepted for 0 < count <= 10.
  virtual void SetBizTypeMaxCount(const std::string& bizType, int count) = 0;
  // Three -1 for an id that is not listed.
  virtual TransferProgressInfo GetTransferProgress(int64_t seqId) = 0;
};

}  // namespace marl::file_transfer
