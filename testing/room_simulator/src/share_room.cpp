/*
 * Builds the JSON bodies used to share a screen with a room, and plays the room's side of such a
 * share: the message client, the video receiver and the cursor socket. Video arrives over RTP on a
 * loopback port, is decrypted if a key is in use, and goes on to an ffmpeg process that decodes or
 * stores it. A further class starts a separate receiver program and watches it through files in a
 * temporary folder. The receiver and the cursor listener each have one thread, which must be
 * joined before their sockets are closed.
 */
#include "beamora/testing/share_room.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "beamora/testing/ffmpeg_rtp.h"
#include "beamora/testing/process.h"
#include "beamora/testing/room_srtp.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"

namespace beamora::testing {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr uint32_t kRoomSsrc = 0x524f4f4d;  // "ROOM"

std::string Base64(const std::vector<uint8_t>& bytes) {
  // EVP_EncodeBlock also writes a closing NUL, hence the extra byte, which the resize then drops:
  // 30 bytes need 41 and leave 40.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

json VideoPart(const ShareStartTemplate& t) {
  return json{{"codec_name", t.codec}, {"width", t.width},   {"height", t.height},
              {"fps", t.fps},          {"bitrate", t.bitrate}, {"colorspace", t.colorspace}};
}

}  // namespace

std::string QueryReportBody(const ShareReport& report) {
  json body{{"uuid", report.uuid}, {"name", report.name}, {"netfield", report.netfield}};
  if (report.withMac) body["mac"] = report.mac;
  return body.dump();
}

// Returns an empty string for an unknown suite, whose key length is 0, or if no random bytes can
// be had. The result has the three words that RoomSrtp::FromKeyLine reads.
std::string NewKeyLine(const std::string& suite) {
  std::vector<uint8_t> key(SrtpKeyLength(suite));
  if (key.empty() || RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return {};
  return "1 " + suite + " inline:" + Base64(key);
}

// Unset optional fields are left out of the JSON, not sent as null. A transport is written twice,
// in the video part and at the top level.
std::string StartBody(const ShareStartTemplate& t) {
  json video = VideoPart(t);
  video["port"] = t.port;
  if (t.encKey) video["enc_key"] = *t.encKey;
  if (t.transport) video["transport"] = *t.transport;
  if (t.format) video["format"] = *t.format;
  if (!t.formats.empty()) video["formats"] = t.formats;
  json body{{"uuid", t.uuid}, {"ip", t.ip}};
  body["video"] = t.videoAsString ? json(video.dump()) : video;
  if (t.transport) body["transport"] = *t.transport;
  if (t.cursorSeparate) body["cursor"] = {{"separate", *t.cursorSeparate}, {"port", t.cursorPort}, {"version", 1}};
  if (t.iocontrolKey) body["iocontrol"] = {{"port", t.iocontrolPort}, {"key", *t.iocontrolKey}};
  return body.dump();
}

std::string ReformBody(const std::string& uuid, const ShareStartTemplate& picture) {
  return json{{"uuid", uuid}, {"ip", picture.ip}, {"video", VideoPart(picture)}}.dump();
}

std::string StopBody(const std::string& uuid, const std::string& reason) {
  return json{{"uuid", uuid}, {"reason", reason}}.dump();
}

// --- type-1 room ---

ShareRoomClient::ShareRoomClient(msglink::TlsOptions tls, ShareReport report) : m_report(std::move(report)) {
  msglink::ClientOptions options;
  options.tls = std::move(tls);
  options.reconnect.maxAttempts = 0;
  msglink::ClientEvents events;
  events.onMessage = [this](msglink::Handle handle, const msglink::Message& message) {
    m_log.Add(handle, message);
    if (message.path != kShareInfoQuery) return;
    ShareReport report;
    {
      std::lock_guard lock(m_mutex);
      report = m_report;
    }
    if (report.silent) return;
    // Built now, not when the delay ends: a SetReport in between does not change a report already
    // on its way.
    const std::string body = QueryReportBody(report);
    m_later.Post(report.delay, [this, body] { Send(kShareInfoQueryReport, body); });
  };
  m_client = std::make_unique<msglink::Client>(options, events);
}

ShareRoomClient::~ShareRoomClient() { Disconnect(); }

bool ShareRoomClient::Connect(const std::string& address, std::uint16_t port, std::string* detail) {
  return m_client->Connect(address, port, detail) == msglink::ErrorCode::kOk;
}

void ShareRoomClient::Disconnect() { m_client->Disconnect(); }

void ShareRoomClient::SetReport(const ShareReport& report) {
  std::lock_guard lock(m_mutex);
  m_report = report;
}

msglink::CallResult ShareRoomClient::Request(const std::string& path, const std::string& body,
                                             std::chrono::milliseconds timeout) {
  return m_client->Call(path, body, timeout);
}

bool ShareRoomClient::Send(const std::string& path, const std::string& body) {
  return m_client->Send(path, body) == msglink::ErrorCode::kOk;
}

// --- video ---

ShareVideoReceiver::ShareVideoReceiver() = default;

ShareVideoReceiver::~ShareVideoReceiver() { Stop(); }

// Order matters: the ports and ffmpeg must be ready before the thread that forwards to them
// starts. A failure at any step runs Stop, which undoes the steps taken so far.
bool ShareVideoReceiver::Start(const std::string& keyLine, const std::string& folder,
                               const ShareReceiverFormat& format, std::string* detail) {
  auto fail = [&](const std::string& why) {
    if (detail) *detail = why;
    Stop();
    return false;
  };
  m_feedback = format.feedback;
  // Plain RTP leaves m_srtp null, and the receive loop then takes packets as they are.
  if (keyLine != kPlainRtp) {
    std::string why;
    m_srtp = RoomSrtp::FromKeyLine(keyLine, &why);
    if (!m_srtp) return fail(why);
  }

  m_fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail("cannot bind the video port");
  }
  m_port = ntohs(address.sin_port);
  int buffer = 4 << 20;
  setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
  m_ffmpegFd = socket(AF_INET, SOCK_DGRAM, 0);

  if (access("/usr/bin/ffmpeg", X_OK) != 0) return fail("ffmpeg is missing (scripts/setup installs ffmpeg)");
  m_folder = folder;
  m_ffmpegPort = FreePortPair();
  if (m_ffmpegPort == 0) return fail("no free port pair for ffmpeg");
  WriteRtpSdp(m_folder + "/video.sdp", format.media, static_cast<uint16_t>(m_ffmpegPort));
  std::vector<std::string> argv{"/usr/bin/ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "info", "-protocol_whitelist",
                                "file,udp,rtp", "-reorder_queue_size", "0", "-analyzeduration", "500000", "-buffer_size",
                                "4194304", "-i", m_folder + "/video.sdp"};
  // Without outputs given, showinfo logs a line for each decoded picture, in the form
  // ParseShowinfo reads, and the received stream is also copied to a file.
  if (format.outputs.empty()) {
    argv.insert(argv.end(), {"-vf", "showinfo", "-fps_mode", "passthrough", "-f", "null", "-",
                             // The stream as received, for a test to decode a picture of.
                             "-map", "0:v", "-c", "copy", "-flush_packets", "1", "-f", "h264", m_folder + "/stream.h264"});
  }
  for (std::string output : format.outputs) {
    for (std::size_t at; (at = output.find("{folder}")) != std::string::npos;) output.replace(at, 8, m_folder);
    argv.push_back(std::move(output));
  }
  m_ffmpegPid = SpawnLogged(argv, m_folder + "/ffmpeg.log");
  if (m_ffmpegPid < 0) return fail("ffmpeg did not start");
  // Datagrams sent before ffmpeg has bound its port would be lost, perhaps with the first key
  // frame among them.
  if (!WaitUntil([&] { return UdpPortBound(static_cast<uint16_t>(m_ffmpegPort)); }, 10s)) {
    return fail("ffmpeg did not open its port");
  }
  m_stop = false;
  m_thread = std::thread([this] { Receive(); });
  return true;
}

// May be called repeatedly and after a partial Start. The thread is joined first because it uses
// the sockets, m_srtp and m_lastHeader, which are read or released below.
void ShareVideoReceiver::Stop() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (m_ffmpegPid > 0) {
    // ffmpeg ends on SIGTERM only once its input read returns, which without
    // datagrams takes its 10 s listen time-out, past which it would be
    // killed with its output unflushed and unclosed. A header-only packet
    // following the last one returns the read and adds no sample.
    ::kill(m_ffmpegPid, SIGTERM);
    bool exited = false;
    if (m_lastHeader.size() >= 12 && m_ffmpegFd >= 0) {
      std::vector<uint8_t> wake(m_lastHeader.begin(), m_lastHeader.begin() + 12);
      wake[0] &= 0xc0;  // no padding, extension or CSRC
      // The next sequence number, wrapping in 16 bits: after 0xffff comes 0.
      const uint16_t sequence = static_cast<uint16_t>(((wake[2] << 8) | wake[3]) + 1);
      wake[2] = static_cast<uint8_t>(sequence >> 8);
      wake[3] = static_cast<uint8_t>(sequence);
      sockaddr_in ffmpeg{};
      ffmpeg.sin_family = AF_INET;
      ffmpeg.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ffmpeg.sin_port = htons(static_cast<uint16_t>(m_ffmpegPort));
      // Up to 30 sends, each followed by a 100 ms wait for the exit, so about 3 s before StopChild
      // takes over.
      for (int i = 0; i < 30 && !exited; ++i) {
        sendto(m_ffmpegFd, wake.data(), wake.size(), 0, reinterpret_cast<sockaddr*>(&ffmpeg), sizeof(ffmpeg));
        exited = WaitForExit(m_ffmpegPid, 100ms);
      }
    }
    if (!exited) StopChild(m_ffmpegPid, 3s);
    m_ffmpegPid = -1;
  }
  m_lastHeader.clear();
  if (m_fd >= 0) close(m_fd);
  if (m_ffmpegFd >= 0) close(m_ffmpegFd);
  // Reset so that a second Stop does not close a descriptor number that has since been reused.
  m_fd = m_ffmpegFd = -1;
  m_srtp.reset();
}

