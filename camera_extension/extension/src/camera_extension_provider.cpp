#include "camera_extension_provider.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <QImage>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <libyuv/convert_from_argb.h>

#include "beamora/sockets/local_socket.h"

namespace camext {

namespace {

constexpr auto kFrameInterval = std::chrono::nanoseconds(1'000'000'000 / 30);
// A connected sink whose pictures stopped this long ago (the room's camera
// ended) is idle again: the placeholder returns. Longer than any gap of a
// live stream.
constexpr auto kSinkIdle = std::chrono::milliseconds(500);

// The extension's lines go to the system's error stream, at error level.
void Log(const std::string& text) { std::fprintf(stderr, "camera extension: %s\n", text.c_str()); }

bool SendAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

struct CameraExtensionProvider::SinkClient {
  explicit SinkClient(int descriptor) : fd(descriptor), reader(kFrameBytes) {}
  ~SinkClient() { ::close(fd); }
  int fd;
  MessageReader reader;
  bool feeding = false;  // sent a picture since it connected
  std::chrono::steady_clock::time_point lastPicture;
};

std::optional<std::vector<std::uint8_t>> LoadPlaceholder(const std::string& path, bool& missing) {
  missing = ::access(path.c_str(), R_OK) != 0;
  if (missing) return std::nullopt;
  QImage image(QString::fromStdString(path));
  if (image.isNull()) return std::nullopt;
  const QImage argb = image.scaled(kWidth, kHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .convertToFormat(QImage::Format_ARGB32);
  std::vector<std::uint8_t> uyvy(kFrameBytes);
  // Format_ARGB32 is B, G, R, A in memory on a little-endian machine: libyuv's ARGB.
  libyuv::ARGBToUYVY(argb.constBits(), static_cast<int>(argb.bytesPerLine()), uyvy.data(), kWidth * 2, kWidth,
                     kHeight);
  return uyvy;
}

CameraExtensionProvider::CameraExtensionProvider(ProviderOptions options)
    : m_options(std::move(options)), m_readers(m_options.readerSocket) {}

CameraExtensionProvider::~CameraExtensionProvider() {
  m_readers.Stop();
  m_sinkClients.clear();
  if (m_sinkFd >= 0) {
    ::close(m_sinkFd);
    struct stat st {};
    const std::string path = m_options.sinkSocket;
    if (::lstat(path.c_str(), &st) == 0 && st.st_ino == m_sinkInode) ::unlink(path.c_str());
  }
  for (int fd : {m_timerFd, m_changeFd, m_loopbackFd}) {
    if (fd >= 0) ::close(fd);
  }
}

bool CameraExtensionProvider::Start(std::string& error, bool& alreadyRunning) {
  alreadyRunning = false;
  bool missing = false;
  auto placeholder = LoadPlaceholder(m_options.placeholder, missing);
  if (!placeholder) {
    error = missing ? "Unable to find placeholder image in bundle resources"
                    : "Unable to create NSImage from placeholder image in bundle resources";
    return false;
  }
  m_placeholder = std::move(*placeholder);
  if (m_options.sinkSocket.empty()) m_options.sinkSocket = SinkSocketPath().value_or(std::string());
  if (m_options.sinkSocket.empty()) {
    error = "Failed to add device: no private runtime folder (XDG_RUNTIME_DIR)";
    return false;
  }
  beamora::sockets::ListenError listenError;
  m_sinkFd = beamora::sockets::ListenLocal(m_options.sinkSocket, 16, &listenError);
  if (m_sinkFd < 0) {
    alreadyRunning = listenError == beamora::sockets::ListenError::kInUse;
    error = alreadyRunning ? "camera extension already running"
                           : "Failed to add device: cannot listen on " + m_options.sinkSocket;
    return false;
  }
  struct stat st {};
  if (::stat(m_options.sinkSocket.c_str(), &st) == 0) m_sinkInode = st.st_ino;
  m_timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  m_changeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_timerFd < 0 || m_changeFd < 0) {
    error = std::string("Failed to add stream: ") + std::strerror(errno);
    return false;
  }
  m_readers.SetStreamingObserver([fd = m_changeFd](int) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof(one));
  });
  if (!m_readers.Init()) {
    error = "Failed to add stream: cannot listen on the reader socket";
    return false;
  }
  m_readers.Start();
  OpenLoopback();
  StreamingChanged();
  return true;
}

void CameraExtensionProvider::OpenLoopback() {
  for (int n = 0; n < 64 && m_loopbackFd < 0; ++n) {
    const std::string path = "/dev/video" + std::to_string(n);
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    v4l2_capability caps{};
    if (::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0 &&
        std::strcmp(reinterpret_cast<const char*>(caps.driver), "v4l2 loopback") == 0) {
      v4l2_format format{};
      format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
      format.fmt.pix.width = kWidth;
      format.fmt.pix.height = kHeight;
      format.fmt.pix.pixelformat = V4L2_PIX_FMT_UYVY;
      format.fmt.pix.field = V4L2_FIELD_NONE;
      format.fmt.pix.bytesperline = kWidth * 2;
      format.fmt.pix.sizeimage = kFrameBytes;
      if (::ioctl(fd, VIDIOC_S_FMT, &format) == 0) {
        m_loopbackFd = fd;
        Log("writing to the v4l2loopback device " + path);
        return;
      }
    }
    ::close(fd);
  }
  Log("v4l2loopback not available: no loopback device");
}

int CameraExtensionProvider::StreamingCount() const {
  return m_readers.StreamingCount() + (m_loopbackFd >= 0 && m_options.loopbackInUse ? 1 : 0);
}

void CameraExtensionProvider::ArmTimer(bool on) {
  if (on == m_timerOn) return;
  m_timerOn = on;
  itimerspec spec{};
  if (on) {
    spec.it_value.tv_nsec = 1;  // the first tick now
    spec.it_interval.tv_nsec = kFrameInterval.count();
  }
  ::timerfd_settime(m_timerFd, 0, &spec, nullptr);
}

void CameraExtensionProvider::StreamingChanged() {
  const int count = StreamingCount();
  ArmTimer(count > 0);  // one timer, from the first streaming reader to the last
  if (count == m_lastCount) return;
  m_lastCount = count;
  for (auto& client : m_sinkClients) SendToSink(*client, kProperty, Property());
}

void CameraExtensionProvider::SendToSink(SinkClient& client, std::uint32_t command, const std::string& text) {
  // Short control messages; a client that cannot take them is closed by its next read.
  [[maybe_unused]] const bool sent = SendAll(client.fd, Encode(command, text.data(), text.size()));
}

void CameraExtensionProvider::Forward(const std::uint8_t* picture) {
  m_readers.SendFrame(picture, kWidth, kHeight);
  if (m_loopbackFd >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(m_loopbackFd, picture, kFrameBytes);
  }
}

void CameraExtensionProvider::Tick() {
  std::uint64_t expirations = 0;
  [[maybe_unused]] const ssize_t n = ::read(m_timerFd, &expirations, sizeof(expirations));
  const auto now = std::chrono::steady_clock::now();
  for (const auto& client : m_sinkClients) {
    // The client's pictures are forwarded instead.
    if (client->feeding && now - client->lastPicture < kSinkIdle) return;
  }
  Forward(m_placeholder.data());
}

void CameraExtensionProvider::AcceptSink() {
  const int fd = ::accept4(m_sinkFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  uid_t peer = 0;
  if (!beamora::sockets::PeerIsThisUser(fd, &peer)) {
    Log("sink client of uid " + std::to_string(peer) + " refused");
    ::close(fd);
    return;
  }
  auto client = std::make_unique<SinkClient>(fd);
  SendToSink(*client, kHello, std::string(kDeviceId) + " " + m_options.version);
  SendToSink(*client, kProperty, Property());
  m_sinkClients.push_back(std::move(client));
}

bool CameraExtensionProvider::ReadSink(SinkClient& client) {
  std::vector<std::uint8_t> chunk(256 * 1024);
  const ssize_t n = ::recv(client.fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  if (n <= 0) return false;
  client.reader.Append(chunk.data(), static_cast<std::size_t>(n));
  while (auto message = client.reader.Next()) {
    if (message->command == kPicture) {
      if (message->payload.size() != kFrameBytes) {
        Log("sink picture of " + std::to_string(message->payload.size()) + " bytes dropped");
        continue;
      }
      client.feeding = true;
      client.lastPicture = std::chrono::steady_clock::now();
      Forward(message->payload.data());
    } else if (message->command == kPropertyWrite) {
      SendToSink(client, kProperty, Property());  // any write asks for the value anew
    }
  }
  if (client.reader.Failed()) {
    Log("sink client sent a malformed message, closed");
    return false;
  }
  return true;
}

void CameraExtensionProvider::Run() {
  using Clock = std::chrono::steady_clock;
  auto idleSince = Clock::now();
  std::vector<pollfd> fds;
  for (;;) {
    if (m_sinkClients.empty() && Clock::now() - idleSince >= m_options.idleExit) {
      Log("no sink client for " + std::to_string(m_options.idleExit.count()) + " ms, ending");
      return;
    }
    fds.clear();
    fds.push_back({m_sinkFd, POLLIN, 0});
    fds.push_back({m_timerFd, POLLIN, 0});
    fds.push_back({m_changeFd, POLLIN, 0});
    for (const auto& client : m_sinkClients) fds.push_back({client->fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR) {
      Log(std::string("poll failed: ") + std::strerror(errno));
      return;
    }
    if (fds[2].revents & POLLIN) {
      std::uint64_t count;
      [[maybe_unused]] const ssize_t n = ::read(m_changeFd, &count, sizeof(count));
      StreamingChanged();
    }
    for (std::size_t i = 3; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      auto& client = m_sinkClients[i - 3];
      if (!ReadSink(*client)) client.reset();
    }
    const bool hadClients = !m_sinkClients.empty();
    std::erase(m_sinkClients, nullptr);
    if (hadClients && m_sinkClients.empty()) idleSince = Clock::now();
    if (fds[1].revents & POLLIN) Tick();
    if (fds[0].revents & POLLIN) AcceptSink();
  }
}

}  // namespace camext
