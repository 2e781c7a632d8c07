/*
 * Gives the camera tests a private runtime folder, a socket client that sends and receives bare
 * bytes, uniform pictures and a way to look at one pixel through ffmpeg. The runtime folder works
 * by changing this process's environment, so it has to exist before socket paths are looked up or
 * child processes started.
 */
#include "camext_fixture.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "beamora/sockets/local_socket.h"
#include "beamora/testing/command.h"
#include "camext/wire.h"

namespace camext::test {

RuntimeFolder::RuntimeFolder(const std::string& name) : m_dir(name) {
  ::chmod(m_dir.path.c_str(), S_IRWXU);
  // Saved before setenv, which may invalidate the pointer from getenv. It stays empty if the
  // variable was unset, and the destructor then removes the variable.
  if (const char* old = std::getenv("XDG_RUNTIME_DIR")) m_saved = old;
  ::setenv("XDG_RUNTIME_DIR", m_dir.path.c_str(), 1);
}

RuntimeFolder::~RuntimeFolder() {
  if (m_saved) {
    ::setenv("XDG_RUNTIME_DIR", m_saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

RawReader::RawReader(const std::string& path) : m_fd(beamora::sockets::ConnectLocal(path)) {}

RawReader::~RawReader() { Close(); }

void RawReader::Close() {
  if (m_fd >= 0) ::close(m_fd);
  // Makes a second Close harmless, such as the destructor's after an explicit one; the number may
  // belong to another descriptor by then.
  m_fd = -1;
}

bool RawReader::Send(const std::vector<std::uint8_t>& bytes) {
  return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool RawReader::SendCommand(std::uint32_t command) { return Send(Encode(command, nullptr, 0)); }

// One deadline covers the whole read. A timeout, a closed connection or an error ends it early
// with the bytes so far, so callers judge by the size returned.
std::vector<std::uint8_t> RawReader::Read(std::size_t size, int limitMs) {
  std::vector<std::uint8_t> out;
  out.reserve(size);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  std::vector<std::uint8_t> chunk(256 * 1024);
  while (out.size() < size) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    // Never takes more than was asked for, so the following message stays in the socket for the
    // next Read.
    const ssize_t n = ::recv(m_fd, chunk.data(), std::min(chunk.size(), size - out.size()), 0);
    if (n <= 0) break;
    out.insert(out.end(), chunk.begin(), chunk.begin() + n);
  }
  return out;
}

// Pending bytes are read and thrown away, because the end of the stream shows up only after them.
bool RawReader::ClosedWithin(int limitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  std::vector<std::uint8_t> chunk(256 * 1024);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = ::recv(m_fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
    // A reset connection counts as closed too; only a read that would block or was interrupted
    // goes on.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
}

std::vector<std::uint8_t> SolidPicture(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  std::vector<std::uint8_t> picture(kFrameBytes);
  // Four bytes hold two neighbouring pixels, which share u and v and have a y each.
  for (std::size_t i = 0; i < picture.size(); i += 4) {
    picture[i] = u;
    picture[i + 1] = y;
    picture[i + 2] = v;
    picture[i + 3] = y;
  }
  return picture;
}

std::optional<std::vector<int>> FfmpegPixel(const std::filesystem::path& file, int x, int y) {
  const auto rgb = file.string() + ".rgb";
  const auto result = beamora::testing::RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                                                    "uyvy422", "-s", "1280x720", "-i", file.string(), "-frames:v",
                                                    "1", "-f", "rawvideo", "-pix_fmt", "rgb24", rgb});
  if (result.exitCode != 0) return std::nullopt;
  std::ifstream in(rgb, std::ios::binary);
  // Three bytes per pixel, row by row: (640, 360) lies at (360 * 1280 + 640) * 3 = 1384320.
  in.seekg((static_cast<std::streamoff>(y) * kWidth + x) * 3);
  char pixel[3];
  if (!in.read(pixel, 3)) return std::nullopt;
  // Where char is signed, 214 would come out as -42 without the casts.
  return std::vector<int>{static_cast<unsigned char>(pixel[0]), static_cast<unsigned char>(pixel[1]),
                          static_cast<unsigned char>(pixel[2])};
}

}  // namespace camext::test
