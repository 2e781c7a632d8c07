#include <cstdio>
#include <cstring>

#include "netlayer/engine.h"

namespace netlayer {

FrameWriter& FrameWriter::U8(uint8_t v) {
  m_bytes.push_back(v);
  return *this;
}

FrameWriter& FrameWriter::U16(uint16_t v) {
  m_bytes.push_back(static_cast<uint8_t>(v >> 8));
  m_bytes.push_back(static_cast<uint8_t>(v));
  return *this;
}

FrameWriter& FrameWriter::U32(uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) m_bytes.push_back(static_cast<uint8_t>(v >> shift));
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
  v = static_cast<uint16_t>((m_bytes[m_pos] << 8) | m_bytes[m_pos + 1]);
  m_pos += 2;
  return true;
}

bool FrameReader::U32(uint32_t& v) {
  if (m_bytes.size() - m_pos < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | m_bytes[m_pos + i];
  m_pos += 4;
  return true;
}

bool FrameReader::Bytes(void* p, size_t n) {
  if (m_bytes.size() - m_pos < n) return false;
  std::memcpy(p, m_bytes.data() + m_pos, n);
  m_pos += n;
  return true;
}

bool ParseIpv4(const char* text, uint32_t& out) {
  if (text == nullptr) return false;
  uint32_t value = 0;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (*p != '.') return false;
      ++p;
    }
    if (*p < '0' || *p > '9') return false;
    unsigned n = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      n = n * 10 + static_cast<unsigned>(*p - '0');
      if (++digits > 3 || n > 255) return false;
      ++p;
    }
    value = (value << 8) | n;
  }
  if (*p != '\0') return false;
  out = value;
  return true;
}

std::string FormatIpv4(uint32_t ip) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", (ip >> 24) & 0xff, (ip >> 16) & 0xff, (ip >> 8) & 0xff,
                ip & 0xff);
  return text;
}

}  // namespace netlayer
