#pragma once

// The room's side of the "/share/v1" exchange, its messages made here apart
// from the client's: the base-information report, the start, reform and stop
// bodies from a template, a type-1 room (a msglink client of the computer's
// own UCP server), the video receiver at the start's port and the cursor
// listener.
//   type 4: RoomSimulator::PlayShare answers each "/share/v1/info/query" with
//           a new message "/share/v1/info/query_report" and records the rest;
//   type 1: ShareRoomClient does the same as a client and sends the room's
//           messages as requests, so their acknowledgements come back.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/message_log.h"
#include "beamora/testing/room_srtp.h"
#include "msglink/client.h"

namespace beamora::testing {

inline constexpr char kShareInfoQuery[] = "/share/v1/info/query";
inline constexpr char kShareInfoQueryReport[] = "/share/v1/info/query_report";
inline constexpr char kShareCapability[] = "/share/v1/capability";
inline constexpr char kShareCapabilityNotify[] = "/share/v1/capability_notify";
inline constexpr char kShareIncoming[] = "/share/v1/incoming";
inline constexpr char kShareStart[] = "/share/v1/start";
inline constexpr char kShareUpdate[] = "/share/v1/update";
inline constexpr char kShareReform[] = "/share/v1/reform";
inline constexpr char kShareStop[] = "/share/v1/stop";
inline constexpr char kShareRelease[] = "/share/v1/release";

// How the room answers the base-information query.
struct ShareReport {
  std::string uuid = "room-uuid";
  std::string name = "Room 1";
  std::string mac = "aabbccddeeff";
  int netfield = 0;
  bool withMac = true;
  bool silent = false;  // no report at all
  std::chrono::milliseconds delay{0};
};
std::string QueryReportBody(const ShareReport& report);

// A key line "1 <suite> inline:<base64 of a fresh master key and salt>" for
// AES_CM_128_HMAC_SHA1_80/_32 (30 bytes) or AES_256_CM_HMAC_SHA1_80/_32 (46).
std::string NewKeyLine(const std::string& suite);

// The room's start; every optional part left out when empty.
struct ShareStartTemplate {
  std::string uuid = "S-1";
  std::string ip = "127.0.0.1";
  std::string codec = "H264";
  std::optional<std::string> encKey;  // the key line; empty: no "enc_key"
  int width = 1280;
  int height = 720;
  int fps = 30;
  int bitrate = 2000000;
  int port = 0;
  std::string colorspace = "bt709_limit";
  std::optional<std::string> transport = std::string("stp");
  std::optional<std::string> format;
  std::vector<std::string> formats;
  std::optional<bool> cursorSeparate;  // with cursorPort and version 1
  int cursorPort = 0;
  std::optional<std::string> iocontrolKey;  // with iocontrolPort
  int iocontrolPort = 0;
  bool videoAsString = false;  // "video" as a text instead of an object
};
std::string StartBody(const ShareStartTemplate& start);
std::string ReformBody(const std::string& uuid, const ShareStartTemplate& picture);
std::string StopBody(const std::string& uuid, const std::string& reason);

// A type-1 room: connects to the computer's UCP server, answers its
// base-information queries like PlayShare, records every message it gets.
class ShareRoomClient {
 public:
  explicit ShareRoomClient(msglink::TlsOptions tls, ShareReport report = {});
  ~ShareRoomClient();
  bool Connect(const std::string& address, std::uint16_t port, std::string* detail = nullptr);
  void Disconnect();
  void SetReport(const ShareReport& report);
  // The room's messages go as requests: the answer is the acknowledgement.
  msglink::CallResult Request(const std::string& path, const std::string& body,
                              std::chrono::milliseconds timeout = std::chrono::seconds(3));
  bool Send(const std::string& path, const std::string& body);
  MessageLog& Received() { return m_log; }

