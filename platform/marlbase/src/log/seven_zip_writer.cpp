/*
 * Packs a series of files into one 7z archive, compressing fixed-size blocks in parallel. Write
 * collects bytes across file borders in m_block, Submit passes a block to an asynchronous task and
 * queues its future, and WriteOldest takes results from the front of the queue, so the output
 * keeps the input order. The calls must run Open, then BeginFile before the Write calls of each
 * file, then Close. Close adds the end marker and the header, and fills in the first 32 bytes
 * last. Tasks own their input and leave the writer's members alone, so those need no lock.
 */
#include "seven_zip_writer.h"

#include <fcntl.h>
#include <lzma.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace marl::base::log::detail {
namespace {

// Both the amount of input that triggers Submit and the upper limit for the dictionary in
// LevelOptions.
constexpr std::size_t kBlockBytes = std::size_t{2} << 20;
// Level 1: fast mode, hash-chain match finder, a dictionary of 256 KiB.
constexpr std::uint32_t kFastDictionaryBytes = std::uint32_t{1} << 18;
constexpr std::uint32_t kFastNiceLength = 32;
// Blocks in flight: the threads' input and output, about 7 MiB each.
constexpr unsigned kMaxThreads = 16;

// Header property ids.
enum : std::uint8_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCrc = 0x0A,
  kFolder = 0x0B,
  kCodersUnpackSize = 0x0C,
  kNumUnpackStream = 0x0D,
  kEmptyStream = 0x0E,
  kEmptyFile = 0x0F,
  kName = 0x11,
  kMTime = 0x14,
  kWinAttributes = 0x15,
};
constexpr std::uint8_t kLzma2Id = 0x21;
// Archive attribute, plus the Unix mode in the high half.
constexpr std::uint32_t kRegularFileAttributes = 0x20u | 0x8000u | (std::uint32_t{S_IFREG | 0644} << 16);
constexpr std::uint64_t kFileTimeEpochOffset = 11644473600ull;  // 1601-01-01 to 1970-01-01, seconds

void PutByte(std::string& out, std::uint8_t value) { out.push_back(static_cast<char>(value)); }

// Writes the low `bytes` bytes, lowest first: 0x1234 with 2 gives 34 12. With 0 it writes nothing,
// which PutNumber relies on for small values.
void PutLittle(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) PutByte(out, static_cast<std::uint8_t>(value >> (8 * i)));
}

// The variable-length number: the leading one bits of the first byte count
// the little-endian bytes that follow; its remaining bits hold the top.
void PutNumber(std::string& out, std::uint64_t value) {
  // For 300, one extra byte is needed, as 300 is at least 128 but below 16384. The first byte is
  // 0x80 with 300 >> 8 = 1 added, so 0x81, and the low byte 0x2C follows.
  int extra = 0;
  while (extra < 8 && value >= (std::uint64_t{1} << (7 * (extra + 1)))) ++extra;
  std::uint8_t first = static_cast<std::uint8_t>(0xFF00u >> extra);
  // With 8 extra bytes the first byte has no free bits left, and a shift by 64 would be undefined.
  if (extra < 8) first |= static_cast<std::uint8_t>(value >> (8 * extra));
  PutByte(out, first);
  PutLittle(out, value, extra);
}

// MSB-first bit vector.
std::string Bits(const std::vector<bool>& bits) {
  // Rounded up to whole bytes with zero padding: the bits 1, 0, 1 become the single byte 0xA0.
  std::string out((bits.size() + 7) / 8, '\0');
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) out[i / 8] = static_cast<char>(out[i / 8] | (0x80 >> (i % 8)));
  }
  return out;
}

// UTF-8 to UTF-16LE; a malformed sequence becomes U+FFFD.
void PutUtf16(std::string& out, const std::string& text) {
  const auto put = [&](std::uint32_t unit) { PutLittle(out, unit, 2); };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::uint32_t code = 0xFFFD;
    int length = 1;
    if (c < 0x80) {
      code = c;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
    }
    if (length > 1) {
      // Keeps only the payload bits of the lead byte: 5, 4 or 3 of them for lengths 2, 3 and 4.
      std::uint32_t value = c & (0xFF >> (length + 1));
      bool good = i + length <= text.size();
      for (int k = 1; good && k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        good = (next & 0xC0) == 0x80;
        value = (value << 6) | (next & 0x3F);
      }
      // Smallest code point allowed for each length, which rejects overlong forms: C0 80 decodes
      // to 0, below 0x80, and so ends up as two replacement characters.
      static const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
      if (good && value >= smallest[length] && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) {
        code = value;
      } else {
        // Only the lead byte is skipped, so decoding resumes at the very next byte and a valid
        // character there is kept.
        length = 1;
      }
    }
    if (code >= 0x10000) {
      // Code points above 0xFFFF become a surrogate pair: U+1F600 leaves 0xF600 after the
      // subtraction and gives D83D DE00.
      put(0xD800 + ((code - 0x10000) >> 10));
      put(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      put(code);
    }
    i += static_cast<std::size_t>(length);
  }
  // Names are stored back to back, and this zero unit is what separates them.
  put(0);
}

