// Writes the binary seeds of the harnesses with the project's own encoders,
// from the same kinds of messages the tests use, and the inputs of the
// fixed findings that need them:
//   fuzz_make_seeds <corpus folder> [<reproducers folder>]
// Text seeds (JSON, UCP bodies, share codes) and the pictures are kept as
// files. Run again when a wire format changes; not part of the test run.
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <lzma.h>
#include <zlib.h>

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
#include "beamora/testing/devsim/km3_linux_device.h"
#include "beamora/testing/ultrasound_room.h"
#include "byod_bridge_ops.h"
#include "nov_fec_wrapper.h"
#include "p2p_path.h"
#include "rel_test_support.h"
#include "rs_fec_fun.h"
#include "wire.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace stp = marl::cast_transfer::stp;

// Set by main before the first writer runs. Seeds go to one subfolder per harness below it, and a
// relative path is taken against the working directory.
std::filesystem::path g_root;
// Stays empty when main gets a single argument, and WriteReproducer then does nothing, so a plain
// corpus run needs no second folder.
std::filesystem::path g_reproducers;

// The other two overloads end here. The harness folder is made on demand, and opening the file
// truncates it, so a second call with the same harness and name replaces the first result: names
// have to be distinct within a harness. Binary mode keeps bytes such as 0x0A from being translated
// on platforms that do so.
void Write(const std::string& harness, const std::string& name, const void* data, std::size_t size) {
  const auto dir = g_root / harness;
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}
// A fixed finding's input, when a reproducers folder is named.
void WriteReproducer(const std::string& harness, const std::string& name, const Bytes& bytes) {
  if (g_reproducers.empty()) return;
  const auto dir = g_reproducers / harness;
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
void Write(const std::string& harness, const std::string& name, const Bytes& bytes) {
  Write(harness, name, bytes.data(), bytes.size());
}
// The length comes from the string itself, so zero bytes inside the text are kept and no
// terminator is written.
void Write(const std::string& harness, const std::string& name, const std::string& text) {
  Write(harness, name, text.data(), text.size());
}

// Datagrams as the datagram harnesses split them: u16 length, bytes.
void AppendDatagram(Bytes& out, const Bytes& datagram) {
  // High byte first: a datagram of 300 bytes (0x012C) gets the prefix 01 2C, and an empty one is
  // just 00 00. The prefix holds 16 bits, so a datagram may have at most 65535 bytes; beyond that
  // the splitter would lose its place for the rest of the input.
  out.push_back(static_cast<std::uint8_t>(datagram.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(datagram.size()));
  out.insert(out.end(), datagram.begin(), datagram.end());
}

// Makes two seeds, a lone hello and a run of five further frame types. The number after the type
// depends on that type: a protocol version in the hello, a status such as 200 in the response, a
// reason in the bye.
void UcpFrames() {
  namespace wire = msglink::wire;
  std::string stream;
  wire::AppendFrame(stream, wire::FrameType::kHello, wire::kProtocolVersion, "", "", "");
  Write("ucp_frame", "hello", stream);
  // AppendFrame adds to the end of the string, so without this the session seed would begin with
  // the hello frame as well.
  stream.clear();
  // The request and its response carry the same id, req-1, so that a reader can pair them; the
  // notification after them has none.
  wire::AppendFrame(stream, wire::FrameType::kRequest, 0, "/cast/auth", "req-1", R"({"token":"t"})");
  wire::AppendFrame(stream, wire::FrameType::kResponse, 200, "/cast/auth", "req-1", R"({"code":0})");
  wire::AppendFrame(stream, wire::FrameType::kNotify, 0, "/cast/event", "", R"({"event":"auth"})");
  wire::AppendFrame(stream, wire::FrameType::kPing, 0, "", "", "");
  wire::AppendFrame(stream, wire::FrameType::kBye, wire::kByeNormal, "", "", "bye");
  Write("ucp_frame", "session", stream);
}

void MdnsMessages() {
  namespace mdns = marl::cast_transfer::mdns;
  // The same Announcement feeds the builder the project itself uses, so a change of the record
  // layout reaches the seed by running the tool again, without editing bytes here.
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
  // The doubled backslash is one backslash in the name, which escapes the dot after it: in DNS
  // notation "Room.One" is then a single label and not two.
  txt.name = "Room\\.One._marlcast-room._udp.local";
  txt.txt = {"devname=Room One", "ipv4=192.168.1.30", "devmac=a1b2c3d4e5f6"};
  answer.answers.push_back(txt);
  // The first push_back copied the record, so txt can be refilled for the second. The two differ
  // in form on purpose of coverage: separate key=value strings in the answers, one JSON string in
  // the additionals.
  txt.txt = {R"({"devname":"Room","ipv4":"10.0.0.7","devmac":"001122334455"})"};
  txt.name = "Room2._marlcast-room._udp.local";
  answer.additionals.push_back(txt);
  Write("mdns_message", "room_answers", *mdns::Encode(answer));
}

// RTP packets of one frame as the sender writes them, then RTCP feedback.
std::vector<Bytes> RtpPackets(std::uint8_t encodeType, std::uint32_t frameNumber, std::uint16_t firstSequence) {
  // Builds a frame, lets the packetizer cut it up and puts a header in front of each piece. For
  // type 0 the frame is 8 bytes of SPS, 7 of IDR and 3000 of filler, 3015 in all. The filler 0x5A
  // can't form a start code, so it stays part of the IDR unit.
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
    // The marker is set on the last packet of the frame alone. All packets of a frame share one
    // timestamp, which is 7, 3007 and 6007 for frames 0, 1 and 2.
    header.marker = i + 1 == payloads.size();
    header.payloadType = encodeType == 0 ? stp::kPayloadTypeH264 : stp::kPayloadTypeGeneric;
    // The cast makes the number wrap at 16 bits: with a first sequence of 65530, packet 6 gets 0.
    header.sequence = static_cast<std::uint16_t>(firstSequence + i);
    header.timestamp = 3000 * frameNumber + 7;
    header.ssrc = 0x01020304;
    stp::FrameExtension ext;
    ext.frameNumber = frameNumber;
    ext.packetIndex = static_cast<std::uint16_t>(i);
    ext.packetCount = static_cast<std::uint16_t>(payloads.size());
    // The picture's size, type, key flag and splice data travel in the first packet of a frame;
    // the others carry just the frame number, their index and the count.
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
    // The header has to be in the packet before the payload is appended, since the payload's place
    // is simply the end of what has been written.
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
        // Runs on across the three frames, so the stream has no gap. RtpPackets took its copy
        // before the loop began, so counting here doesn't disturb the packets being walked.
        ++sequence;
      }
    }
    Bytes feedback;
    rtp::AppendSenderReport(0x01020304, {0x0123456789ABCDEFull, 9007, 12, 9000}, feedback);
    AppendDatagram(datagrams, feedback);
    // The RTCP writers append, so the buffer is emptied to keep the sender report in a datagram of
    // its own. The receiver report, PLI and NACK below are meant to share one.
    feedback.clear();
    // The source 0x01020304 is the SSRC that RtpPackets writes, so the feedback refers to this
    // stream. 65540 is 0x10004: one wrap of the 16-bit sequence number, then 4.
    rtp::AppendReceiverReport(0x05060708, rtp::ReportBlock{0x01020304, 12, 3, 65540, 40, 0x4567, 100}, feedback);
    rtp::AppendPli(0x05060708, 0x01020304, feedback);
    // The lost numbers lie on both sides of the wrap: counted from 65530, number 2 is the ninth
    // packet. If the first sequence changes, these have to move with it.
    rtp::AppendNack(0x05060708, 0x01020304, {65531, 65532, 2}, feedback);
    AppendDatagram(datagrams, feedback);
    const std::string name = encodeType == 0 ? "h264_frames" : "generic_frames";
    Write("rtp", name, datagrams);
    // The stream receiver's input has a mode byte in front of the datagrams, which the rtp
    // harness's input lacks. The datagrams themselves are the same in both modes.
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
  // The two sessions feed each other, but peer is built first and can't name local yet. Its
  // callback goes through this pointer, which is null until local exists and has to be set before
  // the first Send.
  kcp::KcpSession* receiver = nullptr;
  kcp::KcpSession peer(0x11223344, [&](const std::uint8_t* data, std::size_t size) {
    AppendDatagram(fromPeer, Bytes(data, data + size));
    if (receiver) receiver->Input(data, size);
  });
  Bytes toPeer;
  // Both ends use the same conversation number, as KCP drops input with another one. Handing this
  // side's output straight back gives peer its acknowledgements, so that it goes on sending.
  kcp::KcpSession local(0x11223344, [&](const std::uint8_t* data, std::size_t size) {
    toPeer.assign(data, data + size);
    peer.Input(data, size);
  });
  receiver = &local;
  for (std::size_t size : {std::size_t{1}, std::size_t{1400}, std::size_t{5000}}) {
    const Bytes message(size, 0x42);
    peer.Send(message.data(), message.size());
  }
  // Traffic in the other direction makes peer acknowledge too, so the recorded datagrams hold more
  // than its own data.
  local.Send(Bytes(10, 1).data(), 10);
  // Time is simulated: both sessions are updated at 0, 10 and so on up to 190, twenty rounds,
  // without waiting. More or larger messages may need more rounds to get through.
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
    // The length counts the type byte as well as the payload: a kFin with one U32 has a length of
    // 5, written 00 00 00 05. Leaving out the 1 would shift every later frame of the stream.
    const std::uint32_t length = static_cast<std::uint32_t>(body.size() + 1);
    // The shift has to be a signed type, as the loop ends when it falls to -8.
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
  // The id 0x80000001 introduced here is repeated by the data, credit, fin and reset frames below,
  // and has to be changed in all of them together. The connection goes from the pod's address to
  // port 5000 on the local one.
  add(frame(f::kConnect, std::move(netlayer::FrameWriter().U32(0x80000001).U32(kPod).U16(40000).U32(kLocal).U16(5000))));
  add(frame(f::kData, std::move(netlayer::FrameWriter().U32(0x80000001).Bytes("hello", 5))));
  // The credit of 5 equals the length of the "hello" sent just before it on the same id.
  add(frame(f::kCredit, std::move(netlayer::FrameWriter().U32(0x80000001).U32(5))));
  add(frame(f::kFin, std::move(netlayer::FrameWriter().U32(0x80000001))));
  add(frame(f::kDatagram, std::move(netlayer::FrameWriter().U32(kPod).U16(5353).U32(kLocal).U16(6000).Bytes("dgram", 5))));
  // Id 7 appears nowhere else in this stream, so this is an accept for a connection that no
  // earlier frame introduced.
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
  // The sequence id is fixed at 1, which keeps the seeds the same from run to run. The struct has
  // to be written between the begin and end calls, because the binary protocol puts it directly
  // behind the message header.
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
  // The first byte picks the reader in the harness, so these numbers have to agree with its
  // numbering. The message is taken by value, and the insertion changes that copy.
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
  // The setters above mark the fields inside success, but not success itself. The generated writer
  // of a result skips a field whose __isset flag is false, so without this line the reply would be
  // an empty struct.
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
  // Nothing is set, so the reply carries a result struct without fields.
  DPX::DPXNotify_checkAlive_result alive;
  Write("thrift_client", "check_alive_reply", prefixed(12, ThriftMessage("checkAlive", T_REPLY, alive)));
}

