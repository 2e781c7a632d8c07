#pragma once
// A solid 7z archive writer: one LZMA2 folder whose stream is cut into
// blocks, each packed with a dictionary reset on its own thread, joined in
// order. Files are read once and their bytes go straight into the blocks.

#include <cstdint>
#include <deque>
#include <future>
#include <string>
#include <vector>

namespace marl::base::log::detail {

class SevenZipWriter {
 public:
  // `threads` 0: one per processor the process may use, at most 16; `level` 1 (fast) to 9.
  explicit SevenZipWriter(unsigned threads = 0, std::uint32_t level = 1);
  ~SevenZipWriter();
  SevenZipWriter(const SevenZipWriter&) = delete;
  SevenZipWriter& operator=(const SevenZipWriter&) = delete;

  // Each answers empty on success, else the reason.
  std::string Open(const std::string& path);
  // Starts the next file entry; its bytes follow through Write.
  void BeginFile(const std::string& name, std::int64_t mtimeSeconds, long mtimeNanoseconds);
  std::string Write(const char* data, std::size_t size);
  // Writes the pending blocks and the header; the archive is complete after it.
  std::string Close();

 private:
  struct File {
    std::string name;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::int64_t mtimeSeconds = 0;
    long mtimeNanoseconds = 0;
  };
  struct Packed {
    std::string bytes;
    std::string failure;
  };

  std::string Submit();
  std::string WriteOldest();
  std::string WriteAll(const void* data, std::size_t size);
  std::string Header() const;

  unsigned m_threads;
  std::uint32_t m_level;
  int m_fd = -1;
  std::vector<File> m_files;
  std::string m_block;
  std::deque<std::future<Packed>> m_pending;
  std::uint64_t m_unpacked = 0;
  std::uint64_t m_packed = 0;
};

}  // namespace marl::base::log::detail
