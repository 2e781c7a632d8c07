#include "rpc_file_uploader.h"

namespace marl::common::devman {

RpcFileUploader::RpcFileUploader(std::shared_ptr<RpcUploadCompleter> ipcClient)
    : m_ipcClient(std::move(ipcClient)), m_logger(base::log::LogManager::GetCommonLogger("marl.common.devman")) {}

UploadResult RpcFileUploader::Upload(const UploadUrlRequest&, int) {
  m_logger->Info("RpcFileUploader::Upload()");
  m_logger->Warn("transfer client not available");
  return {};
}

void RpcFileUploader::FinishFeedbackUpload(const marl::devman::Feedback& feedback, const std::string&,
                                           std::shared_ptr<HttpProcess>) {
  if (m_ipcClient) m_ipcClient->FinishFeedbackUpload(feedback);
}

void RpcFileUploader::FinishAlarmUpload(const marl::devman::AlarmInfo& alarm, const std::string&,
                                        std::string remotePath) {
  if (m_ipcClient) m_ipcClient->FinishAlarmUpload(alarm, remotePath);
}

int RpcFileUploader::GetProgress(int) {
  m_logger->Warn("rpc upload not started");
  return -1;
}

void RpcFileUploader::Cancel(int) {}

}  // namespace marl::common::devman