// Only sets a flag, which the receive thread takes up once it knows the sender; calls made before
// then merge into one request. Without feedback nothing is sent.
void ShareVideoReceiver::SendPli() { m_pliWanted = true; }

// Each turn sends feedback that is due, then waits up to 20 ms for one datagram. That wait also
// bounds how soon a stop or a PLI request is noticed.
void ShareVideoReceiver::Receive() {
  std::vector<uint8_t> buffer(64 * 1024);
  sockaddr_in sender{};
  bool haveSender = false;
  uint32_t senderSsrc = 0;
  uint16_t highest = 0;
  uint32_t cycles = 0;
  bool haveSequence = false;
  sockaddr_in ffmpeg{};
  ffmpeg.sin_family = AF_INET;
  ffmpeg.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ffmpeg.sin_port = htons(static_cast<uint16_t>(m_ffmpegPort));
  auto nextReport = std::chrono::steady_clock::now() + 500ms;

  auto put32 = [](std::vector<uint8_t>& p, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<uint8_t>(v >> shift));
  };
  auto sendRtcp = [&](bool pli) {
    // Receiver report (RFC 3550 6.4.2) with one block, then a PLI (RFC 4585 6.3.1).
    std::vector<uint8_t> p{0x81, 201, 0, 7};
    // The length field counts 32-bit words less one: the report has 8 words, hence 7, and the PLI
    // has 3, hence 2.
    put32(p, kRoomSsrc);
    put32(p, senderSsrc);
    put32(p, 0);  // fraction lost, cumulative lost
    // Extended highest sequence number: after one wrap, sequence 5 is reported as 65536 + 5 =
    // 65541.
    put32(p, (cycles << 16) | highest);
    put32(p, 0);  // jitter
    put32(p, 0);  // LSR
    put32(p, 0);  // DLSR
    if (pli) {
      p.insert(p.end(), {0x81, 206, 0, 2});
      put32(p, kRoomSsrc);
      put32(p, senderSsrc);
    }
    if (m_srtp && !m_srtp->ProtectRtcp(p)) return;
    sendto(m_fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&sender), sizeof(sender));
  };

  while (!m_stop) {
    const auto now = std::chrono::steady_clock::now();
    if (m_feedback && haveSender && haveSequence) {
      const bool pli = m_pliWanted.exchange(false);
      if (pli || now >= nextReport) {
        sendRtcp(pli);
        if (now >= nextReport) nextReport = now + 500ms;
      }
    }
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    const ssize_t got =
        recvfrom(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    // 12 bytes is the fixed RTP header, which the reads below rely on; shorter datagrams are not
    // counted.
    if (got < 12) continue;
    ++m_datagrams;
    int size = static_cast<int>(got);
    const uint8_t type = buffer[1];
    // The second byte tells RTCP from RTP on the shared port. RTP with payload type 96 and the
    // marker bit set gives 96 + 128 = 224, just past the range.
    if (type >= 192 && type <= 223) {
      if (!m_srtp || m_srtp->UnprotectRtcp(buffer.data(), &size)) {
        ++m_rtcp;
      } else {
        ++m_unauthentic;
      }
      continue;
    }
    if (m_srtp && !m_srtp->UnprotectRtp(buffer.data(), &size)) {
      ++m_unauthentic;
      continue;
    }
    // Taken only after the packet passed authentication, if a key is in use, so feedback does not
    // go to the source of a rejected packet.
    sender = from;
    haveSender = true;
    const uint32_t ssrc = (uint32_t{buffer[8]} << 24) | (uint32_t{buffer[9]} << 16) | (uint32_t{buffer[10]} << 8) | buffer[11];
    if (m_feedback && haveSequence && ssrc != senderSsrc) {
      // A new stream: its decoding starts at a key frame.
      haveSequence = false;
      cycles = 0;
      m_pliWanted = true;
    }
    senderSsrc = ssrc;
    const uint16_t sequence = static_cast<uint16_t>((buffer[2] << 8) | buffer[3]);
    // The signed 16-bit difference orders numbers across a wrap: from 65535 to 2 it is 3, so 2 is
    // newer and, being smaller, adds a cycle. From 2 back to 65535 it is -3, and the late packet
    // changes nothing.
    if (!haveSequence) {
      highest = sequence;
      haveSequence = true;
    } else if (static_cast<int16_t>(sequence - highest) > 0) {
      if (sequence < highest) ++cycles;
      highest = sequence;
    }
    sendto(m_ffmpegFd, buffer.data(), static_cast<std::size_t>(size), 0, reinterpret_cast<sockaddr*>(&ffmpeg),
           sizeof(ffmpeg));
    // Kept for Stop, which makes its wake-up packet from it.
    m_lastHeader.assign(buffer.begin(), buffer.begin() + 12);
    ++m_forwarded;
  }
}

