/*
 * Packs and unpacks cursor records and turns a byte stream of them into cursor frames. Push
 * appends the incoming bytes to a buffer, walks the complete records in it, inflates their images
 * into pool blocks and hands them to a callback; a partial record stays for the next call. A bad
 * header or an image of the wrong size empties the buffer, because the records carry no marker to
 * find the next one by. The header functions keep no state of their own.
 */
#include "marl/video/capture/cursor_net_data.h"

#include <cstring>

#include "marl/base/algorithm/deflate.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/video/frame/frame_manager.h"

namespace marl::business::talk::media::video {

namespace {

constexpr int kPipelineHolder = 3;

// Written byte by byte, lowest first, so the result does not depend on the host's byte order: -2
// becomes FE FF FF FF.
void PutInt(uint8_t* out, int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  out[0] = static_cast<uint8_t>(u);
  out[1] = static_cast<uint8_t>(u >> 8);
  out[2] = static_cast<uint8_t>(u >> 16);
  out[3] = static_cast<uint8_t>(u >> 24);
}

int32_t GetInt(const uint8_t* in) {
  // Each byte is widened before its shift: a plain uint8_t is promoted to signed int, and 128 or
  // more shifted by 24 would reach the sign bit.
  const uint32_t u = static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
                     (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
  return static_cast<int32_t>(u);
}

}  // namespace

// The array order is the wire order, with right before top, and must match
// ReadCursorNetDataHeader. `out` needs room for 40 bytes.
void WriteCursorNetDataHeader(const CursorNetDataHeader& h, uint8_t* out) {
  const int32_t fields[] = {h.left,     h.right,    h.top,      h.bottom,           h.monitorWidth,
                            h.monitorHeight, h.hotSpotX, h.hotSpotY, h.uncompressedSize, h.compressedSize};
  for (std::size_t i = 0; i < std::size(fields); ++i) PutInt(out + 4 * i, fields[i]);
}

CursorNetDataHeader ReadCursorNetDataHeader(const uint8_t* in) {
  CursorNetDataHeader h;
  int32_t* fields[] = {&h.left,         &h.right,    &h.top,      &h.bottom,           &h.monitorWidth,
                       &h.monitorHeight, &h.hotSpotX, &h.hotSpotY, &h.uncompressedSize, &h.compressedSize};
  for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = GetInt(in + 4 * i);
  return h;
}

void RemapCursorNetDataHeader(CursorNetDataHeader& h, int32_t canvasWidth, int32_t canvasHeight) {
  if (h.monitorWidth <= 0 || h.monitorHeight <= 0 || canvasWidth <= 0 || canvasHeight <= 0) return;
  using Real = long double;
  const Real w = h.monitorWidth;
  const Real hh = h.monitorHeight;
  const Real cw = canvasWidth;
  const Real ch = canvasHeight;
  // The larger ratio makes the whole monitor fit. For a 1920x1080 monitor and a 960x960 canvas, s
  // is 2, the scaled monitor is 960x540, dx is 0 and dy is 210; a top of 100 becomes (50 + 210) *
  // 2 = 520 and the monitor size becomes 1920x1920.
  const Real s = std::max(w / cw, hh / ch);
  const int32_t dx = (canvasWidth - static_cast<int32_t>(w / s)) / 2;
  const int32_t dy = (canvasHeight - static_cast<int32_t>(hh / s)) / 2;
  // Taken before the corner moves, so rounding can shift the rectangle but not resize it.
  const int32_t width = h.right - h.left;
  const int32_t height = h.bottom - h.top;
  h.left = static_cast<int32_t>((h.left / s + dx) * s);
  h.right = h.left + width;
  h.top = static_cast<int32_t>((h.top / s + dy) * s);
  h.bottom = h.top + height;
  h.monitorWidth = static_cast<int32_t>(cw * s);
  h.monitorHeight = static_cast<int32_t>(ch * s);
}

CursorNetDataReader::CursorNetDataReader(std::shared_ptr<FrameManager> frameManager, std::string operation)
    : m_frameManager(std::move(frameManager)),
      m_operation(std::move(operation)),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video.stream")) {}

// A compressed size past what deflate can make of the image, or a monitor past
// any screen, is a corrupt header: waiting for its bytes would stall the
// stream's cursor for good.
bool CursorNetDataHeaderValid(const CursorNetDataHeader& h) {
  // The sign tests come first, so the casts to size_t below see positive values only.
  if (h.uncompressedSize < 1 || h.uncompressedSize > kMaxCursorImageBytes) return false;
  if (h.compressedSize < 1) return false;
  if (static_cast<std::size_t>(h.compressedSize) >
      marl::base::algorithm::DeflateBound(static_cast<std::size_t>(h.uncompressedSize))) {
    return false;
  }
  return h.monitorWidth >= 0 && h.monitorWidth <= kMaxCursorMonitorSize && h.monitorHeight >= 0 &&
         h.monitorHeight <= kMaxCursorMonitorSize;
}

CursorNetDataReader::Status CursorNetDataReader::Push(int version, const std::vector<int8_t>& data,
                                                      const Deliver& deliver) {
  return Push(version, reinterpret_cast<const uint8_t*>(data.data()), data.size(), deliver);
}

CursorNetDataReader::Status CursorNetDataReader::Push(int version, const uint8_t* data, std::size_t size,
                                                      const Deliver& deliver) {
  if (version != kCursorNetDataVersion) {
    throw marl::base::exception::MarlException("can't find cursor version", 900599);
  }
  if (data != nullptr && size > 0) m_buffer.insert(m_buffer.end(), data, data + size);
  std::size_t offset = 0;
  const auto drop = [this](const CursorNetDataHeader& h) {
    m_logger->Warn("{} error, cursorData decode failed, dstSize = {}, srcSize = {}", m_operation, h.compressedSize,
                   h.uncompressedSize);
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_dropped = true;
    return Status::kDropped;
  };
  // `offset` advances by whole records that are known to be buffered, so it never passes the
  // buffer's size and the unsigned difference cannot wrap.
  while (m_buffer.size() - offset >= kCursorNetDataHeaderSize) {
    const CursorNetDataHeader h = ReadCursorNetDataHeader(m_buffer.data() + offset);
    if (!CursorNetDataHeaderValid(h)) return drop(h);
    const std::size_t recordSize = kCursorNetDataHeaderSize + static_cast<std::size_t>(h.compressedSize);
    // With a compressed size of 500 a record takes 540 bytes: 600 buffered bytes give one record,
    // and the 60 left over wait for the rest of the next.
    if (m_buffer.size() - offset < recordSize) break;
    uint8_t* block = nullptr;
    int64_t handle = 0;
    const auto pool = m_frameManager->GetMemoryPool();
    const int32_t result = pool ? pool->Alloc(static_cast<uint32_t>(h.uncompressedSize), &block, &handle) : -1;
    if (result != 0 || block == nullptr) {
      // Thinned: cursor records arrive at capture rate, so an exhausted pool
      // would repeat this warning at frame rate.
      if (m_allocFailures++ % 300 == 0) m_logger->Warn("Malloc cursor failed, error = {}", result);
      // Only this image is lost: stepping over its bytes keeps the walk on a record boundary.
      offset += recordSize;
      continue;
    }
    const std::size_t inflated = marl::base::algorithm::DeflateDeCompressData(
        block, static_cast<std::size_t>(h.uncompressedSize), m_buffer.data() + offset + kCursorNetDataHeaderSize,
        static_cast<std::size_t>(h.compressedSize));
    // A record that inflates short would hand on pool memory never written.
    if (inflated != static_cast<std::size_t>(h.uncompressedSize)) {
      // No reference has been acquired yet, so the block goes straight back to the pool instead of
      // through ReleaseFrame.
      pool->Free(handle);
      return drop(h);
    }
    // Counted as consumed before the callback runs, so a callback that throws does not get the
    // same record again on the next Push.
    offset += recordSize;
    marl::video::CursorFrame cursor;
    cursor.frameId = handle;
    cursor.format = marl::video::PixelFormat::Unknown;
    cursor.data = {static_cast<long long>(reinterpret_cast<intptr_t>(block)), h.uncompressedSize};
    cursor.left = h.left;
    cursor.right = h.right;
    cursor.top = h.top;
    cursor.bottom = h.bottom;
    cursor.monitorWidth = h.monitorWidth;
    cursor.monitorHeight = h.monitorHeight;
    cursor.visible = true;
    cursor.shapeChange = false;
    cursor.hotSpotX = h.hotSpotX;
    cursor.hotSpotY = h.hotSpotY;
    // The reference keeps the block alive during the callback. The callback must not call Push on
    // this reader: the nested call would start again at the front of the same buffer.
    m_frameManager->AcquireFrame(handle, kPipelineHolder);
    try {
      if (deliver) deliver(cursor);
    } catch (...) {
      m_frameManager->ReleaseFrame(handle, kPipelineHolder);
      m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(offset));
      throw;
    }
    m_frameManager->ReleaseFrame(handle, kPipelineHolder);
  }
  // Erased once after the walk instead of per record, which would move the remaining bytes each
  // time.
  m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(offset));
  return Status::kOk;
}

}  // namespace marl::business::talk::media::video
