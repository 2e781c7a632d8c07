#pragma once
// A zip archive read entry by entry over minizip's unzip API: open, walk the
// central directory, read one entry's bytes with its CRC-32 checked, close.

#include <cstdint>
#include <functional>
#include <string>

namespace marl::quenlo {

struct ZipEntryInfo {
  std::string name;
  uint64_t uncompressedSize = 0;
  bool directory = false;  // the name ends with "/"
  bool symlink = false;    // Unix mode bits in the external attributes say S_IFLNK
  bool encrypted = false;
};

class ZipReader {
 public:
  // MZ_OK and MZ_END_OF_LIST as the archive calls answer them.
  static constexpr int kOk = 0;
  static constexpr int kEndOfList = -100;

  ZipReader() = default;
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  int OpenFile(const std::string& path);
  // The central directory's count of entries.
  uint64_t EntryCount();
  int GotoFirstEntry();
  int GotoNextEntry();
  int EntryInfo(ZipEntryInfo& info);
  // Hands the current entry's bytes to `sink` in chunks of at most
  // `bufferSize`; a false from the sink stops with its own error. Answers
  // kOk, or the archive's error (-105 for a CRC-32 mismatch).
  int ReadEntry(const std::function<bool(const char* data, std::size_t size)>& sink, std::size_t bufferSize);
  int Close();

  static constexpr int kSinkRefused = -1000;

 private:
  void* m_file = nullptr;
  bool m_empty = false;
};

}  // namespace marl::quenlo
