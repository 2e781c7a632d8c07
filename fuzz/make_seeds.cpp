// Writes the binary seeds of the harnesses with the project's own encoders,
// from the same kinds of messages the tests use:
//   fuzz_make_seeds <corpus folder>
// Text seeds (JSON, UCP bodies, share codes) and the pictures are kept as
// files. Run again when a wire format changes; not part of the test run.
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "marl/cast_transfer/kcp/kcp_session.h"
#include "marl/base/algorithm/share_code.h"
#include "marl/schema/DPXNotify.h"
#include "marl/schema/Login.h"
#include "marl/schema/ProjectionNotifyService.h"
#include "marl/cast_transfer/mdns/discovery_records.h"
#include "marl/cast_transfer/mdns/dns_message.h"
#include "netlayer/engine.h"
#include "rtp/h264_packetizer.h"
#include "rtp/rtcp.h"
#include "marl/cast_transfer/stp/frame_extension.h"
#include "marl/cast_transfer/stp/frame_payload.h"
#include "beamora/testing/ultrasound_room.h"
#include "wire.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace stp = marl::cast_transfer::stp;

std::filesystem::path g_root;

void Write(const std::string& harness, const std::string& name, const void* data, std::size_t size) {
  const auto dir = g_root / harness;
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}
void Write(const std::string& harness, const std::string& name, const Bytes& bytes) {
  Write(harness, name, bytes.data(), bytes.size());
}
void Write(const std::string& harness, const std::string& name, const std::string& text) {
  Write(harness, name, text.data(), text.size());
}

// Datagrams as the datagram harnesses split them: u16 length, bytes.
void AppendDatagram(Bytes& out, const Bytes& datagram) {
  out.push_back(static_cast<std::uint8_t>(datagram.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(datagram.size()));
  out.insert(out.end(), datagram.begin(), datagram.end());
}

void UcpFrames() {
  namespace wire = msglink::wire;
  std::string stream;
  wire::AppendFrame(stream, wire::FrameType::kHello, wire::kProtocolVersion, "", "", "");
  Write("ucp_frame", "hello", stream);
  stream.clear();
  wire::AppendFrame(stream, wire::FrameType::kRequest, 0, "/cast/auth", "req-1", R"({"token":"t"})");
  wire::AppendFrame(stream, wire::FrameType::kResponse, 200, "/cast/auth", "req-1", R"({"code":0})");
  wire::AppendFrame(stream, wire::FrameType::kNotify, 0, "/cast/event", "", R"({"event":"auth"})");
  wire::AppendFrame(stream, wire::FrameType::kPing, 0, "", "", "");
  wire::AppendFrame(stream, wire::FrameType::kBye, wire::kByeNormal, "", "", "bye");
  Write("ucp_frame", "session", stream);
}

void MdnsMessages() {
  namespace mdns = marl::cast_transfer::mdns;
  mdns::Announcement info;
  info.instanceName = "Meeting PC";
  info.hostName = "meeting-pc";
  info.localIp = "192.168.1.20";
  info.port = 7000;
  info.localMacAddr = {1, 2, 3, 4, 5, 6};
  info.podSn = "POD123";
  info.services = {{"ucp", 7001}, {"rpc", 7002}};
  Write("mdns_message", "announcement", *mdns::Encode(*mdns::BuildAnnouncement(info)));
  Write("mdns_message", "query", *mdns::Encode(mdns::BuildDiscoveryQuery()));
  mdns::Message answer;
  answer.flags = mdns::kFlagResponse | mdns::kFlagAuthoritative;
  mdns::ResourceRecord txt;
  txt.name = "Room\\.One._marlcast-room._udp.local";
  txt.txt = {"devname=Room One", "ipv4=192.168.1.30", "devmac=a1b2c3d4e5f6"};
  answer.answers.push_back(txt);
  txt.txt = {R"({"devname":"Room","ipv4":"10.0.0.7","devmac":"001122334455"})"};
  txt.name = "Room2._marlcast-room._udp.local";
  answer.additionals.push_back(txt);
  Write("mdns_message", "room_answers", *mdns::Encode(answer));
}

// RTP packets of one frame as the sender writes them, then RTCP feedback.
std::vector<Bytes> RtpPackets(std::uint8_t encodeType, std::uint32_t frameNumber, std::uint16_t firstSequence) {
  Bytes frame;
  if (encodeType == 0) {
    const Bytes sps = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F};
    const Bytes idr = {0, 0, 0, 1, 0x65, 0x88, 0x84};
    frame.insert(frame.end(), sps.begin(), sps.end());
    frame.insert(frame.end(), idr.begin(), idr.end());
    frame.resize(frame.size() + 3000, 0x5A);
  } else {
    frame.assign(2500, 0x33);
  }
  const auto payloads = encodeType == 0 ? rtp::PacketizeH264(frame, 1000, 1100) : stp::PacketizeGeneric(frame, 1000, 1100);
  std::vector<Bytes> packets;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    stp::RtpHeader header;
    header.marker = i + 1 == payloads.size();
    header.payloadType = encodeType == 0 ? stp::kPayloadTypeH264 : stp::kPayloadTypeGeneric;
    header.sequence = static_cast<std::uint16_t>(firstSequence + i);
    header.timestamp = 3000 * frameNumber + 7;
    header.ssrc = 0x01020304;
    stp::FrameExtension ext;
    ext.frameNumber = frameNumber;
    ext.packetIndex = static_cast<std::uint16_t>(i);
    ext.packetCount = static_cast<std::uint16_t>(payloads.size());
    if (i == 0) {
      ext.hasInfo = true;
      ext.width = 1280;
      ext.height = 720;
      ext.vid = 40;
      ext.encodeType = encodeType;
      ext.keyFrame = encodeType == 0;
      ext.spliceData = {1, 2, 3};
    }
    Bytes packet;
    stp::WriteRtpHeader(header, ext, packet);
    packet.insert(packet.end(), payloads[i].begin(), payloads[i].end());
    packets.push_back(std::move(packet));
  }
  return packets;
}