// Takes one picture from each complete showinfo line and skips a line that lacks a field, such as
// the last one of a log still being written.
std::vector<SharePicture> ParseShowinfo(const std::string& text) {
  // "[Parsed_showinfo_0 @ 0x..] n:   0 pts: ... s:1280x720 i:P iskey:1 type:I ..."
  std::vector<SharePicture> pictures;
  std::size_t at = 0;
  while ((at = text.find("] n:", at)) != std::string::npos) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Moves past this match before any continue, or the search would find the same line forever.
    at += 4;
    SharePicture picture;
    const auto s = line.find(" s:");
    const auto key = line.find(" iskey:");
    const auto type = line.find(" type:");
    if (s == std::string::npos || key == std::string::npos || type == std::string::npos) continue;  // cut short
    if (std::sscanf(line.c_str(), "] n: %d", &picture.n) != 1 ||
        std::sscanf(line.c_str() + s, " s:%dx%d", &picture.width, &picture.height) != 2) {
      continue;
    }
    picture.key = line.compare(key, 8, " iskey:1") == 0;
    picture.type = type + 6 < line.size() ? line[type + 6] : '?';
    pictures.push_back(picture);
  }
  return pictures;
}

// The child is stopped first, since it writes into the folder that is removed.
ShareVideoPeer::~ShareVideoPeer() {
  Stop();
  if (!m_folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }
}

