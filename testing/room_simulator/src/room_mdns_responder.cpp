/*
 * Answers mDNS queries for the room service type on a loopback UDP socket with records for a
 * configurable set of rooms. One thread polls the socket, ignores whatever is not a matching PTR
 * query, and sends the reply straight to the asker's address. The room list is shared with the
 * setter under a mutex, and a stop flag ends the thread before the socket is closed.
 */
#include "beamora/testing/room_mdns_responder.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "marl/cast_transfer/mdns/discovery_records.h"
#include "marl/cast_transfer/mdns/dns_message.h"

namespace beamora::testing {

namespace mdns = marl::cast_transfer::mdns;

namespace {

// The same facts come in two shapes: one TXT string holding a JSON object, or one key=value string
// per field. An empty IPv4 address is left out of both.
mdns::ResourceRecord Txt(const MdnsRoom& room) {
  mdns::ResourceRecord r;
  r.name = room.name + "." + mdns::kRoomServiceType;
  r.type = mdns::kTypeTxt;
  if (room.json) {
    nlohmann::json object = {{"devname", room.name}, {"devmac", room.mac}};
    if (!room.ipv4.empty()) object["ipv4"] = room.ipv4;
    r.txt = {object.dump()};
  } else {
    r.txt.push_back("devname=" + room.name);
    if (!room.ipv4.empty()) r.txt.push_back("ipv4=" + room.ipv4);
    r.txt.push_back("devmac=" + room.mac);
  }
  return r;
}

}  // namespace

RoomMdnsResponder::RoomMdnsResponder(std::vector<MdnsRoom> rooms, uint16_t port) : m_rooms(std::move(rooms)) {
  m_fd = LoopbackUdpSocket(port, &m_port);
  // Without a socket the port reads 0 and no thread starts, which is why the destructor checks
  // joinable.
  if (m_fd < 0) {
    m_port = 0;
    return;
  }
  m_thread = std::thread([this] { Run(); });
}

RoomMdnsResponder::~RoomMdnsResponder() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (m_fd >= 0) ::close(m_fd);
}

void RoomMdnsResponder::SetRooms(std::vector<MdnsRoom> rooms) {
  std::lock_guard lock(m_mutex);
  m_rooms = std::move(rooms);
}

bool RoomMdnsResponder::WaitForAnswer(std::chrono::milliseconds limit) const {
  return WaitUntil([&] { return m_answers > 0; }, limit);
}

void RoomMdnsResponder::Run() {
  std::vector<uint8_t> buffer(9000);
  while (!m_stop) {
    pollfd p{m_fd, POLLIN, 0};
    // The 50 ms limit bounds how long the destructor waits for the thread to see m_stop.
    if (::poll(&p, 1, 50) <= 0) continue;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n =
        ::recvfrom(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n <= 0) continue;
    auto q = mdns::Decode(buffer.data(), static_cast<size_t>(n));
    if (!q || q->IsResponse() || q->questions.empty()) continue;
    if (q->questions[0].type != mdns::kTypePtr || !mdns::NamesEqual(q->questions[0].name, mdns::kRoomServiceType)) {
      continue;
    }
    ++m_queries;
    std::vector<MdnsRoom> rooms;
    {
      std::lock_guard lock(m_mutex);
      rooms = m_rooms;
    }
    // With no rooms the query is counted but gets no reply.
    if (rooms.empty()) continue;
    mdns::Message r;
    r.id = q->id;
    r.flags = mdns::kFlagResponse | mdns::kFlagAuthoritative;
    r.questions = q->questions;
    // Each room gets a PTR answer, but only the first room's TXT goes among the answers: three
    // rooms give four answers and two additionals.
    for (size_t i = 0; i < rooms.size(); ++i) {
      mdns::ResourceRecord ptr;
      ptr.name = mdns::kRoomServiceType;
      ptr.type = mdns::kTypePtr;
      ptr.ptr = rooms[i].name + "." + mdns::kRoomServiceType;
      r.answers.push_back(ptr);
      (i == 0 ? r.answers : r.additionals).push_back(Txt(rooms[i]));
    }
    auto bytes = mdns::Encode(r);
    if (!bytes) continue;
    ::sendto(m_fd, bytes->data(), bytes->size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    ++m_answers;
  }
}

}  // namespace beamora::testing
