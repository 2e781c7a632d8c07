#pragma once

// The cursor network data record, format version 1: a 40-byte header of ten
// signed 32-bit little-endian integers (left, right, top, bottom, monitor
// width, monitor height, hot spot x, hot spot y, uncompressed size,
// compressed size) followed by exactly `compressed size` bytes of the cursor
// image in the zlib format. Records are concatenated on the wire without
// framing of their own; the version travels beside the bytes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marl/video/video_frame_types.h"

namespace marl::base::log {
class Logger;
}

namespace marl::business::talk::media::video {

class FrameManager;

inline constexpr int32_t kCursorNetDataVersion = 1;
inline constexpr std::size_t kCursorNetDataHeaderSize = 40;
// Reader caps: the sizes come from the peer, and without them one header
// would have the pool allocate, and the buffer wait for, up to 2 GiB.
inline constexpr int32_t kMaxCursorImageBytes = 256 * 256 * 4;
inline constexpr int32_t kMaxCursorMonitorSize = 16384;

struct CursorNetDataHeader {
  int32_t left = 0;
  int32_t right = 0;
  int32_t top = 0;
  int32_t bottom = 0;
  int32_t monitorWidth = 0;
  int32_t monitorHeight = 0;
  int32_t hotSpotX = 0;
  int32_t hotSpotY = 0;
  int32_t uncompressedSize = 0;
  int32_t compressedSize = 0;
  bool operator==(const CursorNetDataHeader&) const = default;
};

void WriteCursorNetDataHeader(const CursorNetDataHeader& header, uint8_t* out);
CursorNetDataHeader ReadCursorNetDataHeader(const uint8_t* in);

// Centres the captured monitor in a canvas of canvasWidth x canvasHeight's
// aspect ratio, measured in monitor pixels: the rectangle moves by the
// margins, the monitor fields become the canvas size; hot spot and sizes stay.
// Nothing changes for a non-positive monitor or canvas size.
void RemapCursorNetDataHeader(CursorNetDataHeader& header, int32_t canvasWidth, int32_t canvasHeight);

// True when a reader accepts the header (the caps below).
bool CursorNetDataHeaderValid(const CursorNetDataHeader& header);

// Reads the records of one stream. Each complete record is inflated into a
// block of the frame manager's pool and delivered as a CursorFrame (format
// unknown, visible, shape unchanged) under a holder-3 reference that ends when
// the callback returns; a listener that keeps it adds its own reference.
// A record outside the caps (uncompressed size 1 to 262144, compressed size 1
// to DeflateBound(uncompressed), monitor width and height 0 to 16384) or one
// that does not inflate to exactly its uncompressed size drops every buffered
// byte with one warning "<operation> error, cursorData decode failed, ...";
// the next data starts a new record.
// Not thread-safe: one stream, one caller at a time.
class CursorNetDataReader {
 public:
  enum class Status {
    kOk,       // everything complete was delivered; a partial record waits
    kDropped,  // this call found a corrupt record and dropped the buffer
  };
  using Deliver = std::function<void(const marl::video::CursorFrame&)>;

  // `operation` begins the reader's warnings.
  explicit CursorNetDataReader(std::shared_ptr<FrameManager> frameManager,
                               std::string operation = "PushCursorNetData");

  // Throws MarlException 900599 "can't find cursor version" for a version
  // other than 1.
  Status Push(int version, const uint8_t* data, std::size_t size, const Deliver& deliver);
  Status Push(int version, const std::vector<int8_t>& data, const Deliver& deliver);

  // Whether a corrupt record was dropped since construction.
  bool Dropped() const { return m_dropped; }
  std::size_t Buffered() const { return m_buffer.size(); }

 private:
  std::shared_ptr<FrameManager> m_frameManager;
  const std::string m_operation;
  std::vector<uint8_t> m_buffer;
  bool m_dropped = false;
  uint64_t m_allocFailures = 0;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::business::talk::media::video