 private:
  std::mutex m_mutex;
  ShareReport m_report;
  MessageLog m_log;
  DelayedSender m_later;
  std::unique_ptr<msglink::Client> m_client;
};

struct SharePicture {
  int n = 0;
  int width = 0;
  int height = 0;
  bool key = false;
  char type = '?';  // I, P, B
};
// The pictures of ffmpeg's showinfo lines in `log`, in order.
std::vector<SharePicture> ParseShowinfo(const std::string& log);

// The key line of a room that takes plain RTP and RTCP (no SRTP).
inline constexpr char kPlainRtp[] = "plain";

// The room's video port: binds 127.0.0.1, removes SRTP and SRTCP with
// libsrtp2 under the start's key line (kPlainRtp: takes them plain), answers with SRTCP receiver reports
// (every 500 ms) and a PLI on request and when a new stream (SSRC) begins,
// sent from the port it receives on to the sender's address, and hands the plain RTP to the ffmpeg command line
// (payload type 96, H264/90000, packetization-mode=1, from an SDP file)
// which decodes it and reports each picture through its showinfo filter
// into <folder>/ffmpeg.log. libsrtp2 is initialised here: a process whose
// own code uses libsrtp2 runs it in the room simulator program
// (ShareVideoPeer), which keeps the two apart.
//
// Another stream (the room's sound) takes a format of its own: the SDP media
// description, ffmpeg's outputs, and whether the room answers with reports.
struct ShareReceiverFormat {
  // As for WriteRtpSdp (ffmpeg_rtp.h).
  std::string media = "video 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n";
  // ffmpeg's arguments after its input; `{folder}` is replaced by the folder.
  // Empty: the showinfo report into ffmpeg.log and the stream as received in
  // stream.h264.
  std::vector<std::string> outputs;
  bool feedback = true;  // receiver reports, and a PLI for a new stream
};
class ShareVideoReceiver {
 public:
  ShareVideoReceiver();
  ~ShareVideoReceiver();  // Stop()
  // False with `detail` when the socket, the key or ffmpeg cannot start.
  bool Start(const std::string& keyLine, const std::string& folder, std::string* detail = nullptr) {
    return Start(keyLine, folder, ShareReceiverFormat{}, detail);
  }
  bool Start(const std::string& keyLine, const std::string& folder, const ShareReceiverFormat& format,
             std::string* detail = nullptr);
  void Stop();
  int Port() const { return m_port; }
  void SendPli();
  int Datagrams() const { return m_datagrams.load(); }
  int RtcpReceived() const { return m_rtcp.load(); }
  int Unauthentic() const { return m_unauthentic.load(); }
  // RTP datagrams that passed the SRTP check and went on to ffmpeg.
  int Forwarded() const { return m_forwarded.load(); }

 private:
  void Receive();

  int m_fd = -1;
  int m_port = 0;
  int m_ffmpegFd = -1;
  int m_ffmpegPort = 0;
  std::string m_folder;
  int m_ffmpegPid = -1;
  std::unique_ptr<RoomSrtp> m_srtp;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_datagrams{0};
  std::atomic<int> m_rtcp{0};
  std::atomic<int> m_unauthentic{0};
  std::atomic<int> m_forwarded{0};
  std::atomic<bool> m_pliWanted{false};
  bool m_feedback = true;
  // The last RTP header forwarded (receive thread; read once it ended).
  std::vector<uint8_t> m_lastHeader;
  std::thread m_thread;
};

// A ShareVideoReceiver in a room simulator program of its own
// ("room_simulator video --key-line L --folder F"): SIGUSR1 asks it for a
// PLI, its counters and ffmpeg's log are read from the folder.
class ShareVideoPeer {
 public:
  ShareVideoPeer() = default;
  ~ShareVideoPeer();
  bool Start(const std::string& program, const std::string& keyLine, std::string* detail = nullptr);
  void Stop();
  int Port() const { return m_port; }
  void SendPli();
  std::vector<SharePicture> Pictures() const { return ParseShowinfo(FfmpegLog()); }
  int Datagrams() const { return static_cast<int>(Counter(0)); }
  int RtcpReceived() const { return static_cast<int>(Counter(1)); }
  int Unauthentic() const { return static_cast<int>(Counter(2)); }
  // Waits (at most 5 s) until the counters cover every datagram the program
  // had read when this was called.
  bool Settle() const;
  std::string FfmpegLog() const;
  // The received H.264 stream as ffmpeg copied it, written packet by packet.
  std::string StreamFile() const { return m_folder + "/stream.h264"; }

 private:
  long long Counter(int index) const;
  std::string m_folder;
  int m_pid = -1;
  int m_port = 0;
};

// The start's cursor port: a TCP listener on 127.0.0.1 that counts the
// connections and bytes it gets.
class CursorListener {
 public:
  CursorListener();
  ~CursorListener();
  int Port() const { return m_port; }
  int Connections() const { return m_connections.load(); }
  long long Bytes() const { return m_bytes.load(); }

 private:
  void Run();
  int m_fd = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  std::atomic<long long> m_bytes{0};
  std::thread m_thread;
};

}  // namespace beamora::testing
