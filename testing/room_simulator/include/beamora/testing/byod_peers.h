#pragma once

// The far ends of the BYOD links that are not a room's UCP client:
//   PodByodPeer  the casting pod's hard BYOD: a UCP client of the
//                computer's UCP server over 127.0.0.1 (socket type 0) that
//                records the computer's "/dpxctl/v1" messages and sends the
//                pod's state reports
//   RpcByodRoom  a room host's BYOD server over TCP on 127.0.0.1, speaking
//                the little-endian channel messages:
//                  37 09 12 5A 00 00 <u16 length> | 00 00 00 00 | u32 event | u16 wparam | u16 lparam | rest
//                the computer's messages cut from the stream as read, the
//                room's written whole, split at given offsets or merged
// Both are thread-safe; their handlers run on threads of their own.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/byod_room.h"

namespace beamora::testing {

class PodByodPeer {
 public:
  PodByodPeer();
  ~PodByodPeer();
  PodByodPeer(const PodByodPeer&) = delete;
  PodByodPeer& operator=(const PodByodPeer&) = delete;

  // Connects to the computer's UCP server without TLS.
  bool Connect(const std::string& address, uint16_t port, std::string* detail = nullptr);
  void Disconnect();
  // The computer's messages in arrival order.
  std::vector<msglink::Message> Received() const { return m_link.Received(); }
  // Waits for the `nth` message on `path` (1: the first).
  std::optional<msglink::Message> WaitForMessage(const std::string& path, int nth = 1,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  int Count(const std::string& path) const;
  // A state report of the pod, {"busy_status":busy,"byod_mode":mode} (busy
  // left out when empty), as a message.
  bool Report(const std::string& path, const std::string& mode, const std::string& busy = "");

 private:
  ByodRoomClient m_link;
};

// One channel message as the room reads it.
struct RpcChannelMessage {
  uint16_t length = 0;
  uint32_t event = 0;
  uint16_t wparam = 0;
  uint16_t lparam = 0;
  std::vector<uint8_t> rest;  // the bytes after the fixed 20
};

// A message of `total` bytes (at least 20): the header, the fields, `rest`
// and zeros up to `total`.
std::vector<uint8_t> RpcChannelBytes(uint32_t event, uint16_t wparam, uint16_t lparam, std::size_t total,
                                     const std::string& rest = "");

class RpcByodRoom {
 public:
  RpcByodRoom();
  ~RpcByodRoom();  // Stop()
  RpcByodRoom(const RpcByodRoom&) = delete;
  RpcByodRoom& operator=(const RpcByodRoom&) = delete;

  bool Start(std::string* detail = nullptr);
  void Stop();
  uint16_t Port() const { return m_port; }
  bool Connected() const;
  // Waits for the computer's connection.
  bool WaitForConnection(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  std::vector<RpcChannelMessage> Received() const;
  // Bytes of the stream that began no message (the room's own check).
  std::size_t Unframed() const;
  // Writes `bytes` to the computer in pieces ending at each of `splits`
  // (ascending offsets), pausing `gap` between them so the reads stay apart.
  bool Write(const std::vector<uint8_t>& bytes, const std::vector<std::size_t>& splits = {},
             std::chrono::milliseconds gap = std::chrono::milliseconds(30));

 private:
  void Run();
  int m_listener = -1;
  uint16_t m_port = 0;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_cv;
  int m_peer = -1;
  std::vector<uint8_t> m_stream;
  std::vector<RpcChannelMessage> m_received;
  std::size_t m_unframed = 0;
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace beamora::testing
