/*
 * Provides the media ends that stand in for a room's camera, microphone and speaker on loopback
 * UDP, with packets protected by SRTP, plus a client for starting and stopping audio relays. The
 * camera cuts generated H.264 frames into RTP packets while a second thread reads the receiver's
 * RTCP and requests key frames; microphone and speaker run one thread each. Start opens the keyed
 * socket before any thread, and Stop ends the threads before closing it, so they do not outlive
 * what they use. Start calls Stop first, which makes a restart possible.
 */
#include "beamora/testing/byod_media.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <numbers>

#include <nlohmann/json.hpp>

#include "beamora/testing/h264_pattern.h"
#include "beamora/testing/room_srtp.h"
#include "beamora/testing/udp_ports.h"

namespace beamora::testing {

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kCameraSsrc = 0x43414d31;   // "CAM1"
constexpr uint32_t kMicSsrc = 0x4d494331;      // "MIC1"
constexpr int kAudioRate = 32000;
// 320 samples, or 640 bytes of 16-bit sound, per packet.
constexpr int kSamplesPer10Ms = kAudioRate / 100;

// Writes in network byte order and keeps only the low 16 bits: 0x12345 is written as 0x23 0x45.
void Put16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
  Put16(out, value >> 16);
  Put16(out, value & 0xffff);
}

// A UDP socket bound to 127.0.0.1 at a free port with room for bursts of a
// frame's packets; -1 on failure.
int BindLoopback(uint16_t* port) {
  const int fd = LoopbackUdpSocket(0, port);
  if (fd < 0) return -1;
  // Asks for 4 MiB each way. The results are not checked because the system may grant less and the
  // socket still works, only with less room for bursts.
  int buffer = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
  return fd;
}

// The SRTP contexts of `keyLine` and a socket of `what` bound on 127.0.0.1;
// false with `detail` when either fails.
bool OpenKeyedSocket(const std::string& keyLine, const char* what, std::unique_ptr<RoomSrtp>& srtp, int& fd,
                     uint16_t* port, std::string* detail) {
  srtp = RoomSrtp::FromKeyLine(keyLine, detail);
  if (!srtp) return false;
  fd = BindLoopback(port);
  if (fd >= 0) return true;
  if (detail) *detail = std::string("cannot bind the ") + what + " socket";
  // Drops the contexts again, so a failed call leaves neither half open.
  srtp.reset();
  return false;
}

// Any thread using the socket or the contexts must have been joined before. Setting fd to -1 makes
// a second call harmless, as when Stop is followed by the destructor.
void CloseKeyedSocket(std::unique_ptr<RoomSrtp>& srtp, int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
  srtp.reset();
}

void SendTo(int fd, uint16_t port, const std::vector<uint8_t>& packet) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  // The result is ignored, as UDP gives no promise of delivery anyway; the callers' packet
  // counters therefore count attempts.
  sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

// The NAL units of an Annex B stream, without their start codes.
std::vector<std::pair<const uint8_t*, std::size_t>> NalUnits(const std::vector<unsigned char>& stream) {
  std::vector<std::pair<const uint8_t*, std::size_t>> units;
  const std::size_t n = stream.size();
  std::size_t i = 0;
  auto startCodeAt = [&](std::size_t at) {
    return at + 3 <= n && stream[at] == 0 && stream[at + 1] == 0 && stream[at + 2] == 1;
  };
  std::size_t begin = std::string::npos;
  while (i < n) {
    // Bytes before the first start code belong to no unit and are skipped. In 00 00 00 01 65 the
    // match is at index 1, so the unit begins at index 4.
    if (startCodeAt(i)) {
      if (begin != std::string::npos) {
        std::size_t end = i;
        while (end > begin && stream[end - 1] == 0) --end;  // the zero of a four-byte start code
        if (end > begin) units.emplace_back(stream.data() + begin, end - begin);
      }
      i += 3;
      begin = i;
      continue;
    }
    ++i;
  }
  if (begin != std::string::npos && begin < n) units.emplace_back(stream.data() + begin, n - begin);
  return units;
}

}  // namespace

