/*
 * Checks in-memory compression to the zlib format and inflation under a size limit set by the
 * caller. Data passes through a compressing helper that trims the stream to its length, then often
 * through an inflating helper that watches the bytes past the limit. zlib's own reader judges the
 * round-trip streams as a second opinion. Both calls under test answer the number of bytes
 * written, with 0 for failure. Random input comes from fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "marl/base/algorithm/deflate.h"

namespace algorithm = marl::base::algorithm;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// The room is zlib's worst case for this size plus 16 bytes, so a 0 here means a real failure and
// not a lack of space. The result is cut to the bytes written, because the tests damage and
// shorten streams by counting from their end.
Bytes Compress(const Bytes& data) {
  Bytes out(compressBound(data.size()) + 16);
  const std::size_t n = algorithm::DeflateCompressData(out.data(), out.size(), data.data(), data.size());
  EXPECT_GT(n, 0u);
  out.resize(n);
  return out;
}

constexpr std::uint8_t kCanary = 0xA5;

// Inflates into a buffer of `capacity` bytes followed by canary bytes that must survive.
std::size_t InflateGuarded(const Bytes& stream, std::size_t capacity, Bytes* inflated = nullptr) {
  // The callee is told of capacity bytes only. The 64 after them belong to the same vector, so a
  // small overrun changes a canary instead of foreign memory.
  Bytes buffer(capacity + 64, kCanary);
  const std::size_t n = algorithm::DeflateDeCompressData(buffer.data(), capacity, stream.data(), stream.size());
  for (std::size_t i = capacity; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], kCanary) << "written past the bound at " << i;
  }
  // A failed call gives n = 0 and so leaves the caller's vector empty, not with old data.
  if (inflated) inflated->assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

}  // namespace

TEST(Deflate, RoundTripsAndZlibReadsWhatWeWrite) {
  const std::string text = "cursor image cursor image cursor image";
  const std::vector<Bytes> inputs = {
      Bytes{0x42},
      Bytes(text.begin(), text.end()),
      Bytes(64 * 64 * 4, 0),        // a blank cursor image
      RandomBytes(70000, 1),        // incompressible
      Bytes(3 * 1024 * 1024, 0x7F),
  };
  for (const Bytes& data : inputs) {
    SCOPED_TRACE(data.size());
    const Bytes stream = Compress(data);
    Bytes back;
    EXPECT_EQ(InflateGuarded(stream, data.size(), &back), data.size());
    EXPECT_EQ(back, data);
    EXPECT_EQ(InflateGuarded(stream, data.size() + 100, &back), data.size());  // a looser bound is fine
    EXPECT_EQ(back, data);

    // zlib's own one-shot reader agrees with the format.
    Bytes judged(data.size());
    // uncompress reads the room from this variable and writes the real length back into it.
    uLongf judgedSize = judged.size();
    ASSERT_EQ(uncompress(judged.data(), &judgedSize, stream.data(), stream.size()), Z_OK);
    EXPECT_EQ(judgedSize, data.size());
    EXPECT_EQ(judged, data);
  }
}

TEST(Deflate, CompressionThatDoesNotFitAnswersZeroWithinItsCapacity) {
  const Bytes data = RandomBytes(4096, 2);
  const std::size_t full = Compress(data).size();
  // full - 1 is the tightest miss: a single byte of the stream has no place, and the answer must
  // still be 0, not a partial length.
  for (std::size_t capacity : {std::size_t{0}, std::size_t{1}, std::size_t{10}, full - 1}) {
    Bytes buffer(capacity + 64, kCanary);
    EXPECT_EQ(algorithm::DeflateCompressData(buffer.data(), capacity, data.data(), data.size()), 0u) << capacity;
    for (std::size_t i = capacity; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], kCanary) << capacity;
  }
  // Exactly the stream's length is enough; the compressor may not ask for spare room.
  Bytes buffer(full);
  EXPECT_EQ(algorithm::DeflateCompressData(buffer.data(), full, data.data(), data.size()), full);
  EXPECT_EQ(algorithm::DeflateCompressData(nullptr, 100, data.data(), data.size()), 0u);
  EXPECT_EQ(algorithm::DeflateCompressData(buffer.data(), full, nullptr, 5), 0u);
}

TEST(Deflate, InflatingHonoursTheCallersBound) {
  // 1 MiB of zeros is about a kilobyte of stream: the bound, not the input
  // size, must stop it.
  const Bytes data(1 << 20, 0);
  const Bytes stream = Compress(data);
  // The last limit, 1048575, is one byte short. A partial result counts as failure, so even there
  // the answer is 0.
  for (std::size_t capacity : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, data.size() - 1}) {
    EXPECT_EQ(InflateGuarded(stream, capacity), 0u) << capacity;
  }
  EXPECT_EQ(InflateGuarded(stream, data.size()), data.size());
}

TEST(Deflate, CorruptIncompleteOrTrailedInputIsRefused) {
  const std::string text(5000, 'q');
  const Bytes data(text.begin(), text.end());
  const Bytes stream = Compress(data);
  // A zlib stream is a two-byte header, the deflate data and a four-byte Adler-32 checksum.
  // Dropping 2 bytes at the front removes the header; dropping 5 at the end removes the checksum
  // and one byte of data.
  std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", Bytes{}},
      {"not zlib", Bytes{'h', 'e', 'l', 'l', 'o'}},
      {"raw deflate without header", Bytes(stream.begin() + 2, stream.end())},
      {"cut before the end", Bytes(stream.begin(), stream.end() - 5)},
      {"header only", Bytes(stream.begin(), stream.begin() + 2)},
      {"trailing byte", [&] {
         Bytes b = stream;
         b.push_back(0);
         return b;
       }()},
      {"wrong checksum", [&] {
         Bytes b = stream;
         // The last byte belongs to the checksum, so the data itself still inflates in full before
         // the mismatch shows.
         b.back() ^= 1;
         return b;
       }()},
      {"bad header check", [&] {
         Bytes b = stream;
         // The two header bytes, read as one big-endian number, must be a multiple of 31. Flipping
         // the lowest bit moves it by one and breaks that. The dictionary case below keeps the
         // rule (0x78BB is 30907, or 31 * 997), so it is refused for its dictionary flag.
         b[1] ^= 1;
         return b;
       }()},
      {"preset dictionary asked", Bytes{0x78, 0xBB, 0x00, 0x00, 0x00, 0x01}},
  };
  for (const auto& [what, input] : cases) {
    EXPECT_EQ(InflateGuarded(input, data.size()), 0u) << what;
  }
  // Random flips: whatever inflates stays within the bound (checked by the guard).
  std::mt19937 rng(3);
  for (int i = 0; i < 2000; ++i) {
    Bytes b = stream;
    // The mask runs from 1 to 255 and is never 0, so the chosen byte really changes in each round.
    b[rng() % b.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    InflateGuarded(b, data.size());
  }
  EXPECT_EQ(algorithm::DeflateDeCompressData(nullptr, 10, stream.data(), stream.size()), 0u);
}

TEST(Deflate, BoundHoldsEveryStream) {
  // Incompressible data is the worst case; the empty input still has a stream.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{1024}, std::size_t{262144}}) {
    const Bytes data = RandomBytes(n, 7);
    Bytes out(algorithm::DeflateBound(n));
    const std::size_t written = algorithm::DeflateCompressData(out.data(), out.size(), data.data(), data.size());
    ASSERT_GT(written, 0u) << n;
    EXPECT_LE(written, out.size()) << n;
    // The spare byte gives the empty input a real buffer too, as data() of an empty vector may be
    // null.
    Bytes back(n + 1);
    EXPECT_EQ(algorithm::DeflateDeCompressData(back.data(), back.size(), out.data(), written), n) << n;
  }
}
