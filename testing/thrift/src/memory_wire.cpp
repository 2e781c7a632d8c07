#include "beamora/testing/thrift/memory_wire.h"

#include <cctype>
#include <stdexcept>

namespace beamora::testing::thrift {

using ::apache::thrift::protocol::TBinaryProtocol;
using ::apache::thrift::transport::TMemoryBuffer;

MemoryWire::MemoryWire()
    : m_buffer(std::make_shared<TMemoryBuffer>()), m_protocol(std::make_shared<TBinaryProtocol>(m_buffer)) {}

std::string MemoryWire::Bytes() const { return m_buffer->getBufferAsString(); }

void MemoryWire::Feed(const std::string& bytes) {
  m_buffer->write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}

void MemoryWire::Clear() { m_buffer->resetBuffer(); }

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char byte : bytes) {
    if (!text.empty()) {
      text += ' ';
    }
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

std::string Unhex(const std::string& text) {
  std::string bytes;
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      throw std::invalid_argument("Unhex: not a hexadecimal digit in '" + text + "'");
    }
    const int value = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
    if (high < 0) {
      high = value;
    } else {
      bytes += static_cast<char>((high << 4) | value);
      high = -1;
    }
  }
  if (high >= 0) {
    throw std::invalid_argument("Unhex: odd number of digits in '" + text + "'");
  }
  return bytes;
}

}  // namespace beamora::testing::thrift