// Keeps the units in stream order; each fits one payload or is split. maxPayload has to be above
// 2, since every fragment spends two bytes on its headers.
std::vector<std::vector<uint8_t>> PacketizeH264(const std::vector<unsigned char>& accessUnit,
                                                std::size_t maxPayload) {
  std::vector<std::vector<uint8_t>> payloads;
  for (const auto& [nal, size] : NalUnits(accessUnit)) {
    if (size <= maxPayload) {
      payloads.emplace_back(nal, nal + size);
      continue;
    }
    // FU-A (RFC 6184 5.8): indicator with the unit's F and NRI and type 28,
    // header with S, E and the unit's type; the unit's own header is dropped.
    const uint8_t indicator = static_cast<uint8_t>((nal[0] & 0xe0) | 28);
    const uint8_t type = nal[0] & 0x1f;
    const std::size_t chunk = maxPayload - 2;
    // Starts at 1 to skip the unit's header. With 2500 bytes and a maxPayload of 1200 the chunk is
    // 1198, giving fragments of 1198, 1198 and 103 bytes. For a unit starting with 0x65 the
    // indicator is 0x7c and the headers are 0x85, 0x05 and 0x45. A unit that gets here is too long
    // for one fragment, so S and E do not meet in the same payload.
    for (std::size_t at = 1; at < size; at += chunk) {
      const std::size_t length = std::min(chunk, size - at);
      std::vector<uint8_t> payload{indicator, type};
      if (at == 1) payload[1] |= 0x80;
      if (at + length == size) payload[1] |= 0x40;
      payload.insert(payload.end(), nal + at, nal + at + length);
      payloads.push_back(std::move(payload));
    }
  }
  return payloads;
}

// --- camera ---

ByodCameraSender::ByodCameraSender() = default;

ByodCameraSender::~ByodCameraSender() { Stop(); }

bool ByodCameraSender::Start(const ByodCameraOptions& options, std::string* detail) {
  Stop();
  m_options = options;
  if (!OpenKeyedSocket(options.keyLine, "camera's", m_srtp, m_fd, &m_localPort, detail)) return false;
  m_stop = false;
  // Created before the reader thread, because a PLI makes that thread call the emitter.
  m_emitter = std::make_unique<H264PatternEmitter>(
      options.width, options.height, options.fps,
      [this](const std::vector<unsigned char>& frame, bool idr) { Send(frame, idr); }, options.bitrate);
  m_reader = std::thread([this] { ReceiveRtcp(); });
  return true;
}

// The reader is joined while the emitter still exists, since it may be asking for a key frame. The
// emitter stops next, because its frames go through the contexts and the socket closed last.
void ByodCameraSender::Stop() {
  m_stop = true;
  if (m_reader.joinable()) m_reader.join();
  if (m_emitter) m_emitter->Stop();
  m_emitter.reset();
  CloseKeyedSocket(m_srtp, m_fd);
}