void ShareCodes() {
  namespace algorithm = marl::base::algorithm;
  Write("share_code", "short", algorithm::EncodeShareCode("192.168.1.20"));
  Write("share_code", "long", algorithm::EncodeShareCode("8.8.4.4"));
  const std::string code = algorithm::EncodeShareCode("10.20.30.40");
  // Puts a space in front and a space and a tab after the third character, for the decoder's
  // handling of blanks. The code must have at least three characters, or substr(3) throws.
  Write("share_code", "lower_spaced", " " + code.substr(0, 3) + " \t" + code.substr(3));
}

// Runs of decoded symbols as the tests' golden room frames give them, whole,
// split at several points and broken, one DealData call per datagram.
void UltrasoundSymbols() {
  namespace room = beamora::testing::ultrasound_room;
  // A symbol becomes one byte in two's complement, so -1 is stored as 0xFF. It has to lie between
  // -128 and 127 to be read back unchanged.
  auto symbols = [](const std::vector<int>& run) {
    Bytes bytes;
    for (int symbol : run) bytes.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(symbol)));
    return bytes;
  };
  // Each inner run becomes a datagram of its own, so the way the runs are cut decides what state
  // the decoder has to keep between calls.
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
    // One datagram per symbol, 3 bytes of input each with the length: the decoder has to carry
    // everything from one call to the next.
    std::vector<std::vector<int>> single;
    for (int symbol : air) single.push_back({symbol});
    write(std::string(golden.name) + "_one_by_one", single);
    // The cut falls after the fifth symbol, so the run must have at least five.
    const auto at = air.begin() + 5;
    write(std::string(golden.name) + "_split", {{air.begin(), at}, {at, air.end()}});
  }
  const std::string code = room::IPBase16Encode("192.168.1.20", 7);
  // This frame and the next four each depart from a valid one through a single option, so that the
  // decoder gets as far as the check concerned.
  write("bad_checksum", {room::RoomFrame(code, {.badChecksum = true})});
  write("version_5", {room::RoomFrame(code, {.version = 5})});
  write("length_8", {room::RoomFrame(code, {.length = 8})});
  write("length_0", {room::RoomFrame(code, {.length = 0})});
  write("data_symbol_12", {room::RoomFrame(code, {.dataSymbol12 = true})});
  auto twice = room::RoomFrame(code);
  twice.insert(twice.begin() + 4, 10);  // a second start inside the frame
  write("second_start", {twice});
}


