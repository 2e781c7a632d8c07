#pragma once

// The fusion-transfer client as the upgrade module's slave variant meets it:
// each fetch is recorded; the test finishes it (the file really copied from
// the "paired" path, status 3) or fails it, or lets every fetch finish at
// once.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "marl/fusion_transfer/transfer_client.h"

namespace beamora::testing {

class FakeTransferClient : public marl::fusion_transfer::TransferClient {
 public:
  struct Fetch {
    int id = 0;
    std::string remotePath;
    std::string localPath;
  };

  marl::fusion_transfer::TransferClientSignals& GetSignals() override { return signals; }
  int DownloadFile(const std::string& remotePath, const std::string& localPath) override {
    Fetch fetch;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      fetch = Fetch{++m_lastId, remotePath, localPath};
      m_fetches.push_back(fetch);
    }
    if (finishAtOnce) Finish(fetch.id);
    return fetch.id;
  }

  std::vector<Fetch> Fetches() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fetches;
  }
  // Copies the fetch's file (over what is there) and reports it finished;
  // a copy that fails is reported as status 4.
  void Finish(int id) {
    const Fetch fetch = Find(id);
    std::error_code error;
    std::filesystem::copy_file(fetch.remotePath, fetch.localPath, std::filesystem::copy_options::overwrite_existing,
                               error);
    marl::fusion_transfer::TransferInfo info;
    info.status = error ? 4 : marl::fusion_transfer::TransferStatusFinished;
    info.bizCode = error ? 900599 : 900200;
    info.message = error ? error.message() : "";
    info.sourceName = std::filesystem::path(fetch.remotePath).filename().string();
    info.localPath = fetch.localPath;
    info.transferSize = error ? 0 : static_cast<int64_t>(std::filesystem::file_size(fetch.localPath, error));
    signals.onTransferInfoChanged(id, info);
  }
  // Reports `status` for the fetch with its local path.
  void Report(int id, int status) {
    marl::fusion_transfer::TransferInfo info;
    info.status = status;
    info.localPath = Find(id).localPath;
    signals.onTransferInfoChanged(id, info);
  }

  std::atomic<bool> finishAtOnce{false};
  marl::fusion_transfer::TransferClientSignals signals;

 private:
  Fetch Find(int id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& fetch : m_fetches) {
      if (fetch.id == id) return fetch;
    }
    return {};
  }

  mutable std::mutex m_mutex;
  int m_lastId = 0;
  std::vector<Fetch> m_fetches;
};

}  // namespace beamora::testing
