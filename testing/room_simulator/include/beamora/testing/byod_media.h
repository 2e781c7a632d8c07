#pragma once

// The room's media in a BYOD session, coded apart from the client's own:
//   ByodCameraSender    the room camera's H.264 as the stream transport's RTP
//                       (PT 96, RFC 6184 packetization-mode 1, header
//                       extension 0xBEDE with elements 1 and 2), SRTP
//   ByodMicSender       the room microphone: RTP L16 32 kHz mono, 10 ms, SRTP
//   ByodSpeakerReceiver the room speaker: a UDP port that removes SRTP and
//                       keeps the L16 samples of PT 1 and 107
//   AudioRelayClient    a UCP client of the computer's audio relay server
//
// Extension elements (big-endian, one-byte form 0xBEDE, padded to 32 bits):
//   id 1, 8 bytes, every packet: frame number u32 | packet index u16 | packet count u16
//   id 2, 10 bytes, packet 0:    width u16 | height u16 | video id i32 | encode type u8 (1 H.264)
//                                | flags u8 (bit 0 key frame)
// The marker bit is set on the last packet of a frame; the packets of a frame
// share one 90 kHz timestamp.
//
// Each runs threads of its own and is thread-safe. They use libsrtp2 through
// RoomSrtp: a process whose own code uses libsrtp2 runs them in a room
// simulator program ("room_simulator byod-media", ByodMediaPeer).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "msglink/client.h"

namespace beamora::testing {

class RoomSrtp;
class H264PatternEmitter;

struct ByodCameraOptions {
  std::string keyLine;  // the start body's "enc_key"
  uint16_t port = 0;    // the computer's video port on 127.0.0.1
  int width = 1280;
  int height = 720;
  int fps = 30;
  int bitrate = 4000000;  // about what 1280 x 720 needs to stay clear of IDRs
  int32_t videoId = 1;
  std::size_t maxPayload = 1100;  // RTP payload bytes per packet
  // A frame whose second packet is never sent (nor resent), as a loss the
  // receiver cannot repair; -1: none.
  int lostFrame = -1;
};

// Sends the pattern of H264PatternEmitter until stopped, from a socket of its
// own on 127.0.0.1 that also reads the computer's SRTCP: a PLI makes the next
// frame an IDR, NACKs are counted (nothing is resent).
class ByodCameraSender {
 public:
  ByodCameraSender();
  ~ByodCameraSender();  // Stop()
  ByodCameraSender(const ByodCameraSender&) = delete;
  ByodCameraSender& operator=(const ByodCameraSender&) = delete;

  // False with `detail` for a key line libsrtp2 refuses or no socket.
  bool Start(const ByodCameraOptions& options, std::string* detail = nullptr);
  void Stop();
  uint16_t LocalPort() const { return m_localPort; }
  int Frames() const { return m_frames.load(); }
  int KeyFrames() const { return m_keyFrames.load(); }
  int Packets() const { return m_packets.load(); }
  int Plis() const { return m_plis.load(); }
  int Nacks() const { return m_nacks.load(); }
  int Unauthentic() const { return m_unauthentic.load(); }
  // Authentic SRTCP packets from the computer.
  int Rtcp() const { return m_rtcp.load(); }
  // IDRs sent after a PLI asked for one.
  int IdrsForPli() const { return m_idrsForPli.load(); }
  // The steady clock (CLOCK_MONOTONIC, shared by the processes of the
  // computer) at each frame's first packet, in nanoseconds, in frame order.
  std::vector<long long> SendTimes() const;

 private:
  void Send(const std::vector<unsigned char>& frame, bool idr);
  void ReceiveRtcp();

