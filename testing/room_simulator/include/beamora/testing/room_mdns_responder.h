#pragma once
// The rooms of a test as a multicast-DNS peer on 127.0.0.1: a UDP socket at a
// free (or given) port that answers every PTR question for the room service
// type, unicast to the asking socket, with the rooms set now (one PTR each;
// the first room's TXT among the answers, the others' among the additional
// records), or stays silent without rooms. Clients reach it by moving their
// multicast-DNS port to Port() and their group to 127.0.0.1. One thread of
// its own, stopped by the destructor.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace beamora::testing {

struct MdnsRoom {
  std::string name;
  std::string ipv4;  // empty: a record without "ipv4"
  std::string mac;   // hex digits as the room writes them
  bool json = false;  // one TXT string holding a JSON object instead of three keys
};

class RoomMdnsResponder {
 public:
  // Binds 127.0.0.1:`port` (0: a free one); Port() is 0 when that failed.
  explicit RoomMdnsResponder(std::vector<MdnsRoom> rooms = {}, uint16_t port = 0);
  ~RoomMdnsResponder();
  RoomMdnsResponder(const RoomMdnsResponder&) = delete;
  RoomMdnsResponder& operator=(const RoomMdnsResponder&) = delete;

  uint16_t Port() const { return m_port; }
  // Takes effect for the next question; empty: silent.
  void SetRooms(std::vector<MdnsRoom> rooms);
  // PTR questions for the room service type so far, and answers sent.
  int Queries() const { return m_queries; }
  int Answers() const { return m_answers; }
  // Until the first answer has gone out.
  bool WaitForAnswer(std::chrono::milliseconds limit = std::chrono::seconds(3)) const;

 private:
  void Run();

  int m_fd = -1;
  uint16_t m_port = 0;
  mutable std::mutex m_mutex;
  std::vector<MdnsRoom> m_rooms;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_queries{0};
  std::atomic<int> m_answers{0};
  std::thread m_thread;
};

}  // namespace beamora::testing