bool ShareVideoPeer::Start(const std::string& program, const std::string& keyLine, std::string* detail) {
  char pattern[] = "/tmp/share_video_XXXXXX";
  if (!mkdtemp(pattern)) {
    if (detail) *detail = "no temporary folder";
    return false;
  }
  m_folder = pattern;
  m_pid = SpawnLogged({program, "video", "--key-line", keyLine, "--folder", m_folder}, m_folder + "/program.log");
  // The program's first output must be the word video and its port, such as "video 5004"; until
  // both are in the log, this is retried.
  auto read = [&] {
    std::ifstream in(m_folder + "/program.log");
    std::string word;
    int port = 0;
    if (in >> word >> port && word == "video") m_port = port;
    return m_port > 0;
  };
  // An early exit ends the wait as well, so the port is checked once more to tell the two apart.
  const bool started =
      m_pid > 0 && WaitUntil([&] { return read() || WaitForExit(m_pid, 0ms); }, 15s) && m_port > 0;
  if (!started) {
    if (detail) {
      std::ifstream in(m_folder + "/program.log");
      std::stringstream text;
      text << in.rdbuf();
      *detail = "the video receiver did not start: " + text.str();
    }
    Stop();
    return false;
  }
  return true;
}

void ShareVideoPeer::Stop() {
  if (m_pid > 0) StopChild(m_pid, 5s);
  m_pid = -1;
}