  ByodCameraOptions m_options;
  int m_fd = -1;
  uint16_t m_localPort = 0;
  std::mutex m_srtpMutex;  // the sender and the RTCP reader share the contexts
  std::unique_ptr<RoomSrtp> m_srtp;
  std::unique_ptr<H264PatternEmitter> m_emitter;
  uint16_t m_sequence = 0;
  uint32_t m_frameNumber = 0;
  mutable std::mutex m_timesMutex;
  std::vector<long long> m_sendTimes;
  std::atomic<bool> m_pliWanted{false};
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_frames{0};
  std::atomic<int> m_keyFrames{0};
  std::atomic<int> m_packets{0};
  std::atomic<int> m_plis{0};
  std::atomic<int> m_nacks{0};
  std::atomic<int> m_unauthentic{0};
  std::atomic<int> m_rtcp{0};
  std::atomic<int> m_idrsForPli{0};
  std::thread m_reader;
};

// Cuts one H.264 access unit (Annex B) into RFC 6184 payloads: a NAL unit
// that fits as a single-NAL payload, a larger one as FU-A fragments.
std::vector<std::vector<uint8_t>> PacketizeH264(const std::vector<unsigned char>& accessUnit,
                                                std::size_t maxPayload);

struct ByodMicOptions {
  std::string keyLine;  // the relay's "enc_key"
  uint16_t port = 0;    // the computer's microphone port on 127.0.0.1
  double frequency = 1000;
  double amplitude = 0.5;  // of full scale
  uint8_t payloadType = 107;
  // The sine's sign turns at each whole second of the tone (a frequency of a
  // whole number of hertz: at a zero crossing), so that a listener can tell
  // when each second's start was sent.
  bool turnEachSecond = false;
};

// Sends 10 ms packets of 320 samples (640 payload bytes, big-endian) of a
// sine every 10 ms of the steady clock until stopped; sample n goes out in
// the packet due at ToneStart() + n / 32000 s.
class ByodMicSender {
 public:
  ByodMicSender();
  ~ByodMicSender();  // Stop()
  ByodMicSender(const ByodMicSender&) = delete;
  ByodMicSender& operator=(const ByodMicSender&) = delete;
  bool Start(const ByodMicOptions& options, std::string* detail = nullptr);
  void Stop();
  int Packets() const { return m_packets.load(); }
  // The steady clock (CLOCK_MONOTONIC) when the first packet was due.
  std::chrono::steady_clock::time_point ToneStart() const { return m_toneStart; }

 private:
  void Run();
  ByodMicOptions m_options;
  std::chrono::steady_clock::time_point m_toneStart{};
  int m_fd = -1;
  std::unique_ptr<RoomSrtp> m_srtp;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_packets{0};
  std::thread m_thread;
};

// Binds 127.0.0.1 at a free port; keeps the samples of every authentic RTP
// packet of PT 1 or 107 in arrival order.
class ByodSpeakerReceiver {
 public:
  ByodSpeakerReceiver();
  ~ByodSpeakerReceiver();  // Stop()
  ByodSpeakerReceiver(const ByodSpeakerReceiver&) = delete;
  ByodSpeakerReceiver& operator=(const ByodSpeakerReceiver&) = delete;
  bool Start(const std::string& keyLine, std::string* detail = nullptr);
  void Stop();
  uint16_t Port() const { return m_port; }
  int Packets() const { return m_packets.load(); }
  int Unauthentic() const { return m_unauthentic.load(); }
  int OtherPayloadTypes() const { return m_otherTypes.load(); }
  // Sequence number of the first packet kept; -1 before one.
  int FirstSequence() const { return m_firstSequence.load(); }
  std::vector<int16_t> Samples() const;
  // The steady clock at each kept packet's arrival, in nanoseconds.
  std::vector<long long> ArrivalTimes() const;
  // Zero crossings of the samples kept over their duration at 32 kHz; 0
  // without samples.
  double Frequency() const;

