#pragma once
// The device-management module's uploads through its file uploader: feedback
// and alarms (compressed with the log folder) through the upload service or
// the main application, and the archives a pushed command sends to a URL.
// The module holds one as its DevmanUploads and delegates to it; the module
// checks enable, https and forwarded paths before.
//
// Operations run on the framework's logic executor, each holding its fiber
// until the upload has ended; failures leave as MarlException (the REST
// client's, "upload file failed" 900599, "already uploading alarm" 902010).

#include <map>
#include <memory>
#include <string>

#include "devman_impl.h"
#include "file_uploader.h"
#include "marl/base/log/log_manager.h"
#include "marl/devman/devman_client.h"
#include "marl/file_transfer/file_transfer.h"

namespace marl::common::devman {

class DevmanUploadService final : public DevmanUploads {
 public:
  // `uploader` null: every upload answers "not taken" (the module's multipart
  // forms follow). `fileTransfer` null: pushed uploads fail.
  DevmanUploadService(std::shared_ptr<DevmanClient> client, std::shared_ptr<FileUploader> uploader,
                      std::shared_ptr<file_transfer::FileTransfer> fileTransfer);
  ~DevmanUploadService() override;
  DevmanUploadService(const DevmanUploadService&) = delete;
  DevmanUploadService& operator=(const DevmanUploadService&) = delete;

  // Through the uploader under `taskId`, completed with the remote path as
  // logPath. False when the uploader did not take it (nothing was sent).
  bool UploadFeedback(const marl::devman::Feedback& feedback, int taskId,
                      const std::shared_ptr<HttpProcess>& process) override;
  int GetProgress(int taskId) override;
  void Cancel(int taskId) override;

  // Compresses the alarm's files with the log folder and uploads the archive,
  // which is removed afterwards on every path. One alarm upload at a time in
  // the process (902010 for the others); the compression waits at most 30
  // minutes (then "upload file failed").
  void UploadAlarm2(const marl::devman::AlarmInfo& alarm) override;
  // The upload of an archive the module has already admitted.
  void FinishAlarmUpload(const marl::devman::AlarmInfo& alarm, const std::string& logPath) override;
  void UploadAlarm(const marl::devman::AlarmInfo& alarm, const std::string& path);

  // A pushed archive to `url` with `headers`, then the completion with the
  // session alone.
  void UploadPushedFile(const std::string& sessionId, const std::string& url, const std::string& path,
                        const Headers& headers) override;
  // The transfers of one pushed upload (no progress, no cancel).
  void WaitUpload(const UploadUrlRequest& request, const UploadUrlResponse& reply);

  void CancelCompressions() override;

 private:
  std::shared_ptr<DevmanClient> m_client;
  std::shared_ptr<FileUploader> m_fileUploader;
  std::shared_ptr<file_transfer::FileTransfer> m_fileTransfer;
  const std::string m_transferBusiness = "Devman";
  std::map<int, int> m_compressTasks;  // number → compress id; logic executor only
  int m_compressSeq = 0;
  std::shared_ptr<base::log::Logger> m_logger;
};

}  // namespace marl::common::devman
