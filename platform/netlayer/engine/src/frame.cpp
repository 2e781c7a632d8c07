#include <cstring>

#include "marl/base/algorithm/byte_order.h"
#include "netlayer/engine.h"

namespace netlayer {

FrameWriter& FrameWriter::U8(uint8_t v) {
  m_bytes.push_back(v);
  return *this;
}

FrameWriter& FrameWriter::U16(uint16_t v) {
  marl::base::algorithm::AppendBigEndian16(m_bytes, v);
  return *this;
}

FrameWriter& FrameWriter::U32(uint32_t v) {
  marl::base::algorithm::AppendBigEndian32(m_bytes, v);
  return *this;
}

FrameWriter& FrameWriter::Bytes(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  m_bytes.insert(m_bytes.end(), b, b + n);
  return *this;
}

bool FrameReader::U8(uint8_t& v) {
  if (m_bytes.size() - m_pos < 1) return false;
  v = m_bytes[m_pos++];
  return true;
}

bool FrameReader::U16(uint16_t& v) {
  if (m_bytes.size() - m_pos < 2) return false;
  v = marl::base::algorithm::ReadBigEndian16(m_bytes.data() + m_pos);
  m_pos += 2;
  return true;
}

bool FrameReader::U32(uint32_t& v) {
  if (m_bytes.size() - m_pos < 4) return false;
  v = marl::base::algorithm::ReadBigEndian32(m_bytes.data() + m_pos);
  m_pos += 4;
  return true;
}

bool FrameReader::Bytes(void* p, size_t n) {
  if (m_bytes.size() - m_pos < n) return false;
  std::memcpy(p, m_bytes.data() + m_pos, n);
  m_pos += n;
  return true;
}

}  // namespace netlayer