// The LZMA2 dictionary property: the smallest size of the form 2 or 3 times
// a power of two that holds the dictionary.
std::uint8_t DictionaryProperty(std::uint32_t bytes) {
  // For 256 KiB the loop stops at 12: step 11 stands for 3 << 16, or 192 KiB, which is too small,
  // and step 12 for 2 << 17, exactly 256 KiB.
  std::uint8_t p = 0;
  while (p < 40 && ((std::uint64_t{2} | (p & 1)) << (p / 2 + 11)) < bytes) ++p;
  return p;
}

// One block as an LZMA2 chunk sequence that starts with a dictionary reset
// and ends with the end marker.
// The options of a level (1-9). Each block resets the dictionary, so none
// is larger than a block.
bool LevelOptions(std::uint32_t level, lzma_options_lzma& options) {
  // lzma_lzma_preset returns true on failure, the reverse of this function's own result.
  if (lzma_lzma_preset(&options, level)) return false;
  if (level == 1) {
    options.dict_size = kFastDictionaryBytes;
    options.nice_len = kFastNiceLength;
  }
  // PackBlock and Header both take their options from here, so the dictionary size declared in the
  // archive matches the one used for packing. At level 6 the preset's 8 MiB is cut to 2 MiB.
  options.dict_size = std::min<std::uint32_t>(options.dict_size, kBlockBytes);
  return true;
}

// Runs on a task's thread and uses only its arguments. On error it sets `failure` and returns an
// empty string, so callers must look at `failure` before the bytes.
std::string PackBlock(const std::string& input, std::uint32_t level, std::string& failure) {
  lzma_options_lzma options{};
  if (!LevelOptions(level, options)) {
    failure = "cannot set the compression level";
    return {};
  }
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string out(lzma_stream_buffer_bound(input.size()), '\0');
  std::size_t written = 0;
  const lzma_ret result =
      lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(input.data()), input.size(),
                             reinterpret_cast<std::uint8_t*>(out.data()), &written, out.size());
  // WriteOldest cuts off the last byte unseen, so this makes sure that it really is the zero end
  // marker. The test for 0 also keeps the index in range.
  if (result != LZMA_OK || written == 0 || out[written - 1] != '\0') {
    failure = fmt::format("cannot compress: lzma error {}", static_cast<int>(result));
    return {};
  }
  out.resize(written);
  return out;
}

// The processors this process may run on (the machine's when unknown): more
// packing threads than that only take turns and evict each other's tables.
unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // May be 0 when the number is unknown; the constructor's clamp turns that into 1.
  return std::thread::hardware_concurrency();
}

}  // namespace

// The limit of 16 applies only to the automatic choice; an explicit thread count is used as given.
// The level is forced into 1 to 9, so 0 becomes 1 and 12 becomes 9.
SevenZipWriter::SevenZipWriter(unsigned threads, std::uint32_t level)
    : m_threads(threads != 0 ? threads : std::clamp(UsableProcessors(), 1u, kMaxThreads)),
      m_level(std::clamp<std::uint32_t>(level, 1, 9)) {}

// Waits for tasks still running when the writer is dropped early, for example after an error. It
// closes the descriptor but does not finish or delete the archive.
SevenZipWriter::~SevenZipWriter() {
  for (auto& pending : m_pending) {
    if (pending.valid()) pending.wait();
  }
  if (m_fd >= 0) ::close(m_fd);
}

std::string SevenZipWriter::Open(const std::string& path) {
  // O_EXCL makes the call fail if the path already exists, so an existing file is never
  // overwritten; mode 0600 limits access to the owner.
  m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (m_fd < 0) return fmt::format("cannot create archive: {}", std::strerror(errno));
  const std::string placeholder(32, '\0');  // the signature header, written last
  m_block.reserve(kBlockBytes);
  return WriteAll(placeholder.data(), placeholder.size());
}

// Adds an entry with size and checksum 0, which Write then updates. An entry that gets no bytes is
// recorded as an empty file.
void SevenZipWriter::BeginFile(const std::string& name, std::int64_t mtimeSeconds, long mtimeNanoseconds) {
  m_files.push_back({name, 0, 0, mtimeSeconds, mtimeNanoseconds});
}

