#include "marl/base/algorithm/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace marl::base::algorithm {

namespace {

constexpr std::size_t kChunk = std::numeric_limits<uInt>::max();

// Moves the next slice of the remaining input and output into `stream`
// (zlib counts in uInt, callers in size_t).
void Refill(z_stream& stream, const Bytef*& in, std::size_t& inLeft, Bytef*& out, std::size_t& outLeft) {
  if (stream.avail_in == 0 && inLeft > 0) {
    stream.next_in = const_cast<Bytef*>(in);
    stream.avail_in = static_cast<uInt>(std::min(inLeft, kChunk));
    in += stream.avail_in;
    inLeft -= stream.avail_in;
  }
  if (stream.avail_out == 0 && outLeft > 0) {
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(std::min(outLeft, kChunk));
    out += stream.avail_out;
    outLeft -= stream.avail_out;
  }
}

}  // namespace

std::size_t DeflateCompressData(void* dst, std::size_t capacity, const void* src, std::size_t length) noexcept {
  if (dst == nullptr || (src == nullptr && length > 0)) return 0;
  z_stream stream{};
  if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) return 0;
  auto in = static_cast<const Bytef*>(src);
  auto out = static_cast<Bytef*>(dst);
  std::size_t inLeft = length;
  std::size_t outLeft = capacity;
  int result = Z_OK;
  while (result == Z_OK) {
    Refill(stream, in, inLeft, out, outLeft);
    if (stream.avail_out == 0) break;  // the output is full before the end
    result = deflate(&stream, inLeft == 0 ? Z_FINISH : Z_NO_FLUSH);
  }
  const bool ended = result == Z_STREAM_END;
  const std::size_t written = capacity - outLeft - stream.avail_out;
  deflateEnd(&stream);
  return ended ? written : 0;
}

std::size_t DeflateBound(std::size_t length) noexcept {
  static_assert(sizeof(uLong) == sizeof(std::size_t));
  return compressBound(static_cast<uLong>(length));
}

std::size_t DeflateDeCompressData(void* dst, std::size_t capacity, const void* src, std::size_t length) noexcept {
  if (dst == nullptr || src == nullptr || length == 0) return 0;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return 0;
  auto in = static_cast<const Bytef*>(src);
  auto out = static_cast<Bytef*>(dst);
  std::size_t inLeft = length;
  std::size_t outLeft = capacity;
  bool ended = false;
  bool failed = false;
  while (!ended && !failed) {
    Refill(stream, in, inLeft, out, outLeft);
    // With the bound reached, one spare byte tells whether the stream ends
    // there or would write more.
    Bytef spare = 0;
    const bool full = stream.avail_out == 0;
    if (full) {
      stream.next_out = &spare;
      stream.avail_out = 1;
    }
    const int result = inflate(&stream, Z_NO_FLUSH);
    if (full) {
      failed = stream.avail_out == 0;
      stream.avail_out = 0;
    }
    if (result == Z_STREAM_END) {
      ended = true;
    } else if (result != Z_OK) {
      failed = true;  // corrupt, or (Z_BUF_ERROR) the input ends inside the stream
    }
  }
  const bool whole = ended && !failed && stream.avail_in == 0 && inLeft == 0;
  const std::size_t written = capacity - outLeft - stream.avail_out;
  inflateEnd(&stream);
  return whole ? written : 0;
}

}  // namespace marl::base::algorithm
