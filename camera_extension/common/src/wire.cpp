#include "camext/wire.h"

#include <cstring>

#include "beamora/sockets/local_socket.h"
#include "marl/base/algorithm/byte_order.h"

namespace camext {

using marl::base::algorithm::AppendBigEndian32;
using marl::base::algorithm::ReadBigEndian32;

void AppendHeader(std::vector<std::uint8_t>& out, std::uint32_t command, std::size_t payloadSize) {
  AppendBigEndian32(out, static_cast<std::uint32_t>(payloadSize + 4));
  AppendBigEndian32(out, command);
}

std::vector<std::uint8_t> Encode(std::uint32_t command, const void* payload, std::size_t size) {
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderBytes + size);
  AppendHeader(out, command, size);
  const auto* bytes = static_cast<const std::uint8_t*>(payload);
  if (size) out.insert(out.end(), bytes, bytes + size);
  return out;
}

void MessageReader::Append(const void* data, std::size_t size) {
  if (m_failed || size == 0) return;
  // Compact the consumed head before growing.
  if (m_start > 0 && (m_start == m_buffer.size() || m_buffer.size() + size > m_buffer.capacity())) {
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start));
    m_start = 0;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  m_buffer.insert(m_buffer.end(), bytes, bytes + size);
}

std::optional<Message> MessageReader::Next() {
  if (m_failed || Buffered() < kHeaderBytes) return std::nullopt;
  const std::uint8_t* head = m_buffer.data() + m_start;
  const std::uint32_t length = ReadBigEndian32(head);
  if (length < 4 || length - 4 > m_maxPayload) {
    m_failed = true;
    m_buffer.clear();
    m_start = 0;
    return std::nullopt;
  }
  const std::size_t total = 4 + std::size_t{length};
  if (Buffered() < total) return std::nullopt;
  Message message;
  message.command = ReadBigEndian32(head + 4);
  message.payload.assign(head + kHeaderBytes, head + total);
  m_start += total;
  return message;
}

std::optional<std::string> ReaderSocketPath() {
  auto folder = beamora::sockets::RuntimeFolder();
  if (!folder) return std::nullopt;
  return *folder + "/CorvaneRoomsCameraSocket";
}

std::optional<std::string> SinkSocketPath() {
  auto folder = beamora::sockets::RuntimeFolder("beamora");
  if (!folder) return std::nullopt;
  return *folder + "/camera-sink.sock";
}

}  // namespace camext