void StreamPackets() {
  for (std::uint8_t encodeType : {std::uint8_t{0}, std::uint8_t{3}}) {
    Bytes datagrams;
    std::uint16_t sequence = 65530;  // wraps inside the run
    for (std::uint32_t frame = 0; frame < 3; ++frame) {
      for (const Bytes& packet : RtpPackets(encodeType, frame, sequence)) {
        AppendDatagram(datagrams, packet);
        ++sequence;
      }
    }
    Bytes feedback;
    rtp::AppendSenderReport(0x01020304, {0x0123456789ABCDEFull, 9007, 12, 9000}, feedback);
    AppendDatagram(datagrams, feedback);
    feedback.clear();
    rtp::AppendReceiverReport(0x05060708, rtp::ReportBlock{0x01020304, 12, 3, 65540, 40, 0x4567, 100}, feedback);
    rtp::AppendPli(0x05060708, 0x01020304, feedback);
    rtp::AppendNack(0x05060708, 0x01020304, {65531, 65532, 2}, feedback);
    AppendDatagram(datagrams, feedback);
    const std::string name = encodeType == 0 ? "h264_frames" : "generic_frames";
    Write("rtp", name, datagrams);
    for (std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{1}}) {  // plain, protected
      Bytes input{mode};
      input.insert(input.end(), datagrams.begin(), datagrams.end());
      Write("stream_receiver", name + (mode ? "_srtp" : "_plain"), input);
    }
  }
}

// What a peer's KCP sends while it delivers messages of several sizes.
void KcpDatagrams() {
  namespace kcp = marl::cast_transfer::kcp;
  Bytes fromPeer;
  kcp::KcpSession* receiver = nullptr;
  kcp::KcpSession peer(0x11223344, [&](const std::uint8_t* data, std::size_t size) {
    AppendDatagram(fromPeer, Bytes(data, data + size));
    if (receiver) receiver->Input(data, size);
  });
  Bytes toPeer;
  kcp::KcpSession local(0x11223344, [&](const std::uint8_t* data, std::size_t size) {
    toPeer.assign(data, data + size);
    peer.Input(data, size);
  });
  receiver = &local;
  for (std::size_t size : {std::size_t{1}, std::size_t{1400}, std::size_t{5000}}) {
    const Bytes message(size, 0x42);
    peer.Send(message.data(), message.size());
  }
  local.Send(Bytes(10, 1).data(), 10);
  for (std::uint32_t now = 0; now < 200; now += 10) {
    peer.Update(now);
    local.Update(now);
  }
  Write("kcp_input", "messages", fromPeer);
}

