#pragma once
// The fusion-transfer client's interface: carries files between this
// application and the paired main application. No library of this system
// registers one; the upgrade module's slave variant fetches through it and
// the device-management module's RPC uploader sends through it when present.

#include <cstdint>
#include <string>

#include "marl/base/module/module.h"
#include "marl/base/threading/async_signal.h"

namespace marl::fusion_transfer {

enum TransferStatusType : int32_t {
  TransferStatusRunning = 2,
  TransferStatusFinished = 3,
};

struct TransferInfo {
  int status = 0;  // 2 while running, 3 when finished; others: failed
  int bizCode = 0;
  std::string message;
  std::string sourceName;
  std::string localPath;
  int64_t transferSize = 0;
  std::string remotePath;  // where a sent file lies on the main application's side
  int64_t sentSize = 0;    // bytes sent of a file being sent
  int64_t totalSize = 0;   // bytes to send
};

struct __attribute__((visibility("default"))) TransferClientSignals {
  // transfer id, its state
  base::threading::AsyncSignal<int, TransferInfo> onTransferInfoChanged;
};

class __attribute__((visibility("default"))) TransferClient : public base::module::Module {
 public:
  ~TransferClient() override = default;

  virtual TransferClientSignals& GetSignals() = 0;
  // Starts fetching the paired application's file `remotePath` into
  // `localPath`; answers the transfer's id.
  virtual int DownloadFile(const std::string& remotePath, const std::string& localPath) = 0;
  // Starts sending the local file `localPath` to the main application;
  // answers the transfer's id. Its end is reported as status 3 with bizCode
  // 900200 and the remote path, or another bizCode.
  virtual int SendFile(const std::string& localPath) = 0;
  // The transfer's current state (a default record for an unknown id).
  virtual TransferInfo GetTransferInfo(int id) = 0;
  // Stops the transfer; it then reports its end with a failure code.
  virtual void CancelTransfer(int id) = 0;
};

}  // namespace marl::fusion_transfer
