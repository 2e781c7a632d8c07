#pragma once
// A casting pod's vendor HID interface for the simulator, framed here apart
// from the client's encoder: one 1024-byte report per frame both ways, little-endian;
// byte 0 report id 1, 1 type, 2 sid (u16), 4 total length (u32), 8 length in
// this frame (u16), 10 flags (u16: 0x01 loop, 0x08 long header, 0x20 reply,
// 0x40 file data), 12 handle (u32); a long header adds 16 the zlib crc32 of
// the frame's data, 20 a sequence number (u16, one counter across every
// long-header frame the pod sends) and 22 the sum of bytes 0-21 taken as
// signed bytes (u16). Data starts at 16 or 24.
//
// It answers SYSINFO, SYSCLR, the LED, Wi-Fi, environment and flag requests,
// bridges socket tunnels to 127.0.0.1 (SOCKOPEN type 2: a TCP connection;
// type 1: a UDP socket, one message per datagram), echoes loop data, and
// sends events when told. Requests are handled on a thread of its own, so
// scripted delays hold up nothing of the simulator.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "beamora/testing/devsim/simulator.h"

namespace beamora::testing::devsim {

class GadgetDevice {
 public:
  struct Info {
    uint32_t link = 1;
    std::string hwver = "3.1.0.2.0.0.1";
    std::string swver = "2.6.0.118";
    std::string devip = "192.168.100.2";
    std::string hostip = "192.168.100.1";
    std::string mac = "A0B1C2D3E4F5";
    uint32_t discovery = 1;
  };
  // One whole message the host sent, as decoded.
  struct Request {
    int type = 0;
    uint16_t sid = 0;
    uint32_t total = 0;
    uint16_t flags = 0;
    uint32_t handle = 0;
    int frames = 0;
    std::vector<uint16_t> frameLengths;
    std::vector<uint8_t> data;  // every frame's data, joined
    // A u32 of the first frame at frame offset `at`.
    uint32_t Word(size_t at) const;
    std::vector<uint8_t> first;  // the first frame, whole
  };
  enum Fault { kNone, kBadHeaderSum, kBadCrc, kSkipSequence };

  // `path` is the interface's "sim:<device>/<interface>".
  GadgetDevice(Simulator& simulator, std::string path);
  ~GadgetDevice();
  GadgetDevice(const GadgetDevice&) = delete;
  GadgetDevice& operator=(const GadgetDevice&) = delete;

  // A pod with one vendor interface "gadget" whose report descriptor declares
  // report id 1 with `reportSize` - 1 data bytes each way.
  static DeviceModel Model(const std::string& name, uint16_t pid = 0xB022, const std::string& serial = "GG000001",
                           uint32_t location = 0x01200000, int reportSize = 1024, uint16_t usagePage = 0xFFFF);
  static std::string PathOf(const std::string& deviceName) { return "sim:" + deviceName + "/gadget"; }

  // Install with Simulator::SetHandler(path, …); the device must outlive it.
  Simulator::Handler Handler();

  void SetInfo(const Info& info);
  // Sets the pod up from a JSON description (a "gadget" entry of the
  // program's devices file, or a scenario file's gadget face): "info"
  // {"link", "hwver", "swver", "devip", "hostip", "mac", "discovery"} over the
  // defaults, "ports" {"<pod port>": <port of 127.0.0.1>}, "files" {"<pod
  // path>": "<file of this computer>"} read now, "texts" {"<pod path>":
  // "<content>"}, "commands" {"<command>": "<output>"} answered with the
  // output and its terminating NUL; "journal": a file of this computer that
  // gets one line a whole request ("<type>", then for LEDSET its four words,
  // for UPGRADE and FILEOPEN the pod path), "store": a folder of this
  // computer where each pushed file is written when it is closed, named by
  // its pod path with "/" as "_". False with `*error` naming the key whose
  // value has the wrong type or whose file cannot be read; the pod is then
  // left partly set.
  bool Configure(const nlohmann::json& description, std::string* error);
  // The next `count` requests of `type` get no answer.
  void Drop(int type, int count);
  // Requests of `type` are answered `ms` late (-1: never).
  void Delay(int type, int ms);
  // SOCKOPEN answers handle 0 with this error code while set (0: opens).
  void RefuseSockets(uint32_t error);
  // Pod port → 127.0.0.1 port of the bridge (identity by default).
  void MapPort(uint32_t podPort, uint16_t hostPort);
  // The next long-header data frame the pod sends carries this fault.
  void InjectFault(Fault fault);