// Paths between two transport media (p2p_path.h): units both ways, timers
// every 20 ms, loss, reorder, duplicates and altered bytes (byte 2 xor 0x3b
// among them), for the audio harness and, behind a kind byte, the one of
// every kind.
void P2PPaths() {
  namespace path = beamora::fuzz::p2p_path;
  // A clock step holds its milliseconds in one byte, at most 255, so longer waits are made of
  // several steps. The timers run after the clock has moved and so see the new time.
  auto tick = [](Bytes& s, int ms = 20) {
    s.insert(s.end(), {path::kClock, static_cast<std::uint8_t>(ms), path::kTimers});
  };
  // Sizes vary with i % 7: a length of 40 gives units of 40 to 46 bytes. With both set, B answers
  // with units of half the length. There are more deliver steps than units sent, which leaves room
  // for datagrams the transport adds.
  auto units = [&](Bytes& s, int count, std::uint8_t length, bool both) {
    for (int i = 0; i < count; ++i) {
      s.insert(s.end(), {path::kSendA, static_cast<std::uint8_t>(length + i % 7)});
      if (both) s.insert(s.end(), {path::kSendB, static_cast<std::uint8_t>(length / 2)});
      tick(s);
      s.insert(s.end(), {path::kDeliverAB, path::kDeliverAB, path::kDeliverAB, path::kDeliverBA, path::kDeliverBA});
    }
  };
  std::vector<std::pair<std::string, Bytes>> scripts;
  Bytes steady;
  units(steady, 40, 40, false);
  // Another 200 ms in ten ticks after the last unit, with a flush after each.
  for (int i = 0; i < 10; ++i) {
    tick(steady);
    steady.push_back(path::kFlush);
  }
  scripts.emplace_back("steady", steady);
  Bytes both;
  units(both, 30, 80, true);
  both.push_back(path::kFlush);
  scripts.emplace_back("both_ways", both);
  Bytes lossy;
  for (int i = 0; i < 60; ++i) {
    lossy.insert(lossy.end(), {path::kSendA, static_cast<std::uint8_t>(20 + i)});
    tick(lossy);
    // The fault steps stand before the deliver steps, while the datagram is still under way. Their
    // periods of 5, 7 and 9 share no factor, so the combinations vary: at i = 17 a drop and a
    // reorder coincide, as 17 % 5 is 2 and 17 % 7 is 3.
    if (i % 5 == 2) lossy.insert(lossy.end(), {path::kDrop, 0});
    if (i % 7 == 3) lossy.insert(lossy.end(), {path::kReorder, 0, 2});
    if (i % 9 == 4) lossy.insert(lossy.end(), {path::kDuplicate, 0});
    lossy.insert(lossy.end(), {path::kDeliverAB, path::kDeliverAB, path::kDeliverBA, path::kDeliverBA});
  }
  // Thirty ticks of 40 ms give 1200 ms without new units, time in which losses can still be
  // repaired.
  for (int i = 0; i < 30; ++i) {
    tick(lossy, 40);
    lossy.push_back(path::kFlush);
  }
  scripts.emplace_back("lossy", lossy);
  Bytes altered;
  for (int i = 0; i < 60; ++i) {
    altered.insert(altered.end(), {path::kSendA, 30});
    tick(altered);
    if (i % 4 == 1) altered.insert(altered.end(), {path::kAlter, 0, 2, 0x3b});
    if (i % 6 == 5) altered.insert(altered.end(), {path::kDrop, 0});
    if (i % 5 == 0) altered.insert(altered.end(), {path::kReorder, 0, 3});
    altered.insert(altered.end(), {path::kDeliverAB, path::kDeliverAB, path::kDeliverBA});
  }
  altered.push_back(path::kFlush);
  scripts.emplace_back("altered_sequence", altered);
  // Units 10, 11 and 13, then one numbered 0x7ff0 past 13.
  Bytes injected;
  // The 0 and 9 after the first operand are the datagram's length, high byte first: 8 bytes of
  // header and one of payload, 0xaa. Adding or removing a byte means changing the 9 too.
  for (std::uint8_t sequ : {10, 11, 13}) injected.insert(injected.end(), {path::kInject, 0, 0, 9, 0x21, 0x00, 0x00, sequ, 0, 0, 0, 0, 0xaa});
  // 13 + 0x7ff0 is 0x7ffd. The step is just under half of the 16-bit number space, so a signed
  // 16-bit difference still counts the unit as ahead.
  injected.insert(injected.end(), {path::kInject, 0, 0, 9, 0x21, 0x00, 0x7f, 0xfd, 0, 0, 0, 0, 0xaa});
  for (int i = 0; i < 10; ++i) tick(injected);
  injected.push_back(path::kFlush);
  scripts.emplace_back("forged_jump", injected);
  Bytes video = {1};
  video.insert(video.end(), injected.begin(), injected.end());
  WriteReproducer("p2p_media", "video_number_jumps_0x7ff0", video);
  // 500 media headers without payload (8 bytes each) at a data receiver,
  // numbered all over the number space, then the work timer.
  Bytes forged = {2};
  // A fixed start value makes the same burst on every run. The unsigned product wraps at 32 bits
  // by definition, and the upper half is used because the low bits of such a generator repeat
  // quickly. The first number is 54236 (0xD3DC).
  std::uint32_t x = 12345;
  for (int i = 0; i < 500; ++i) {
    x = x * 1103515245u + 12345u;
    const auto sequ = static_cast<std::uint16_t>(x >> 16);
    forged.insert(forged.end(), {path::kInject, 0, 0, 8, 0x21, 0x00, static_cast<std::uint8_t>(sequ >> 8),
                                 static_cast<std::uint8_t>(sequ), 0, 0, 0, 0});
  }
  for (int i = 0; i < 10; ++i) tick(forged);
  WriteReproducer("p2p_media", "data_forged_burst_500", forged);
  for (const auto& [name, script] : scripts) {
    Write("p2p_audio", name, script);
    // The kind byte runs from 0 to 4 while the file names count from 1, so kind byte 1 is found
    // under _kind2. With the bare audio input each script gives six files.
    for (std::uint8_t kind = 0; kind < 5; ++kind) {
      Bytes withKind = {kind};
      withKind.insert(withKind.end(), script.begin(), script.end());
      Write("p2p_media", name + "_kind" + std::to_string(kind + 1), withKind);
    }
  }

  // An FEC group whose restored units evict the group's own units from the
  // audio receiver's cache: 990 and FEC unit 993 first, 980 late and 125
  // later units 600 ms on, FEC unit 994 500 ms after that.
  auto inject = [](Bytes& s, CCmMessageBlock* datagram) {
    // Takes over the datagram: its bytes are copied into the string first and the chain is
    // released after that, so the caller must not touch it again. The length goes in front as two
    // bytes, high byte first.
    const std::string flat = datagram->FlattenChained();
    datagram->DestroyChained();
    s.insert(s.end(), {path::kInject, 0, static_cast<std::uint8_t>(flat.size() >> 8), static_cast<std::uint8_t>(flat.size())});
    s.insert(s.end(), flat.begin(), flat.end());
  };
  // A pattern that differs between neighbouring units, so that a wrongly restored one can be told
  // apart. Unit 990 starts with 70, as 990 * 13 = 12870 leaves 70 modulo 256.
  auto payload = [](int n) {
    std::string p(60, '\0');
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>(n * 13 + i);
    return p;
  };
  // Returns a duplicate that outlives the local block. It belongs to the caller, who has to
  // release it with DestroyChained.
  auto block = [](const std::string& bytes) {
    CCmMessageBlock b(static_cast<std::uint32_t>(bytes.size()));
    b.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return b.DuplicateChained();
  };
  auto media = [&](Bytes& s, std::uint16_t sequ) {
    CCmMessageBlock* body = block(payload(sequ));
    nov::MediaDataPdu pdu(nov::DASTPT_MEDDATA, 0, sequ, 0);
    inject(s, nov::BuildPduDatagram(pdu, body));
    // Released after inject has flattened the datagram built from it, and not earlier.
    body->DestroyChained();
  };
  // The group's three source units, 990 to 992. They go to the encoder here; of the three, the
  // script below delivers 990 alone.
  nov::DataUnitList sent;
  for (std::uint16_t sequ = 990; sequ < 993; ++sequ) {
    CCmMessageBlock* body = block(payload(sequ));
    sent.PushBack(std::make_unique<nov::DataUnit>(nov::CACHE_MEDIA, sequ, nullptr, *body, true, 0));
    body->DestroyChained();
  }
  // Follows the last source unit, so the two FEC units are numbered 993 and 994. A change to the
  // range above has to be carried over here.
  std::uint16_t counter = 993;
  nov::NovFecEncoderService service(sent, counter);
  nov::RsFecContext rs;
  std::vector<nov::NovGenedPacket> fec;
  // Both FEC units are used below, so anything but exactly two ends the function. The seeds and
  // inputs above are already written by then; just this last one is left out.
  if (service.FecEncodePriv({2, 0, 2}, 0, &rs, fec) != 0 || fec.size() != 2) {
    std::fprintf(stderr, "FEC group not made\n");
    return;
  }
  Bytes evicting;
  media(evicting, 990);
  inject(evicting, nov::BuildPduDatagram(fec[0]._pdu, fec[0]._block));
  // Three steps of 200 ms make the 600 ms. The timers aren't run here, their one step comes at the
  // very end, so what happens in between is caused by arriving datagrams.
  evicting.insert(evicting.end(), {path::kClock, 200, path::kClock, 200, path::kClock, 200});
  media(evicting, 980);
  for (std::uint16_t sequ = 1000; sequ < 1125; ++sequ) media(evicting, sequ);
  evicting.insert(evicting.end(), {path::kClock, 250, path::kClock, 250});
  // With three source units a Reed-Solomon decoder needs any three of the group. 990 and FEC unit
  // 993 make two, so this one is the third and allows 991 and 992 to be restored, after the 125
  // units numbered 1000 to 1124 have gone through the cache.
  inject(evicting, nov::BuildPduDatagram(fec[1]._pdu, fec[1]._block));
  evicting.push_back(path::kTimers);
  WriteReproducer("p2p_audio", "fec_group_evicted_while_restoring", evicting);
}

