#pragma once
// Where the device-management module's uploads go: the management server's
// upload service (DevmanFileUploader) or the main application (RpcFileUploader).

#include <memory>
#include <string>

#include "marl/devman/devman_client_records.h"
#include "marl/devman/devman_records.h"
#include "marl/devman/http_process.h"

namespace marl::common::devman {

struct UploadResult {
  bool success = false;
  std::string sessionId;   // the upload service's session (HTTP uploader)
  std::string remotePath;  // where the main application stored the first file (RPC uploader)
};

// Owned by the module through std::shared_ptr. Upload and the completions
// block the calling fiber (run them on the logic executor); GetProgress and
// Cancel may run while an upload of the same id waits.
class FileUploader {
 public:
  virtual ~FileUploader() = default;
  // One upload named `id` (-1: none to ask about). A failed answer (both
  // texts empty) lets the caller take its multipart form; an exception (a
  // transfer failed or was cancelled: "upload file failed" 900599) ends it.
  virtual UploadResult Upload(const UploadUrlRequest& request, int id) = 0;
  virtual void FinishFeedbackUpload(const marl::devman::Feedback& feedback, const std::string& sessionId,
                                    std::shared_ptr<HttpProcess> process) = 0;
  virtual void FinishAlarmUpload(const marl::devman::AlarmInfo& alarm, const std::string& sessionId,
                                 std::string remotePath) = 0;
  // Percent of upload `id` (100 for an upload without files); -1 when unknown.
  virtual int GetProgress(int id) = 0;
  // Cancels the running transfers of `id`; the waiting Upload then throws.
  virtual void Cancel(int id) = 0;

 protected:
  FileUploader() = default;
  FileUploader(const FileUploader&) = delete;
  FileUploader& operator=(const FileUploader&) = delete;
};

}  // namespace marl::common::devman