  // A pod event: id at 0, size at 4, then `words` from 8.
  void SendEvent(uint32_t id, const std::vector<uint32_t>& words, uint32_t handle = 0);
  // A SOCKDATA message to the host for a tunnel handle.
  void SendSocketData(uint32_t handle, const std::vector<uint8_t>& data);
  // The pod side of a tunnel ends (a SOCK event with link 0 follows).
  void CloseTunnel(uint32_t handle);

  // The pod's files (FILEOPEN +20 size, +24 path; data in FILEDATA messages
  // with flag 0x40; an end check answered with the handle when the size
  // arrived; pulls sent in messages of at most 8000 bytes).
  void PutFile(const std::string& path, std::vector<uint8_t> bytes);
  std::vector<uint8_t> File(const std::string& path) const;
  bool HasFile(const std::string& path) const;
  // SYSCMD +20 command: answered with CMDOUT messages of `output`, sent as
  // given (add the terminating NUL to end the output).
  void ScriptCommand(const std::string& command, std::vector<uint8_t> output);

  // Every whole request received, kept for the test unless KeepRequests(false)
  // (a benchmark moving many MiB: the pod itself keeps none).
  std::vector<Request> Requests() const;
  std::vector<Request> RequestsOf(int type) const;
  void KeepRequests(bool keep);
  // Handles of the tunnels open now.
  std::vector<uint32_t> Tunnels() const;
  uint32_t LastLed(int field) const;

 private:
  struct Tunnel {
    int fd = -1;
    bool udp = false;
    uint32_t port = 0;
    std::thread reader;
  };
  void OnFrame(const std::vector<uint8_t>& frame);
  void Work();
  void Handle(const Request& request);
  void Reply(const Request& request, const std::vector<uint8_t>& payload);
  void Emit(int type, uint16_t sid, uint16_t flags, uint32_t handle, const std::vector<uint8_t>& data);
  void ReadTunnel(uint32_t handle, int fd, bool udp);
  void CloseTunnelLocked(uint32_t handle);
  void JournalLocked(const Request& request);

  Simulator& m_simulator;
  std::string m_path;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Request> m_work;
  bool m_stop = false;
  std::map<std::tuple<int, uint16_t, uint32_t>, Request> m_partial;
  std::vector<Request> m_requests;
  bool m_keepRequests = true;
  Info m_info;
  std::map<int, int> m_drops;
  std::map<int, int> m_delays;
  uint32_t m_refuse = 0;
  std::map<uint32_t, uint16_t> m_ports;
  Fault m_fault = kNone;
  uint32_t m_led[4] = {};
  uint32_t m_nextHandle = 0x5000;
  std::map<uint32_t, Tunnel> m_tunnels;
  struct OpenFile {
    std::string path;
    uint32_t size = 0;
    std::vector<uint8_t> data;
  };
  std::map<uint32_t, OpenFile> m_openFiles;
  std::map<std::string, std::vector<uint8_t>> m_files;
  std::map<std::string, std::vector<uint8_t>> m_commands;
  std::string m_journal;  // empty: none
  std::string m_store;    // empty: none
  std::mutex m_sendMutex;  // keeps a message's frames and their sequence together
  uint16_t m_sequence = 1;
  uint16_t m_sid = 0;
  std::thread m_worker;
};

}  // namespace beamora::testing::devsim
