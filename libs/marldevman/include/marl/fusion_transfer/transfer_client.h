#pragma once
// The fusion-transfer client's interface: fetches files of the paired
// application. No library of this system registers one; the upgrade
// module's slave variant uses it when present.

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
};

}  // namespace marl::fusion_transfer