 private:
  void Run();
  int m_fd = -1;
  uint16_t m_port = 0;
  std::unique_ptr<RoomSrtp> m_srtp;
  mutable std::mutex m_mutex;
  std::vector<int16_t> m_samples;
  std::vector<long long> m_arrivals;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_packets{0};
  std::atomic<int> m_unauthentic{0};
  std::atomic<int> m_otherTypes{0};
  std::atomic<int> m_firstSequence{-1};
  std::thread m_thread;
};

// Zero crossings of 32 kHz samples per second, halved.
double ZeroCrossingFrequency(const std::vector<int16_t>& samples, int sampleRate = 32000);

// One end of a relay as the room writes it.
struct RelayEnd {
  std::string channel;  // "dev=0", "socket=\"127.0.0.1:5000\"", ...
  std::string encKey;   // left out when empty
};

// The room's side of "/audiorelay/v1": start and stop as requests, their
// answers returned.
class AudioRelayClient {
 public:
  explicit AudioRelayClient(msglink::TlsOptions tls = {});
  ~AudioRelayClient();
  AudioRelayClient(const AudioRelayClient&) = delete;
  AudioRelayClient& operator=(const AudioRelayClient&) = delete;
  bool Connect(const std::string& address, uint16_t port, std::string* detail = nullptr);
  void Disconnect();
  // {"input":{...},"ip":ip,"output":{...},"uuid":uuid}, each end with
  // "ab":16,"ac":1,"ar":32000,"channel",["enc_key"],"ptime":10.
  msglink::CallResult Start(const std::string& uuid, const std::string& ip, const RelayEnd& input,
                            const RelayEnd& output, std::chrono::milliseconds timeout = std::chrono::seconds(3));
  msglink::CallResult Stop(const std::string& uuid, std::chrono::milliseconds timeout = std::chrono::seconds(3));

 private:
  std::unique_ptr<msglink::Client> m_client;
};

// The room's media in a room simulator program of its own:
//   room_simulator byod-media --folder F [--speaker-key L]
//       [--camera-key L --camera-port P [--width W --height H] [--lost-frame N]]
//       [--mic-key L --mic-port P [--mic-hz F]]
// prints "speaker <port>" (with --speaker-key) and "ready"; writes its
// counters to F/counters as "name value" lines every 50 ms, and when it stops
// (SIGINT or SIGTERM) the speaker's samples (raw, 16-bit little-endian,
// 32 kHz mono) to F/speaker.raw with their arrival times (one per line,
// ArrivalTimes) in F/speaker.arrivals, and the camera's send times
// (SendTimes) to F/camera.sends. The camera's bitrate grows with its size.
int RunByodMedia(int argc, char** argv);

class ByodMediaPeer {
 public:
  ByodMediaPeer() = default;
  ~ByodMediaPeer();
  ByodMediaPeer(const ByodMediaPeer&) = delete;
  ByodMediaPeer& operator=(const ByodMediaPeer&) = delete;
  // `arguments` after "byod-media --folder F"; false with `detail` when the
  // program did not print "ready" within 15 s.
  bool Start(const std::string& program, const std::vector<std::string>& arguments, std::string* detail = nullptr);
  // Ends the program (SIGTERM, by pid) and waits for it: the speaker's file
  // is written then.
  void Stop();
  uint16_t SpeakerPort() const { return m_speakerPort; }
  // A counter of the last rewrite ("camera.frames", "camera.plis",
  // "speaker.packets", "mic.packets", ...); 0 when absent.
  long long Counter(const std::string& name) const;
  // Waits (at most 5 s) for a rewrite begun after this call.
  bool Settle() const;
  std::string SpeakerFile() const { return m_folder + "/speaker.raw"; }
  // The camera's send times and the speaker's arrival times, once stopped.
  std::vector<long long> CameraSendTimes() const;
  std::vector<long long> SpeakerArrivalTimes() const;
  std::string Log() const;

 private:
  std::string m_folder;
  int m_pid = -1;
  uint16_t m_speakerPort = 0;
};

}  // namespace beamora::testing