void ByodCameraSender::Send(const std::vector<unsigned char>& frame, bool idr) {
  // The flag is cleared only by a key frame, so several PLIs before the next one count as a single
  // answered request.
  if (idr && m_pliWanted.exchange(false)) ++m_idrsForPli;
  const auto payloads = PacketizeH264(frame, m_options.maxPayload);
  if (payloads.empty()) return;
  // A frame without any NAL unit has already returned and uses up no number. At 30 fps a frame
  // advances the 90 kHz clock by 3000, so frame 2 has timestamp 6000; all packets of a frame share
  // it.
  const uint32_t frameNumber = m_frameNumber++;
  const uint32_t timestamp = frameNumber * (90000u / static_cast<uint32_t>(m_options.fps));
  const auto count = static_cast<uint16_t>(payloads.size());
  {
    std::lock_guard lock(m_timesMutex);
    // One entry per frame, taken before its first packet is built, so a delay measured from it
    // includes the packetizing.
    m_sendTimes.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
  }
  for (uint16_t index = 0; index < count; ++index) {
    std::vector<uint8_t> packet;
    packet.reserve(m_options.maxPayload + 64);
    packet.push_back(0x90);  // version 2, extension
    // The marker bit is set on the frame's last packet only, next to payload type 96.
    packet.push_back(static_cast<uint8_t>((index + 1 == count ? 0x80 : 0) | 96));
    Put16(packet, m_sequence++);
    Put32(packet, timestamp);
    Put32(packet, kCameraSsrc);
    std::vector<uint8_t> elements;
    // One-byte extension headers hold the id and the length less one. Element 1 has 4 + 2 + 2 = 8
    // bytes on every packet; element 2 has 2 + 2 + 4 + 1 + 1 = 10 and goes only on the frame's
    // first.
    elements.push_back((1 << 4) | (8 - 1));
    Put32(elements, frameNumber);
    Put16(elements, index);
    Put16(elements, count);
    if (index == 0) {
      elements.push_back((2 << 4) | (10 - 1));
      Put16(elements, static_cast<uint32_t>(m_options.width));
      Put16(elements, static_cast<uint32_t>(m_options.height));
      Put32(elements, static_cast<uint32_t>(m_options.videoId));
      elements.push_back(1);  // H.264
      elements.push_back(idr ? 1 : 0);
    }
    while (elements.size() % 4) elements.push_back(0);
    Put16(packet, 0xBEDE);
    Put16(packet, static_cast<uint32_t>(elements.size() / 4));
    packet.insert(packet.end(), elements.begin(), elements.end());
    packet.insert(packet.end(), payloads[index].begin(), payloads[index].end());
    {
      // The RTCP thread uses the same contexts, so both sides take this lock for each packet.
      std::lock_guard lock(m_srtpMutex);
      if (!m_srtp->ProtectRtp(packet)) continue;
    }
    // Loses the second packet of the chosen frame on purpose. Its sequence number is already used,
    // so the receiver sees a gap; a frame of one packet loses nothing.
    if (static_cast<int>(frameNumber) == m_options.lostFrame && index == 1) continue;
    SendTo(m_fd, m_options.port, packet);
    ++m_packets;
  }
  ++m_frames;
  if (idr) ++m_keyFrames;
}

std::vector<long long> ByodCameraSender::SendTimes() const {
  std::lock_guard lock(m_timesMutex);
  return m_sendTimes;
}

void ByodCameraSender::ReceiveRtcp() {
  std::vector<uint8_t> buffer(64 * 1024);
  while (!m_stop) {
    pollfd p{m_fd, POLLIN, 0};
    // The 20 ms timeout lets the loop notice m_stop when nothing arrives; without it Stop could
    // wait forever in join.
    if (poll(&p, 1, 20) <= 0) continue;
    const ssize_t got = recv(m_fd, buffer.data(), buffer.size(), 0);
    if (got < 8) continue;
    int size = static_cast<int>(got);
    {
      std::lock_guard lock(m_srtpMutex);
      if (!m_srtp->UnprotectRtcp(buffer.data(), &size)) {
        ++m_unauthentic;
        continue;
      }
    }
    ++m_rtcp;
    // A compound packet: PSFB FMT 1 is a PLI, RTPFB FMT 1 a generic NACK.
    for (int at = 0; at + 4 <= size;) {
      const int format = buffer[static_cast<std::size_t>(at)] & 0x1f;
      const int type = buffer[static_cast<std::size_t>(at) + 1];
      // The length field holds 32-bit words less one: a PLI carries 2, giving 4 * (2 + 1) = 12
      // bytes. The result is at least 4, so the loop always moves on.
      const int length = 4 * (((buffer[static_cast<std::size_t>(at) + 2] << 8) | buffer[static_cast<std::size_t>(at) + 3]) + 1);
      if (type == 206 && format == 1) {
        ++m_plis;
        // Set before the request, so a key frame that comes at once is still counted as an answer.
        m_pliWanted = true;
        m_emitter->RequestKeyFrame();
      } else if (type == 205 && format == 1) {
        ++m_nacks;
      }
      at += length;
    }
  }
}

