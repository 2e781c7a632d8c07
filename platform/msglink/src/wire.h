#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The message wire format, spoken by both ends of every connection.
//
// A connection is a sequence of frames, each a fixed 18-byte header followed
// by three variable parts. All integers are big-endian.
//
//   offset size  field
//   0      4     magic 0x55 0x43 0x50 0x31 ("UCP1")
//   4      1     type (below)
//   5      1     flags, always 0
//   6      2     path length P
//   8      2     request id length R
//   10     4     status (signed; responses and hello frames, else 0)
//   14     4     body length B
//   18     P     path (bytes)
//   18+P   R     request id (bytes)
//   18+P+R B     body (bytes)
//
// The whole frame (18 + P + R + B) must not exceed the receiver's maximum
// frame size (16 MiB unless configured). A receiver that meets a wrong magic,
// non-zero flags, an unknown type or an oversized length closes that
// connection, and only that one, without reading further.
//
// Types:
//   1 hello           client -> server, first frame. status = protocol version
//                     (1); body = empty for a new session or the 16-byte
//                     session token of a session to resume.
//   2 hello-ack       server -> client, answer to hello. status = 0 new
//                     session, 1 resumed; body = the session's 16-byte token
//                     (random; it lets the client resume after a short loss).
//                     A server that refuses the hello sends bye instead.
//   3 request         path, request id (unique within the sender's session),
//                     body; the receiver answers with a response.
//   4 response        path, request id of the request, status, body.
//   5 notify          one-way message: path, body (request id empty).
//   6 ping            sent after an idle interval; answered with pong.
//   7 pong
//   8 bye             orderly close; status = reason, body = reason text. A
//                     session closed with bye cannot be resumed.
//   9 usb-key request path, request id, body: asks the peer for a USB-key
//                     answer.
//   10 usb-key answer request id of the usb-key request; body = the answer
//                     (empty: no answer).
//
// Any frame received counts as a sign of life. A connection silent for the
// dead time-out is closed; its session stays resumable on the server for the
// resume window.
namespace msglink::wire {

inline constexpr std::uint32_t kMagic = 0x55435031;
inline constexpr std::size_t kHeaderSize = 18;
inline constexpr std::int32_t kProtocolVersion = 1;
inline constexpr std::size_t kTokenSize = 16;
// What the header's 16-bit length fields can carry.
inline constexpr std::size_t kMaxPathSize = 0xFFFF;
inline constexpr std::size_t kMaxRequestIdSize = 0xFFFF;

enum class FrameType : std::uint8_t {
  kHello = 1,
  kHelloAck = 2,
  kRequest = 3,
  kResponse = 4,
  kNotify = 5,
  kPing = 6,
  kPong = 7,
  kBye = 8,
  kUsbKeyRequest = 9,
  kUsbKeyAnswer = 10,
};

// hello-ack status values
inline constexpr std::int32_t kHelloNewSession = 0;
inline constexpr std::int32_t kHelloResumed = 1;

// bye reasons
inline constexpr std::int32_t kByeNormal = 0;
inline constexpr std::int32_t kByeProtocolError = 1;
inline constexpr std::int32_t kByeUnsupportedVersion = 2;
inline constexpr std::int32_t kByeServerStopping = 3;

struct Frame {
  FrameType type = FrameType::kPing;
  std::int32_t status = 0;
  std::string path;
  std::string requestId;
  std::string body;
};

const char* FrameTypeName(FrameType type);

// Encoded size of a frame with these parts.
inline std::size_t EncodedSize(std::size_t path, std::size_t requestId, std::size_t body) {
  return kHeaderSize + path + requestId + body;
}

// Writes the 18-byte header of a frame with these part sizes to `out`.
void EncodeHeader(char* out, FrameType type, std::int32_t status, std::size_t path, std::size_t requestId,
                  std::size_t body);

// Appends one encoded frame to `out`. The caller checks the sizes first
// (path and request id at most 0xFFFF bytes, body below 4 GiB).
void AppendFrame(std::string& out, FrameType type, std::int32_t status, const std::string& path,
                 const std::string& requestId, const std::string& body);

enum class DecodeStatus { kFrame, kNeedMore, kBadMagic, kBadFlags, kUnknownType, kTooLarge };

const char* DecodeStatusText(DecodeStatus status);

// Decodes the frame at the start of [data, data + size). On kFrame fills
// `frame` and sets `consumed` to its encoded size. kNeedMore when the bytes
// end before the frame does; the rest are errors that end the connection.
// The header is checked as soon as it is complete, before the frame's body
// has arrived.
DecodeStatus Decode(const char* data, std::size_t size, std::size_t maxFrameSize, Frame& frame,
                    std::size_t& consumed);

}  // namespace msglink::wire