// The reliable transport's datagrams, each behind its 2-byte length: a
// message of 821 full fragments, longer than a mebibyte, delivered whole.
void ReliableMessages() {
  Bytes input;
  constexpr std::uint32_t kFragments = 821;
  for (std::uint32_t i = 0; i < kFragments; ++i) {
    // Bit 0 marks the first fragment and bit 1 the last; those between have 0. The units are
    // numbered from 1 without gaps, so the receiver can join them into one message.
    const int flags = (i == 0 ? 1 : 0) | (i + 1 == kFragments ? 2 : 0);
    const Bytes unit = sfutest::EncodedUnit(i + 1, Bytes(nov::RELUDP_MAX_PKTLEN, static_cast<std::uint8_t>(i)), flags);
    input.push_back(static_cast<std::uint8_t>(unit.size() >> 8));
    input.push_back(static_cast<std::uint8_t>(unit.size()));
    input.insert(input.end(), unit.begin(), unit.end());
  }
  WriteReproducer("sfu_reliable", "message_821_fragments", input);
}

// A stored zip of the given entries, as the zip tools write one.
Bytes StoredZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Local headers and data go to out while the central directory grows beside it, since each
  // directory record needs the offset of its entry. The directory is then appended and the end
  // record closes the archive; with no entries that record of 22 bytes is all there is.
  Bytes out, central;
  auto le = [](Bytes& b, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  for (const auto& [name, data] : entries) {
    const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                                      static_cast<uInt>(data.size())));
    // Taken before the local header is written, so it points at the entry's signature. After
    // "Contents/", which has no data, the next entry starts at 30 + 9 = 39.
    const auto offset = static_cast<std::uint32_t>(out.size());
    // Version needed, flags, method (stored), time and date, CRC, sizes, name length.
    auto fields = [&](Bytes& b) {
      le(b, 10, 2);
      // Flags and method are two fields of 2 bytes, written as one zero.
      le(b, 0, 4);
      le(b, 0, 4);
      le(b, crc, 4);
      // Stored data isn't compressed, so the compressed and the plain size are the same number.
      le(b, static_cast<std::uint32_t>(data.size()), 4);
      le(b, static_cast<std::uint32_t>(data.size()), 4);
      le(b, static_cast<std::uint32_t>(name.size()), 2);
    };
    le(out, 0x04034b50, 4);
    fields(out);
    le(out, 0, 2);  // extra length
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), data.begin(), data.end());
    le(central, 0x02014b50, 4);
    le(central, 0x031e, 2);  // made by Unix
    fields(central);
    le(central, 0, 4);  // extra and comment lengths
    le(central, 0, 4);  // disk, internal attributes
    // The upper half holds the Unix mode: a name ending in a slash is a folder (0x41ED0000), any
    // other a regular file (0x81A40000). The name must not be empty, as back() needs a character.
    le(central, (name.back() == '/' ? 040755u : 0100644u) << 16, 4);
    le(central, offset, 4);
    central.insert(central.end(), name.begin(), name.end());
  }
  // Has to be read before the directory is appended, because the end record gives the directory's
  // start.
  const auto at = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  le(out, 0x06054b50, 4);
  le(out, 0, 4);
  le(out, static_cast<std::uint32_t>(entries.size()), 2);
  le(out, static_cast<std::uint32_t>(entries.size()), 2);
  le(out, static_cast<std::uint32_t>(central.size()), 4);
  le(out, at, 4);
  le(out, 0, 2);
  return out;
}