// --- microphone ---

ByodMicSender::ByodMicSender() = default;

ByodMicSender::~ByodMicSender() { Stop(); }

bool ByodMicSender::Start(const ByodMicOptions& options, std::string* detail) {
  Stop();
  m_options = options;
  uint16_t local = 0;
  if (!OpenKeyedSocket(options.keyLine, "microphone's", m_srtp, m_fd, &local, detail)) return false;
  m_stop = false;
  // Fixed before the thread starts, as Run paces its packets from this moment and ToneStart
  // reports it.
  m_toneStart = std::chrono::steady_clock::now();
  m_thread = std::thread([this] { Run(); });
  return true;
}

void ByodMicSender::Stop() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  CloseKeyedSocket(m_srtp, m_fd);
}

void ByodMicSender::Run() {
  auto next = m_toneStart;
  uint16_t sequence = 1;
  // Serves both as the RTP timestamp, on a 32 kHz clock, and as the position in the sine wave, so
  // the tone continues smoothly from packet to packet.
  uint32_t sample = 0;
  const double step = 2 * std::numbers::pi * m_options.frequency / kAudioRate;
  while (!m_stop) {
    std::vector<uint8_t> packet{0x80, m_options.payloadType};
    Put16(packet, sequence++);
    Put32(packet, sample);
    Put32(packet, kMicSsrc);
    for (int i = 0; i < kSamplesPer10Ms; ++i, ++sample) {
      // Samples 0 to 31999 keep their sign, 32000 to 63999 are inverted, and so on, which marks
      // each second in the sound.
      const double sign = m_options.turnEachSecond && (sample / kAudioRate) % 2 == 1 ? -1 : 1;
      // amplitude is a fraction of full scale; above 1 the value would no longer fit 16 bits.
      const double value = sign * m_options.amplitude * 32767 * std::sin(step * sample);
      Put16(packet, static_cast<uint16_t>(static_cast<int16_t>(std::lround(value))));
    }
    if (m_srtp->ProtectRtp(packet)) {
      SendTo(m_fd, m_options.port, packet);
      ++m_packets;
    }
    // Adding to the planned time instead of the current one keeps delays from building up; after a
    // late packet the next ones follow sooner until the schedule is met.
    next += 10ms;
    std::this_thread::sleep_until(next);  // the microphone's own 10 ms period
  }
}

// --- speaker ---

ByodSpeakerReceiver::ByodSpeakerReceiver() = default;

ByodSpeakerReceiver::~ByodSpeakerReceiver() { Stop(); }

bool ByodSpeakerReceiver::Start(const std::string& keyLine, std::string* detail) {
  Stop();
  if (!OpenKeyedSocket(keyLine, "speaker's", m_srtp, m_fd, &m_port, detail)) return false;
  m_stop = false;
  m_thread = std::thread([this] { Run(); });
  return true;
}

void ByodSpeakerReceiver::Stop() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  CloseKeyedSocket(m_srtp, m_fd);
}