void ShareVideoPeer::SendPli() {
  if (m_pid > 0) kill(m_pid, SIGUSR1);
}

std::string ShareVideoPeer::FfmpegLog() const {
  std::ifstream in(m_folder + "/ffmpeg.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// index must be 0 to 3. The file is read anew on each call; a missing or empty one gives zeros.
long long ShareVideoPeer::Counter(int index) const {
  std::ifstream in(m_folder + "/counters");
  long long values[4] = {0, 0, 0, 0};
  in >> values[0] >> values[1] >> values[2] >> values[3];
  return values[index];
}

bool ShareVideoPeer::Settle() const {
  // A rewrite that began after this call counts what was read before it.
  const long long now = Counter(3);
  // Two more rewrites are needed: with the counter at 5, number 6 may have begun before this call,
  // but 7 cannot have.
  return WaitUntil([&] { return Counter(3) >= now + 2; }, 5s);
}

// --- cursor ---

CursorListener::CursorListener() {
  m_fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(m_fd, 4) == 0 &&
      getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    m_port = ntohs(address.sin_port);
  }
  m_thread = std::thread([this] { Run(); });
}

CursorListener::~CursorListener() {
  m_stop = true;
  // The thread polls m_fd, so it has to end before the descriptor is closed.
  m_thread.join();
  close(m_fd);
}

void CursorListener::Run() {
  std::vector<pollfd> fds{{m_fd, POLLIN, 0}};
  char buffer[4096];
  while (!m_stop) {
    if (poll(fds.data(), fds.size(), 20) <= 0) continue;
    // The list can grow during this walk, so it goes by index. A new peer is added with revents 0
    // and is passed over until the next poll.
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (i == 0) {
        const int peer = accept(m_fd, nullptr, nullptr);
        if (peer >= 0) {
          ++m_connections;
          fds.push_back({peer, POLLIN, 0});
        }
        continue;
      }
      const ssize_t got = recv(fds[i].fd, buffer, sizeof(buffer), 0);
      if (got > 0) {
        m_bytes += got;
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;  // poll skips it
      }
    }
  }
  // Starts at 1 because the listening socket is closed by the destructor.
  for (std::size_t i = 1; i < fds.size(); ++i) {
    if (fds[i].fd >= 0) close(fds[i].fd);
  }
}

}  // namespace beamora::testing
