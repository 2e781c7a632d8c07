#pragma once
// The progress and cancel handle of one HTTP transfer, shared (std::shared_ptr)
// between the module and the requests reporting into it. Every operation is
// atomic and may run on any thread.

#include <atomic>
#include <cstdint>

namespace marl::common::devman {

class HttpProcess {
 public:
  // Sets the cancel flag; answers its previous value.
  bool Cancel() { return m_canceled.exchange(true); }
  bool IsCanceled() const { return m_canceled.load(); }

  // (sent, to send, received, to receive): each pair with a positive total
  // sets its percentage, truncated toward zero; a total of 0 or less leaves it.
  void UpdateProgress(int64_t sent, int64_t toSend, int64_t received, int64_t toReceive) {
    if (toSend > 0) m_uploadPercent.exchange(static_cast<int32_t>(sent * 100 / toSend));
    if (toReceive > 0) m_downloadPercent.exchange(static_cast<int32_t>(received * 100 / toReceive));
  }

  int32_t UploadPercent() const { return m_uploadPercent.load(); }
  int32_t DownloadPercent() const { return m_downloadPercent.load(); }

 private:
  std::atomic<bool> m_canceled{false};
  std::atomic<int32_t> m_uploadPercent{0};
  std::atomic<int32_t> m_downloadPercent{0};
};

}  // namespace marl::common::devman