Bytes XzOf(const Bytes& data) {
  // The bound is large enough for the worst case, so the single encode call can't run out of room.
  // written is the position in the buffer and has to start at 0; afterwards it is the real size.
  Bytes out(lzma_stream_buffer_bound(data.size()));
  std::size_t written = 0;
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(), out.data(), &written,
                              out.size()) != LZMA_OK) {
    return {};
  }
  out.resize(written);
  return out;
}

// Packages for the unpacker harness: a zip it packs itself (first byte 0) or
// a whole xz package (first byte 1).
void Packages() {
  auto zip = [](const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
    Bytes seed = {0};
    const Bytes archive = StoredZip(entries);
    seed.insert(seed.end(), archive.begin(), archive.end());
    Write("package_unpack", name, seed);
  };
  const std::string file(1000, 'c');
  zip("one_file", {{"Contents/file.bin", file}});
  zip("folders_and_files", {{"Contents/", ""}, {"Contents/MacOS/", ""}, {"Contents/MacOS/client", "#!/bin/sh\n"},
                            {"Contents/file.bin", file}});
  zip("backslashes", {{"Contents\\MacOS\\client", "x"}});
  zip("dot_dot", {{"../escape.txt", "x"}});
  zip("no_entries", {});
  Bytes xz = {1};
  const Bytes packed = XzOf(StoredZip({{"Contents/file.bin", file}}));
  xz.insert(xz.end(), packed.begin(), packed.end());
  Write("package_unpack", "xz_package", xz);

  Bytes nul = {0};
  // The length is given because a string made from the literal alone would stop at the first zero
  // byte, as "d/..". 21 counts the literal's own terminator too, so the name ends in a zero byte
  // and the entry gets the mode of a regular file.
  const Bytes climbing = StoredZip({{std::string("d/..\0/..\0/escape.txt", 21), "x"}});
  nul.insert(nul.end(), climbing.begin(), climbing.end());
  WriteReproducer("package_unpack", "nul_bytes_climb_out", nul);
  Bytes bomb = {1};
  // 16 MiB of zeros, which xz packs to a small fraction of that; what comes out isn't a zip.
  const Bytes zeros = XzOf(Bytes(16u << 20, 0));
  bomb.insert(bomb.end(), zeros.begin(), zeros.end());
  WriteReproducer("package_unpack", "xz_expands_far_past_the_list", bomb);
}