// Needs an earlier BeginFile, since it updates the last entry. The checksum covers the
// uncompressed bytes and continues across calls, so a file may arrive in pieces of any size.
std::string SevenZipWriter::Write(const char* data, std::size_t size) {
  File& file = m_files.back();
  file.crc = lzma_crc32(reinterpret_cast<const std::uint8_t*>(data), size, file.crc);
  file.size += size;
  m_unpacked += size;
  while (size > 0) {
    // Fills the block exactly: with 1.5 MiB already in it, 1 MiB of input is split into 0.5 MiB
    // that completes the block and 0.5 MiB that starts the next.
    const std::size_t take = std::min(size, kBlockBytes - m_block.size());
    m_block.append(data, take);
    data += take;
    size -= take;
    if (m_block.size() == kBlockBytes) {
      if (auto failure = Submit(); !failure.empty()) return failure;
    }
  }
  return {};
}

std::string SevenZipWriter::Submit() {
  if (m_block.empty()) return {};
  // The block is moved in and the level copied, so the task needs nothing from the writer.
  // Exceptions are turned into a failure text that travels with the result.
  auto pack = [input = std::move(m_block), level = m_level] {
    Packed packed;
    try {
      packed.bytes = PackBlock(input, level, packed.failure);
    } catch (const std::exception& error) {
      packed.failure = fmt::format("cannot compress: {}", error.what());
    }
    return packed;
  };
  // A moved-from string has no guaranteed content, so a fresh one is assigned and given its full
  // capacity up front.
  m_block = std::string();
  m_block.reserve(kBlockBytes);
  try {
    m_pending.push_back(std::async(std::launch::async, std::move(pack)));
  } catch (const std::system_error&) {
    // No thread to be had: pack here.
    std::promise<Packed> here;
    here.set_value(pack());
    m_pending.push_back(here.get_future());
  }
  // Limits memory by making the caller wait: with 4 threads, the fifth queued block holds up
  // Submit until the oldest is packed and written.
  while (m_pending.size() > m_threads) {
    if (auto failure = WriteOldest(); !failure.empty()) return failure;
  }
  return {};
}

std::string SevenZipWriter::WriteOldest() {
  // Blocks until the oldest task is done, even if later ones finished first; this is what keeps
  // the stream in order.
  Packed packed = m_pending.front().get();
  m_pending.pop_front();
  if (!packed.failure.empty()) return packed.failure;
  // Every block's end marker but the last one's is dropped: Close writes it.
  const std::size_t size = packed.bytes.size() - 1;
  m_packed += size;
  return WriteAll(packed.bytes.data(), size);
}

std::string SevenZipWriter::WriteAll(const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t done = ::write(m_fd, bytes, size);
    // write may be interrupted or take only part of the data; the loop retries or goes on from
    // where it stopped. A return of 0 sets no errno, so it is reported as a full disk.
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return fmt::format("cannot write archive: {}", std::strerror(done < 0 ? errno : ENOSPC));
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  return {};
}

// Queues the last, partly filled block, drains the queue and only then writes the header, which
// needs the final sizes. An error returns early and leaves the first 32 bytes zero, so the
// unfinished file does not pass for a 7z archive.
std::string SevenZipWriter::Close() {
  if (auto failure = Submit(); !failure.empty()) return failure;
  while (!m_pending.empty()) {
    if (auto failure = WriteOldest(); !failure.empty()) return failure;
  }
  if (m_unpacked > 0) {
    const char end = '\0';
    if (auto failure = WriteAll(&end, 1); !failure.empty()) return failure;
    // The end marker is part of the packed stream, so it must be counted before Header and the
    // start header use m_packed.
    ++m_packed;
  }
  const std::string header = m_files.empty() ? std::string() : Header();
  if (auto failure = WriteAll(header.data(), header.size()); !failure.empty()) return failure;

  std::string start;
  // Offset of the header counted from the end of the 32-byte start area: with m_packed at 1000 the
  // header lies at byte 1032. An archive without entries has zeros in all three fields.
  PutLittle(start, header.empty() ? 0 : m_packed, 8);
  PutLittle(start, header.size(), 8);
  PutLittle(start, header.empty() ? 0 : lzma_crc32(reinterpret_cast<const std::uint8_t*>(header.data()), header.size(), 0), 4);
  std::string signature = {'7', 'z', static_cast<char>(0xBC), static_cast<char>(0xAF), 0x27, 0x1C, 0, 4};
  PutLittle(signature, lzma_crc32(reinterpret_cast<const std::uint8_t*>(start.data()), start.size(), 0), 4);
  signature += start;
  // Overwrites the placeholder from Open: 8 bytes of signature and version, a 4-byte checksum and
  // the 20 bytes of `start` make exactly 32.
  if (::pwrite(m_fd, signature.data(), signature.size(), 0) != static_cast<ssize_t>(signature.size())) {
    return fmt::format("cannot write archive: {}", std::strerror(errno));
  }
  const int fd = m_fd;
  // Cleared before close, so the destructor does not close the same descriptor again when close
  // reports an error.
  m_fd = -1;
  if (::close(fd) != 0) return fmt::format("cannot finish archive: {}", std::strerror(errno));
  return {};
}

