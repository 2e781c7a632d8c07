#include "marl/video/module/pip_mask_buffers.h"

namespace marl::business::talk::media::video {

marl::video::MaskInfo PipMaskBuffers::Decode(const marl::video::MaskInfo&, int width, int height) {
  marl::video::MaskInfo gray;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return gray;
  const int64_t size = static_cast<int64_t>(width) * height;
  auto buffer = std::make_unique<std::vector<uint8_t>>(static_cast<size_t>(size), 0);
  gray.data = static_cast<long long>(reinterpret_cast<intptr_t>(buffer->data()));
  gray.dataLen = static_cast<int>(size);
  gray.width = width;
  gray.height = height;
  gray.stride = width;
  gray.hasValidInfo = true;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_buffers.emplace(gray.data, std::move(buffer));
  return gray;
}

bool PipMaskBuffers::Destroy(long long address) {
  if (address == 0) return true;
  std::unique_ptr<std::vector<uint8_t>> buffer;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_buffers.find(address);
  if (it == m_buffers.end()) return false;
  buffer = std::move(it->second);
  m_buffers.erase(it);
  return true;
}

std::size_t PipMaskBuffers::Outstanding() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_buffers.size();
}

}  // namespace marl::business::talk::media::video