// Device replies for the KM3 file harness, in the order of its commands:
// copy into a host path, into a buffer, the log export, pushes, typed pulls.
void Km3Files() {
  using beamora::testing::devsim::Km3LinuxDevice;
  auto reply = [](Bytes& s, std::int32_t p2, std::uint32_t p3 = 0, const Bytes& payload = {}) {
    // The leading 0 is the control byte in the form ScriptedChannel reads. With both bits clear,
    // the message id and session are set to the request's, so the zeros given to Head don't
    // matter. A negative p2 keeps its bits: -2 travels as 0xFFFFFFFE.
    Bytes frame = {0};
    const auto head = Km3LinuxDevice::Head(0, 0, 0, static_cast<std::uint32_t>(p2), p3, payload);
    frame.insert(frame.end(), head.begin(), head.end());
    AppendDatagram(s, frame);
  };
  // Replies are matched to requests by order alone, so one too many or too few shifts all that
  // follow. For 3000 bytes there are five: open, seek, reads of 2048 and 952 bytes, close. Without
  // bytes the read replies fall away and three are left.
  auto copy = [&](Bytes& s, std::int32_t fd, const Bytes& bytes) {
    reply(s, fd, static_cast<std::uint32_t>(bytes.size()));  // open
    reply(s, 0);                                              // seek
    for (std::size_t at = 0; at < bytes.size(); at += 2048) {
      const Bytes chunk(bytes.begin() + static_cast<long>(at),
                        bytes.begin() + static_cast<long>(std::min(bytes.size(), at + 2048)));
      reply(s, 0, static_cast<std::uint32_t>(chunk.size()), chunk);
    }
    reply(s, 0);  // close
  };
  Bytes all;
  copy(all, 5, Bytes(3000, 0x41));
  copy(all, 6, Bytes(100, 0x42));
  reply(all, 0);  // tar
  copy(all, 7, Bytes(500, 0x43));
  reply(all, 0);  // rm
  Write("km3_files", "copies_and_log_export", all);
  Bytes unsized;
  copy(unsized, 5, {});
  Write("km3_files", "unsized_open", unsized);
  Bytes refused;
  reply(refused, -2);
  reply(refused, -2);
  reply(refused, -1);
  Write("km3_files", "refusals", refused);

  Bytes hugeCopy;
  // Announces 2147483647 bytes, one less than 2 GiB, while the two replies behind it bring no
  // data.
  reply(hugeCopy, 5, 0x7FFFFFFF);
  reply(hugeCopy, 0);
  reply(hugeCopy, 0);
  WriteReproducer("km3_files", "copy_announces_2gib", hugeCopy);
  Bytes hugeLog;
  // The two refusals use up the copies into a path and into a buffer, the 0 answers the tar, and
  // so the huge size meets the open of the log export.
  reply(hugeLog, -2);
  reply(hugeLog, -2);
  reply(hugeLog, 0);
  reply(hugeLog, 7, 0x7FFFFFFF);
  reply(hugeLog, 0);
  reply(hugeLog, 0);
  reply(hugeLog, 0);
  WriteReproducer("km3_files", "log_export_announces_2gib", hugeLog);
}

