/*
 * Reads camera pictures over a local stream socket behind a plain C interface. Opening connects,
 * checks that the peer runs as this user and asks for the stream; each read then appends received
 * bytes to the handle's message reader until a whole picture can be cut out. The handle's buffers
 * have no lock, so calls on one handle must not overlap.
 */
#include "camext_reader.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "beamora/sockets/local_socket.h"
#include "camext/wire.h"

struct CamReader {
  int fd = -1;
  camext::MessageReader reader{camext::kFrameBytes};
  std::vector<std::uint8_t> chunk = std::vector<std::uint8_t>(256 * 1024);
};

namespace {

bool SendCommand(int fd, std::uint32_t command) {
  const auto bytes = camext::Encode(command, nullptr, 0);
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

}  // namespace

extern "C" {

CamReader* CamReaderOpen(void) {
  const auto path = camext::ReaderSocketPath();
  if (!path) return nullptr;
  const int fd = beamora::sockets::ConnectLocal(*path);
  if (fd < 0) return nullptr;
  if (!beamora::sockets::PeerIsThisUser(fd) || !SendCommand(fd, camext::kStartStreaming)) {
    ::close(fd);
    return nullptr;
  }
  auto* reader = new CamReader;
  reader->fd = fd;
  return reader;
}

int CamReaderNextFrame(CamReader* reader, void* buffer, size_t size, int timeoutMs) {
  if (!reader || !buffer || size < camext::kFrameBytes) return -1;
  for (;;) {
    // Messages already received are used up before waiting: one recv can bring the end of one
    // picture and the start of another, and polling first could time out with a whole picture in
    // hand. Messages of another command or size are skipped.
    while (auto message = reader->reader.Next()) {
      if (message->command == camext::kPicture && message->payload.size() == camext::kFrameBytes) {
        std::memcpy(buffer, message->payload.data(), camext::kFrameBytes);
        return 1;
      }
    }
    if (reader->reader.Failed()) return -1;
    pollfd p{reader->fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return -1;
    if (ready == 0) return 0;
    const ssize_t n = ::recv(reader->fd, reader->chunk.data(), reader->chunk.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    reader->reader.Append(reader->chunk.data(), static_cast<std::size_t>(n));
  }
}

void CamReaderClose(CamReader* reader) {
  if (!reader) return;
  SendCommand(reader->fd, camext::kStopStreaming);
  ::close(reader->fd);
  delete reader;
}

}  // extern "C"
