#include "marl/business/ultrasound/data_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <string>

#include "marl/base/filesystem/app_path.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/fiber.h"

namespace marl::business::ultrasound {

DataDump::DataDump() : m_logger(base::log::LogManager::GetCommonLogger("talk.ultrasound")) {
  try {
    m_data.reserve(kReservedSamples);
  } catch (const std::bad_alloc&) {
    // Grows on demand instead.
  }
}

void DataDump::AppendData(const std::vector<short>& block) noexcept {
  std::lock_guard lock(m_mutex);
  if (block.empty()) return;
  if (m_data.size() + block.size() > kMaxSamples) {
    if (!m_limitWarned) {
      m_limitWarned = true;
      try {
        m_logger->Warn("ultrasound dump full at {} samples, later blocks are not kept", m_data.size());
      } catch (...) {
      }
    }
    return;
  }
  try {
    m_data.insert(m_data.end(), block.begin(), block.end());
  } catch (...) {
    // insert at the end is all or nothing: the buffer keeps what it held.
  }
}

void DataDump::Clear() noexcept {
  std::lock_guard lock(m_mutex);
  m_data.clear();
  m_limitWarned = false;
}

void DataDump::Dump() {
  std::vector<short> copy;
  {
    std::lock_guard lock(m_mutex);
    if (m_data.empty()) {
      m_logger->Warn("usnd data empty!");
      return;
    }
    copy = m_data;
  }
  std::weak_ptr<DataDump> weak = weak_from_this();
  base::threading::Fiber::Async(
      [weak, copy = std::move(copy)] {
        if (auto self = weak.lock()) self->WriteFile(copy);
      },
      base::threading::Fiber::GetWorkerExecutor(), "DataDump::Dump");
}

void DataDump::WriteFile(const std::vector<short>& samples) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string path =
      base::filesystem::GetAppWorkPath().GetUtf8String() + "/usnd_data" + std::to_string(now) + ".pcm";
  m_logger->Info("usnd data dump, path:{}", path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);  // a file replaced within the same millisecond keeps no wider mode
  const char* bytes = reinterpret_cast<const char*>(samples.data());
  std::size_t left = samples.size() * sizeof(short);
  // Written on until every byte is out: a single write may take only part of
  // a large dump (or be interrupted), and the rest would be lost.
  while (left > 0) {
    const ssize_t written = ::write(fd, bytes, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
  m_logger->Info("usnd data dump to file:{}, size:{}", path, samples.size());
  ::close(fd);
}

std::vector<short> DataDump::Samples() const {
  std::lock_guard lock(m_mutex);
  return m_data;
}

std::size_t DataDump::Capacity() const {
  std::lock_guard lock(m_mutex);
  return m_data.capacity();
}

}  // namespace marl::business::ultrasound
