#pragma once
// The camera sockets' framing, shared by the extension, its client library
// and the readers: a 4-byte big-endian length (the bytes after it), a 4-byte
// big-endian command, then the payload.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace camext {

inline constexpr char kDeviceName[] = "Corvane Room Camera";
inline constexpr char kDeviceId[] = "C7EBD806-8A0B-492D-B09E-9C672C4A179D";
inline constexpr int kWidth = 1280;
inline constexpr int kHeight = 720;
// One UYVY picture.
inline constexpr std::size_t kFrameBytes = std::size_t{kWidth} * kHeight * 2;
inline constexpr std::size_t kHeaderBytes = 8;

enum Command : std::uint32_t {
  kPicture = 1,         // either way: a UYVY picture of kFrameBytes
  kStartStreaming = 2,  // reader -> extension
  kStopStreaming = 3,   // reader -> extension
  kHello = 16,          // extension -> client: "<device id> <version>"
  kPropertyWrite = 17,  // client -> extension: any text; answered with kProperty
  kProperty = 18,       // extension -> client: "sc=N"
};

// Header and payload of one message.
std::vector<std::uint8_t> Encode(std::uint32_t command, const void* payload, std::size_t size);
void AppendHeader(std::vector<std::uint8_t>& out, std::uint32_t command, std::size_t payloadSize);

struct Message {
  std::uint32_t command = 0;
  std::vector<std::uint8_t> payload;
};

// Cuts one byte stream into messages by their length fields. A length below
// 4 or a payload above the limit is a protocol error: Next answers none from
// then on and Failed is true.
class MessageReader {
 public:
  explicit MessageReader(std::size_t maxPayload) : m_maxPayload(maxPayload) {}
  void Append(const void* data, std::size_t size);
  std::optional<Message> Next();
  bool Failed() const { return m_failed; }
  // Bytes received and not yet handed out.
  std::size_t Buffered() const { return m_buffer.size() - m_start; }

 private:
  std::size_t m_maxPayload;
  std::vector<std::uint8_t> m_buffer;
  std::size_t m_start = 0;
  bool m_failed = false;
};

// "$XDG_RUNTIME_DIR/CorvaneRoomsCameraSocket", where readers connect; none
// without a private runtime folder.
std::optional<std::string> ReaderSocketPath();
// "$XDG_RUNTIME_DIR/beamora/camera-sink.sock", between the client library and
// the extension.
std::optional<std::string> SinkSocketPath();

}  // namespace camext