// Steps for the audio bridge harness (byod_bridge_ops.h), after the driver
// wire examples: controls, playback at volume 50 in 1000 and 280 bytes, the
// steps that mute and unmute, the BYOD state, split and hostile messages.
void ByodBridge() {
  namespace ops = beamora::fuzz::byod_bridge;
  // The input names a control by its place in the harness's table and not by its value. A kind
  // that isn't listed gives 0, the same as the first entry, so the kinds used here have to be in
  // the table.
  auto index = [](const auto& table, std::uint32_t kind) {
    for (std::size_t i = 0; i < std::size(table); ++i)
      if (table[i] == kind) return static_cast<std::uint8_t>(i);
    return std::uint8_t{0};
  };
  // Low byte first, unlike the playback length below, which has its high byte first.
  auto word = [](Bytes& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto control = [&](Bytes& s, std::uint32_t kind, std::uint32_t value) {
    s.insert(s.end(), {ops::kControl, index(ops::kControls, kind)});
    word(s, value);
  };
  auto playback = [](Bytes& s, std::size_t length, std::int16_t sample) {
    s.insert(s.end(), {ops::kPlayback, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    // Alternates the low and high byte of the sample: -301 is 0xFED3 and gives D3 FE. The length
    // should be even, or the last sample is cut in half.
    for (std::size_t i = 0; i < length; ++i) s.push_back(static_cast<std::uint8_t>(sample >> (8 * (i % 2))));
  };
  auto step = [&](Bytes& s, ops::Op op, std::uint32_t v) {
    s.push_back(op);
    word(s, v);
  };
  Bytes controls;
  control(controls, marl::byod::kBToEMac2DevSPKVolume, 40);
  control(controls, marl::byod::kBToEMac2DevMIcVolume, 70);
  control(controls, marl::byod::kBToEMac2DevMuteMic, 1);
  control(controls, marl::byod::kBToEStartCallNotification, 0);
  control(controls, marl::byod::kBToEMac2DevMuteSPK, 1);
  controls.insert(controls.end(), {ops::kIgnored, 1, 0, 4, 5, 0, 0, 0});
  control(controls, marl::byod::kBToEEndCallNotification, 0);
  Write("byod_audio_bridge", "controls", controls);
  Bytes gain;
  // The volume has to come before the playback, as it applies to the samples that follow.
  control(gain, marl::byod::kBToEMac2DevSPKVolume, 50);
  playback(gain, 1000, -301);
  playback(gain, 280, -301);
  gain.insert(gain.end(), {ops::kByod, 1});
  playback(gain, 640, 32767);
  gain.insert(gain.end(), {ops::kByod, 0});
  control(gain, marl::byod::kBToEMac2DevMuteSPK, 1);
  playback(gain, 640, 12000);
  Write("byod_audio_bridge", "playback_gain", gain);
  Bytes steps;
  control(steps, marl::byod::kBToEMac2DevSPKVolume, 30);
  step(steps, ops::kStepDown, 30);
  step(steps, ops::kStepUp, 20);
  steps.push_back(ops::kMute);
  steps.push_back(ops::kMute);
  step(steps, ops::kStepUp, 200);
  Write("byod_audio_bridge", "steps_and_mute", steps);
  Bytes pieces = {ops::kSplit, 7, index(ops::kControls, marl::byod::kBToEMac2DevSPKVolume), 60, 0, 0, 0};
  pieces.insert(pieces.end(), {ops::kHostile, 8, 0, 0, 0});
  control(pieces, marl::byod::kBToEMac2DevMIcVolume, 20);
  Write("byod_audio_bridge", "split_and_hostile", pieces);

  Bytes overflow;
  // 2147483632 is 15 below the largest 32-bit int, so a step up of 16 goes one past it. The second
  // pair does the same at the other end: 0x80000000 read as signed is the smallest int, with a
  // step down of 16.
  control(overflow, marl::byod::kBToEMac2DevSPKVolume, 2147483632u);
  step(overflow, ops::kStepUp, 16);
  control(overflow, marl::byod::kBToEMac2DevSPKVolume, 0x80000000u);
  step(overflow, ops::kStepDown, 16);
  WriteReproducer("byod_audio_bridge", "volume_near_int_max_then_a_step", overflow);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s <corpus folder> [<reproducers folder>]\n", argv[0]);
    return 2;
  }
  // Has to be set before the writers below. They share nothing but the two folders, so their order
  // among themselves is free, and a new one just needs its call added here.
  g_root = argv[1];
  if (argc == 3) g_reproducers = argv[2];
  UcpFrames();
  MdnsMessages();
  StreamPackets();
  KcpDatagrams();
  NetlayerFrames();
  ThriftMessages();
  ShareCodes();
  UltrasoundSymbols();
  P2PPaths();
  Packages();
  Km3Files();
  ByodBridge();
  ReliableMessages();
  return 0;
}
