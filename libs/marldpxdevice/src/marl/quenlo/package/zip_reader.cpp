#include "marl/quenlo/package/zip_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include <minizip/unzip.h>

namespace marl::quenlo {

ZipReader::~ZipReader() { Close(); }

int ZipReader::OpenFile(const std::string& path) {
  Close();
  m_file = unzOpen64(path.c_str());
  if (m_file) return kOk;
  // An archive without entries is its end record alone, which unzip does not
  // open.
  std::ifstream in(path, std::ios::binary);
  std::string bytes(23, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  static const char kEmpty[22] = {'P', 'K', 5, 6};
  m_empty = in.gcount() == 22 && std::equal(kEmpty, kEmpty + 22, bytes.begin());
  return m_empty ? kOk : UNZ_ERRNO;
}

uint64_t ZipReader::EntryCount() {
  if (!m_file) return 0;
  unz_global_info64 info{};
  return unzGetGlobalInfo64(static_cast<unzFile>(m_file), &info) == UNZ_OK ? info.number_entry : 0;
}

int ZipReader::GotoFirstEntry() {
  if (m_empty) return kEndOfList;
  if (!m_file) return UNZ_PARAMERROR;
  const int result = unzGoToFirstFile(static_cast<unzFile>(m_file));
  return result == UNZ_END_OF_LIST_OF_FILE ? kEndOfList : result;
}

int ZipReader::GotoNextEntry() {
  if (!m_file) return UNZ_PARAMERROR;
  const int result = unzGoToNextFile(static_cast<unzFile>(m_file));
  return result == UNZ_END_OF_LIST_OF_FILE ? kEndOfList : result;
}

int ZipReader::EntryInfo(ZipEntryInfo& info) {
  if (!m_file) return UNZ_PARAMERROR;
  unz_file_info64 raw{};
  char name[65536];
  const int result =
      unzGetCurrentFileInfo64(static_cast<unzFile>(m_file), &raw, name, sizeof(name), nullptr, 0, nullptr, 0);
  if (result != UNZ_OK) return result;
  info.name.assign(name, raw.size_filename < sizeof(name) ? raw.size_filename : sizeof(name) - 1);
  info.uncompressedSize = raw.uncompressed_size;
  info.directory = !info.name.empty() && info.name.back() == '/';
  info.encrypted = (raw.flag & 1u) != 0;
  const unsigned madeBy = (raw.version >> 8) & 0xFF;
  const unsigned mode = (raw.external_fa >> 16) & 0xFFFF;
  // Unix (3) and macOS (19) keep the mode in the upper half.
  info.symlink = (madeBy == 3 || madeBy == 19) && (mode & S_IFMT) == S_IFLNK;
  return UNZ_OK;
}

int ZipReader::ReadEntry(const std::function<bool(const char*, std::size_t)>& sink, std::size_t bufferSize) {
  if (!m_file) return UNZ_PARAMERROR;
  auto* file = static_cast<unzFile>(m_file);
  int result = unzOpenCurrentFile(file);
  if (result != UNZ_OK) return result;
  std::vector<char> buffer(bufferSize);
  for (;;) {
    const int got = unzReadCurrentFile(file, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (got < 0) {
      unzCloseCurrentFile(file);
      return got;
    }
    if (got == 0) break;
    if (!sink(buffer.data(), static_cast<std::size_t>(got))) {
      unzCloseCurrentFile(file);
      return kSinkRefused;
    }
  }
  // The CRC-32 is judged once the entry was read whole.
  return unzCloseCurrentFile(file);
}

int ZipReader::Close() {
  m_empty = false;
  if (!m_file) return kOk;
  const int result = unzClose(static_cast<unzFile>(m_file));
  m_file = nullptr;
  return result;
}

}  // namespace marl::quenlo
