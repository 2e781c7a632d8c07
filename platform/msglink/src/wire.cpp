#include "wire.h"

#include <cstring>

#include "marl/base/algorithm/byte_order.h"

namespace msglink::wire {
namespace {

using marl::base::algorithm::ReadBigEndian16;
using marl::base::algorithm::ReadBigEndian32;
using marl::base::algorithm::WriteBigEndian16;
using marl::base::algorithm::WriteBigEndian32;

bool KnownType(std::uint8_t t) {
  return t >= static_cast<std::uint8_t>(FrameType::kHello) &&
         t <= static_cast<std::uint8_t>(FrameType::kUsbKeyAnswer);
}

}  // namespace

const char* FrameTypeName(FrameType type) {
  switch (type) {
    case FrameType::kHello: return "hello";
    case FrameType::kHelloAck: return "hello-ack";
    case FrameType::kRequest: return "request";
    case FrameType::kResponse: return "response";
    case FrameType::kNotify: return "notify";
    case FrameType::kPing: return "ping";
    case FrameType::kPong: return "pong";
    case FrameType::kBye: return "bye";
    case FrameType::kUsbKeyRequest: return "usb-key request";
    case FrameType::kUsbKeyAnswer: return "usb-key answer";
  }
  return "unknown";
}

const char* DecodeStatusText(DecodeStatus status) {
  switch (status) {
    case DecodeStatus::kFrame: return "frame";
    case DecodeStatus::kNeedMore: return "incomplete frame";
    case DecodeStatus::kBadMagic: return "bad magic";
    case DecodeStatus::kBadFlags: return "bad flags";
    case DecodeStatus::kUnknownType: return "unknown frame type";
    case DecodeStatus::kTooLarge: return "frame too large";
  }
  return "unknown";
}

void EncodeHeader(char* out, FrameType type, std::int32_t status, std::size_t path, std::size_t requestId,
                  std::size_t body) {
  auto* p = reinterpret_cast<std::uint8_t*>(out);
  WriteBigEndian32(p, kMagic);
  p[4] = static_cast<std::uint8_t>(type);
  p[5] = 0;
  WriteBigEndian16(p + 6, static_cast<std::uint16_t>(path));
  WriteBigEndian16(p + 8, static_cast<std::uint16_t>(requestId));
  WriteBigEndian32(p + 10, static_cast<std::uint32_t>(status));
  WriteBigEndian32(p + 14, static_cast<std::uint32_t>(body));
}

void AppendFrame(std::string& out, FrameType type, std::int32_t status, const std::string& path,
                 const std::string& requestId, const std::string& body) {
  char header[kHeaderSize];
  EncodeHeader(header, type, status, path.size(), requestId.size(), body.size());
  out.reserve(out.size() + EncodedSize(path.size(), requestId.size(), body.size()));
  out.append(header, kHeaderSize);
  out.append(path);
  out.append(requestId);
  out.append(body);
}

DecodeStatus Decode(const char* data, std::size_t size, std::size_t maxFrameSize, Frame& frame,
                    std::size_t& consumed) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  // Check the magic byte by byte so that garbage is refused early.
  static constexpr unsigned char kMagicBytes[4] = {0x55, 0x43, 0x50, 0x31};
  for (std::size_t i = 0; i < 4 && i < size; ++i) {
    if (p[i] != kMagicBytes[i]) return DecodeStatus::kBadMagic;
  }
  if (size < kHeaderSize) return DecodeStatus::kNeedMore;
  if (!KnownType(p[4])) return DecodeStatus::kUnknownType;
  if (p[5] != 0) return DecodeStatus::kBadFlags;
  const std::size_t pathLen = ReadBigEndian16(p + 6);
  const std::size_t reqLen = ReadBigEndian16(p + 8);
  const std::uint32_t status = ReadBigEndian32(p + 10);
  const std::size_t bodyLen = ReadBigEndian32(p + 14);
  const std::size_t total = EncodedSize(pathLen, reqLen, bodyLen);
  if (total > maxFrameSize) return DecodeStatus::kTooLarge;
  if (size < total) return DecodeStatus::kNeedMore;
  frame.type = static_cast<FrameType>(p[4]);
  frame.status = static_cast<std::int32_t>(status);
  const char* cursor = data + kHeaderSize;
  frame.path.assign(cursor, pathLen);
  cursor += pathLen;
  frame.requestId.assign(cursor, reqLen);
  cursor += reqLen;
  frame.body.assign(cursor, bodyLen);
  consumed = total;
  return DecodeStatus::kFrame;
}

}  // namespace msglink::wire