void ByodSpeakerReceiver::Run() {
  std::vector<uint8_t> buffer(64 * 1024);
  while (!m_stop) {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const ssize_t got = recv(m_fd, buffer.data(), buffer.size(), 0);
    if (got < 12) continue;
    int size = static_cast<int>(got);
    // The header is sent unencrypted under SRTP, so the type can be read before the packet is
    // verified.
    const int type = buffer[1] & 0x7f;
    if (type >= 72 && type <= 76) continue;  // RTCP (200..204 with the marker bit's place)
    if (!m_srtp->UnprotectRtp(buffer.data(), &size)) {
      ++m_unauthentic;
      continue;
    }
    if (type != 1 && type != 107) {
      ++m_otherTypes;
      continue;
    }
    // Header, CSRCs, the extension's words; then the big-endian samples.
    std::size_t at = 12 + 4 * static_cast<std::size_t>(buffer[0] & 0x0f);
    if ((buffer[0] & 0x10) && at + 4 <= static_cast<std::size_t>(size)) {
      at += 4 + 4 * static_cast<std::size_t>((buffer[at + 2] << 8) | buffer[at + 3]);
    }
    std::size_t end = static_cast<std::size_t>(size);
    // The last byte tells how much padding there is. Capping it at the remaining size keeps end
    // from falling below at.
    if ((buffer[0] & 0x20) && end > at) end -= std::min<std::size_t>(buffer[end - 1], end - at);
    if (at > end) continue;
    {
      std::lock_guard lock(m_mutex);
      // Exactly one arrival is added per packet, under the same lock as its samples, so the two
      // lists can be matched by packet.
      m_arrivals.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
      for (std::size_t i = at; i + 1 < end; i += 2) {
        m_samples.push_back(static_cast<int16_t>((buffer[i] << 8) | buffer[i + 1]));
      }
    }
    int none = -1;
    // Swaps only while the value is still -1, so it keeps the sequence number of the first
    // accepted packet.
    m_firstSequence.compare_exchange_strong(none, (buffer[2] << 8) | buffer[3]);
    ++m_packets;
  }
}

std::vector<int16_t> ByodSpeakerReceiver::Samples() const {
  std::lock_guard lock(m_mutex);
  return m_samples;
}

std::vector<long long> ByodSpeakerReceiver::ArrivalTimes() const {
  std::lock_guard lock(m_mutex);
  return m_arrivals;
}

double ByodSpeakerReceiver::Frequency() const { return ZeroCrossingFrequency(Samples()); }

// A sine crosses zero twice a period, so 880 crossings in 32000 samples at 32 kHz give 440 Hz.
// Zero counts as positive, and silence or fewer than two samples give 0.
double ZeroCrossingFrequency(const std::vector<int16_t>& samples, int sampleRate) {
  if (samples.size() < 2) return 0;
  long long crossings = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    crossings += (samples[i - 1] < 0) != (samples[i] < 0);
  }
  return static_cast<double>(crossings) * sampleRate / (2.0 * static_cast<double>(samples.size()));
}

// --- audio relay ---

AudioRelayClient::AudioRelayClient(msglink::TlsOptions tls) {
  msglink::ClientOptions options;
  options.tls = std::move(tls);
  // Without reconnecting, a lost connection stays lost until the caller connects again.
  options.reconnect.enabled = false;
  m_client = std::make_unique<msglink::Client>(std::move(options), msglink::ClientEvents{});
}

AudioRelayClient::~AudioRelayClient() { Disconnect(); }

bool AudioRelayClient::Connect(const std::string& address, uint16_t port, std::string* detail) {
  return m_client->Connect(address, port, detail) == msglink::ErrorCode::kOk;
}

void AudioRelayClient::Disconnect() { m_client->Disconnect(); }

msglink::CallResult AudioRelayClient::Start(const std::string& uuid, const std::string& ip, const RelayEnd& input,
                                            const RelayEnd& output, std::chrono::milliseconds timeout) {
  auto end = [](const RelayEnd& e) {
    nlohmann::json object{{"ab", 16}, {"ac", 1}, {"ar", kAudioRate}, {"channel", e.channel}, {"ptime", 10}};
    // An end without a key gets no enc_key field at all, rather than an empty one.
    if (!e.encKey.empty()) object["enc_key"] = e.encKey;
    return object;
  };
  const nlohmann::json body{{"input", end(input)}, {"ip", ip}, {"output", end(output)}, {"uuid", uuid}};
  return m_client->Call("/audiorelay/v1/start", body.dump(), timeout);
}

// The uuid has to be the one given to Start, as it is all that names the relay here.
msglink::CallResult AudioRelayClient::Stop(const std::string& uuid, std::chrono::milliseconds timeout) {
  return m_client->Call("/audiorelay/v1/stop", nlohmann::json{{"uuid", uuid}}.dump(), timeout);
}

}  // namespace beamora::testing
