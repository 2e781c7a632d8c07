#pragma once

// The fusion-transfer client of a paired process. Fetches (the upgrade
// module's slave variant): each is recorded; the test finishes it (the file
// really copied from the "paired" path, status 3) or fails it, or lets every
// fetch finish at once. Sends (the RPC uploader): each file is copied into
// the main application's folder `mainStorage` under a folder per transfer,
// at once or, with `holdSends`, when the test finishes it; progress and
// cancel as the client reports them.

#include <atomic>
#include <filesystem>
#include <map>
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

  int SendFile(const std::string& localPath) override {
    int id = 0;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      id = ++m_lastId;
      m_sends.push_back({id, localPath, ""});
      marl::fusion_transfer::TransferInfo& info = m_infos[id];
      info.status = marl::fusion_transfer::TransferStatusRunning;
      info.sourceName = localPath;
      std::error_code error;
      info.totalSize = static_cast<int64_t>(std::filesystem::file_size(localPath, error));
      if (error) info.totalSize = 0;
    }
    if (!holdSends) FinishSend(id);
    return id;
  }
  marl::fusion_transfer::TransferInfo GetTransferInfo(int id) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_infos.find(id);
    return it == m_infos.end() ? marl::fusion_transfer::TransferInfo{} : it->second;
  }
  void CancelTransfer(int id) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_canceled.push_back(id);
    }
    End(id, 900599, "canceled", "");
  }

  struct Send {
    int id = 0;
    std::string localPath;
    std::string remotePath;  // empty until it arrived
  };
  std::vector<Send> Sends() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sends;
  }
  std::vector<int> Canceled() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_canceled;
  }
  // Reports `sent` of the file's bytes as sent.
  void Progress(int id, int64_t sent) {
    marl::fusion_transfer::TransferInfo info;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_infos[id].sentSize = sent;
      info = m_infos[id];
    }
    signals.onTransferInfoChanged(id, info);
  }
  // Copies the sent file into the main application's folder and reports it
  // arrived; a file that cannot be copied ends with 900599.
  void FinishSend(int id) {
    std::string local;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (const auto& send : m_sends) {
        if (send.id == id) local = send.localPath;
      }
    }
    const auto folder = std::filesystem::path(mainStorage) / std::to_string(id);
    const auto remote = folder / std::filesystem::path(local).filename();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!error) std::filesystem::copy_file(local, remote, error);
    if (error) {
      End(id, 900599, error.message(), "");
    } else {
      End(id, 900200, "", remote.string());
    }
  }
  // Ends the send with `bizCode` (not 900200: failed).
  void FailSend(int id, int bizCode) { End(id, bizCode, "failed", ""); }

  std::atomic<bool> holdSends{false};
  std::string mainStorage;  // set before the first send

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

  void End(int id, int bizCode, const std::string& message, const std::string& remotePath) {
    marl::fusion_transfer::TransferInfo info;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto& current = m_infos[id];
      current.status = marl::fusion_transfer::TransferStatusFinished;
      current.bizCode = bizCode;
      current.message = message;
      current.remotePath = remotePath;
      if (bizCode == 900200) current.sentSize = current.totalSize;
      for (auto& send : m_sends) {
        if (send.id == id) send.remotePath = remotePath;
      }
      info = current;
    }
    signals.onTransferInfoChanged(id, info);
  }

  mutable std::mutex m_mutex;
  int m_lastId = 0;
  std::vector<Fetch> m_fetches;
  std::vector<Send> m_sends;
  std::vector<int> m_canceled;
  std::map<int, marl::fusion_transfer::TransferInfo> m_infos;
};

}  // namespace beamora::testing
