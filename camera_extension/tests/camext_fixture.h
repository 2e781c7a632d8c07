#pragma once
// A private runtime folder for the camera sockets, raw-socket readers and
// ffmpeg's reading of UYVY pictures.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "beamora/testing/temp_dir.h"

namespace camext::test {

// Points XDG_RUNTIME_DIR at a folder of its own (mode 0700) for its lifetime.
class RuntimeFolder {
 public:
  explicit RuntimeFolder(const std::string& name);
  ~RuntimeFolder();
  const std::filesystem::path& Path() const { return m_dir.path; }

 private:
  beamora::testing::TempDir m_dir;
  std::optional<std::string> m_saved;
};

// A reader speaking the camera socket's framing by hand.
class RawReader {
 public:
  explicit RawReader(const std::string& path);
  ~RawReader();
  RawReader(const RawReader&) = delete;
  RawReader& operator=(const RawReader&) = delete;
  bool Connected() const { return m_fd >= 0; }
  bool Send(const std::vector<std::uint8_t>& bytes);
  bool SendCommand(std::uint32_t command);
  // Up to `size` bytes within `limitMs`; fewer when the stream ended or the time ran out.
  std::vector<std::uint8_t> Read(std::size_t size, int limitMs);
  // True once the server closed the connection, within `limitMs`.
  bool ClosedWithin(int limitMs);
  void Close();

 private:
  int m_fd = -1;
};

// One UYVY picture of the camera's size in one colour (Y, U, V).
std::vector<std::uint8_t> SolidPicture(std::uint8_t y, std::uint8_t u, std::uint8_t v);

// ffmpeg's RGB reading of pixel (x, y) of the first UYVY 1280x720 picture in
// `file`; none when ffmpeg fails.
std::optional<std::vector<int>> FfmpegPixel(const std::filesystem::path& file, int x, int y);

}  // namespace camext::test