void NetlayerFrames() {
  auto frame = [](std::uint8_t type, netlayer::FrameWriter payload) {
    Bytes body = payload.Take();
    Bytes out;
    const std::uint32_t length = static_cast<std::uint32_t>(body.size() + 1);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
    out.push_back(type);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  namespace f = netlayer::frame;
  constexpr std::uint32_t kPod = 0x0A000001, kLocal = 0x0A000002;
  Bytes stream;
  auto add = [&](const Bytes& b) { stream.insert(stream.end(), b.begin(), b.end()); };
  add(frame(f::kAttach, std::move(netlayer::FrameWriter().U32(1).U32(1).U32(0x12345678).U16(0xFF00))));
  add(frame(f::kDhcpAck, std::move(netlayer::FrameWriter().U32(1).U32(kLocal).U32(kPod).U32(kPod).U32(0xFFFFFF00))));
  add(frame(f::kConnect, std::move(netlayer::FrameWriter().U32(0x80000001).U32(kPod).U16(40000).U32(kLocal).U16(5000))));
  add(frame(f::kData, std::move(netlayer::FrameWriter().U32(0x80000001).Bytes("hello", 5))));
  add(frame(f::kCredit, std::move(netlayer::FrameWriter().U32(0x80000001).U32(5))));
  add(frame(f::kFin, std::move(netlayer::FrameWriter().U32(0x80000001))));
  add(frame(f::kDatagram, std::move(netlayer::FrameWriter().U32(kPod).U16(5353).U32(kLocal).U16(6000).Bytes("dgram", 5))));
  add(frame(f::kAccept, std::move(netlayer::FrameWriter().U32(7))));
  add(frame(f::kReset, std::move(netlayer::FrameWriter().U32(0x80000001))));
  add(frame(f::kDetach, std::move(netlayer::FrameWriter().U32(1))));
  Write("netlayer_link", "session", stream);
}

// A message as the host writes it: header, then the struct.
template <typename Struct>
Bytes ThriftMessage(const std::string& name, apache::thrift::protocol::TMessageType type, const Struct& body) {
  auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  apache::thrift::protocol::TBinaryProtocol protocol(buffer);
  protocol.writeMessageBegin(name, type, 1);
  body.write(&protocol);
  protocol.writeMessageEnd();
  const std::string bytes = buffer->getBufferAsString();
  return Bytes(bytes.begin(), bytes.end());
}

void ThriftMessages() {
  using apache::thrift::protocol::T_CALL;
  using apache::thrift::protocol::T_ONEWAY;
  using apache::thrift::protocol::T_REPLY;
  auto prefixed = [](std::uint8_t reader, Bytes message) {
    message.insert(message.begin(), reader);
    return message;
  };
  LOGIN::Login_login_result login;
  login.success.__set_version("1.2.3");
  login.success.__set_token("t0k3n");
  login.success.__set_systemName("Room One");
  login.success.__set_services({LOGIN::ServiceInfo(), LOGIN::ServiceInfo()});
  login.success.__set_dpxnetstate(2);
  login.__isset.success = true;
  Write("thrift_client", "login_reply", prefixed(0, ThriftMessage("login", T_REPLY, login)));
  LOGIN::Login_checkversion_result version;
  version.success = "1.2.3";
  version.__isset.success = true;
  Write("thrift_client", "checkversion_reply", prefixed(6, ThriftMessage("checkversion", T_REPLY, version)));
  PJ::ProjectionNotifyService_projectionStart_args start;
  start.sessionId = 5;
  Write("thrift_client", "projection_start", prefixed(13, ThriftMessage("projectionStart", T_ONEWAY, start)));
  PJ::ProjectionNotifyService_setResolution_args resolution;
  resolution.fps = 30;
  Write("thrift_client", "set_resolution", prefixed(13, ThriftMessage("setResolution", T_ONEWAY, resolution)));
  DPX::DPXNotify_checkAlive_result alive;
  Write("thrift_client", "check_alive_reply", prefixed(12, ThriftMessage("checkAlive", T_REPLY, alive)));
}

void ShareCodes() {
  namespace algorithm = marl::base::algorithm;
  Write("share_code", "short", algorithm::EncodeShareCode("192.168.1.20"));
  Write("share_code", "long", algorithm::EncodeShareCode("8.8.4.4"));
  const std::string code = algorithm::EncodeShareCode("10.20.30.40");
  Write("share_code", "lower_spaced", " " + code.substr(0, 3) + " \t" + code.substr(3));
}

// Runs of decoded symbols as the tests' golden room frames give them, whole,
// split at several points and broken, one DealData call per datagram.
void UltrasoundSymbols() {
  namespace room = beamora::testing::ultrasound_room;
  auto symbols = [](const std::vector<int>& run) {
    Bytes bytes;
    for (int symbol : run) bytes.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(symbol)));
    return bytes;
  };
  auto write = [&](const std::string& name, const std::vector<std::vector<int>>& runs) {
    Bytes datagrams;
    for (const auto& run : runs) AppendDatagram(datagrams, symbols(run));
    Write("ultrasound_symbols", name, datagrams);
  };
  const struct {
    const char* name;
    const char* ip;
    int key;
  } rooms[] = {{"worked", "192.168.1.20", 7}, {"loopback", "127.0.0.1", 9}, {"broadcast", "10.0.0.255", 15}};
  for (const auto& golden : rooms) {
    const auto air = room::RoomAir(room::RoomFrame(room::IPBase16Encode(golden.ip, golden.key)), 2);
    write(std::string(golden.name) + "_whole", {air});
    std::vector<std::vector<int>> single;
    for (int symbol : air) single.push_back({symbol});
    write(std::string(golden.name) + "_one_by_one", single);
    const auto at = air.begin() + 5;
    write(std::string(golden.name) + "_split", {{air.begin(), at}, {at, air.end()}});
  }
  const std::string code = room::IPBase16Encode("192.168.1.20", 7);
  write("bad_checksum", {room::RoomFrame(code, {.badChecksum = true})});
  write("version_5", {room::RoomFrame(code, {.version = 5})});
  write("length_8", {room::RoomFrame(code, {.length = 8})});
  write("length_0", {room::RoomFrame(code, {.length = 0})});
  write("data_symbol_12", {room::RoomFrame(code, {.dataSymbol12 = true})});
  auto twice = room::RoomFrame(code);
  twice.insert(twice.begin() + 4, 10);  // a second start inside the frame
  write("second_start", {twice});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  UcpFrames();
  MdnsMessages();
  StreamPackets();
  KcpDatagrams();
  NetlayerFrames();
  ThriftMessages();
  ShareCodes();
  UltrasoundSymbols();
  return 0;
}