// Builds the uncompressed header in the fixed order that 7z readers expect. Files with content
// share the one packed stream, while empty ones appear only in the file list.
std::string SevenZipWriter::Header() const {
  std::string h;
  PutByte(h, kHeader);
  std::vector<const File*> streams;
  std::vector<bool> empty;
  for (const File& file : m_files) {
    empty.push_back(file.size == 0);
    if (file.size != 0) streams.push_back(&file);
  }
  // Skipped when all files are empty, since then no packed stream exists to describe.
  if (!streams.empty()) {
    PutByte(h, kMainStreamsInfo);
    PutByte(h, kPackInfo);
    PutNumber(h, 0);  // pack position
    PutNumber(h, 1);  // one packed stream
    PutByte(h, kSize);
    PutNumber(h, m_packed);
    PutByte(h, kEnd);

    PutByte(h, kUnpackInfo);
    PutByte(h, kFolder);
    PutNumber(h, 1);  // one folder
    PutByte(h, 0);    // not external
    PutNumber(h, 1);  // one coder
    PutByte(h, 0x20 | 1);  // a one-byte id, with properties
    PutByte(h, kLzma2Id);
    PutNumber(h, 1);
    lzma_options_lzma options{};
    LevelOptions(m_level, options);
    PutByte(h, DictionaryProperty(options.dict_size));
    PutByte(h, kCodersUnpackSize);
    PutNumber(h, m_unpacked);
    PutByte(h, kEnd);

    PutByte(h, kSubStreamsInfo);
    PutByte(h, kNumUnpackStream);
    PutNumber(h, streams.size());
    if (streams.size() > 1) {
      PutByte(h, kSize);
      // The last size is left out because readers derive it from the total: for files of 5 and 7
      // bytes only the 5 is written, and m_unpacked supplies 12.
      for (std::size_t i = 0; i + 1 < streams.size(); ++i) PutNumber(h, streams[i]->size);
    }
    PutByte(h, kCrc);
    PutByte(h, 1);  // all defined
    for (const File* file : streams) PutLittle(h, file->crc, 4);
    PutByte(h, kEnd);
    // The first end mark closes the substreams section, this one the whole streams section.
    PutByte(h, kEnd);
  }

  PutByte(h, kFilesInfo);
  PutNumber(h, m_files.size());
  if (streams.size() != m_files.size()) {
    const std::string emptyStreams = Bits(empty);
    PutByte(h, kEmptyStream);
    PutNumber(h, emptyStreams.size());
    h += emptyStreams;
    // Has one bit per empty entry, not per file, and marks them as empty files rather than
    // directories. Sizes 5, 0, 7 give 0x40 for the first vector and 0x80 for this one.
    const std::string emptyFiles = Bits(std::vector<bool>(m_files.size() - streams.size(), true));
    PutByte(h, kEmptyFile);
    PutNumber(h, emptyFiles.size());
    h += emptyFiles;
  }
  std::string names;
  PutByte(names, 0);  // not external
  for (const File& file : m_files) PutUtf16(names, file.name);
  PutByte(h, kName);
  PutNumber(h, names.size());
  h += names;

  std::string times;
  PutByte(times, 1);  // all defined
  PutByte(times, 0);  // not external
  for (const File& file : m_files) {
    // Times before 1601 are raised to that year, as a negative sum would turn into a huge unsigned
    // value.
    const std::int64_t seconds = std::max<std::int64_t>(file.mtimeSeconds, -static_cast<std::int64_t>(kFileTimeEpochOffset));
    // Counts 100 ns steps since 1601: second 0 of 1970 becomes 116444736000000000.
    PutLittle(times, (static_cast<std::uint64_t>(seconds + static_cast<std::int64_t>(kFileTimeEpochOffset))) * 10000000u +
                         static_cast<std::uint64_t>(file.mtimeNanoseconds / 100), 8);
  }
  PutByte(h, kMTime);
  PutNumber(h, times.size());
  h += times;

  std::string attributes;
  PutByte(attributes, 1);
  PutByte(attributes, 0);
  for (std::size_t i = 0; i < m_files.size(); ++i) PutLittle(attributes, kRegularFileAttributes, 4);
  PutByte(h, kWinAttributes);
  PutNumber(h, attributes.size());
  h += attributes;

  // Closes the file list; the next one closes the header itself.
  PutByte(h, kEnd);
  PutByte(h, kEnd);
  return h;
}

}  // namespace marl::base::log::detail
