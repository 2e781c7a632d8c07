#include "marl/video/module/pip_mask_buffers.h"

#include <algorithm>

namespace marl::business::talk::media::video {

namespace {

long long AddressOf(const std::vector<uint8_t>& buffer) {
  return static_cast<long long>(reinterpret_cast<intptr_t>(buffer.data()));
}

}  // namespace

marl::video::MaskInfo PipMaskBuffers::Decode(int width, int height,
                                             const std::function<void(marl::video::MaskInfo&)>& fill) {
  // Sizes from the caller: a negative or huge one would make the product
  // wrap or ask for gigabytes.
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return {};
  const int needed = width * height;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_buffer.empty() && m_gray.dataLen >= needed) {
    std::fill_n(m_buffer.begin(), m_gray.dataLen, uint8_t{0});
  } else {
    std::vector<uint8_t>(static_cast<size_t>(needed), 0).swap(m_buffer);
  }
  m_gray.data = AddressOf(m_buffer);
  m_gray.dataLen = needed;
  m_gray.width = width;
  m_gray.height = height;
  m_gray.stride = width;
  if (fill) fill(m_gray);
  m_gray.hasValidInfo = true;
  return m_gray;
}

bool PipMaskBuffers::Destroy(long long address) {
  if (address == 0) return true;
  std::lock_guard<std::mutex> lock(m_mutex);
  // Only the module's own buffer is freed: an address from the caller would
  // otherwise steer a free anywhere in the process.
  if (m_buffer.empty() || address != AddressOf(m_buffer)) return false;
  std::vector<uint8_t>().swap(m_buffer);
  m_gray = {};
  return true;
}

}  // namespace marl::business::talk::media::video
