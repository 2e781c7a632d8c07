// What the clients put on the wire: golden bytes of a few messages, oneway
// messages with sequence id 0, two-way sequence ids, whole messages from
// several threads.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <thrift/async/TConcurrentClientSyncInfo.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportException.h>

#include "beamora/testing/thrift/memory_wire.h"
#include "marl/schema/DPXController.h"
#include "marl/schema/FileServer.h"
#include "marl/schema/Login.h"
#include "marl/schema/ProjectionNotifyService.h"
#include "marl/schema/ProjectionService.h"

namespace {

using beamora::testing::thrift::Hex;
using beamora::testing::thrift::MemoryWire;
using ::apache::thrift::async::TConcurrentClientSyncInfo;
using ::apache::thrift::protocol::TBinaryProtocol;
using ::apache::thrift::protocol::TMessageType;
using ::apache::thrift::protocol::TProtocol;
using ::apache::thrift::transport::TMemoryBuffer;
using ::apache::thrift::transport::TTransportException;

struct Header {
  std::string name;
  TMessageType type;
  int32_t seqid;
};

// Reads one message from the wire: its header, and its body skipped whole.
Header ReadMessage(TProtocol& protocol) {
  // Skipping the body as one struct works for the messages here, since the arguments of a method
  // travel as a struct. The read position ends at the next header, so repeated calls walk through
  // the wire.
  Header header;
  protocol.readMessageBegin(header.name, header.type, header.seqid);
  protocol.skip(::apache::thrift::protocol::T_STRUCT);
  protocol.readMessageEnd();
  return header;
}

// Hex of the strict binary message header: version|type, name, seqid.
std::string HeaderHex(const std::string& name, int type, int32_t seqid) {
  // The type is a plain number so that goldens can pass 1 for CALL and 4 for ONEWAY.
  MemoryWire wire;
  wire.protocol()->writeMessageBegin(name, static_cast<TMessageType>(type), seqid);
  return Hex(wire.Bytes());
}

// Memory buffer whose flush fails while `failing` is set.
class FlakyBuffer : public TMemoryBuffer {
 public:
  // By the time a client flushes, the message bytes are already in the TMemoryBuffer. A failing
  // flush therefore reports an error to the sender without removing anything.
  void flush() override {
    if (failing) {
      throw TTransportException(TTransportException::NOT_OPEN, "flush failed");
    }
  }
  std::atomic<bool> failing{false};
};

// Each golden covers the whole wire, so it must be cleared after each message. The first golden
// spells out the header too and so checks the layout without HeaderHex; the later ones take the
// header from HeaderHex and spell out only the arguments.
TEST(SchemaMessageBytes, ProjectionNotifyGoldens) {
  MemoryWire wire;
  PJ::ProjectionNotifyServiceClient client(wire.protocol());

  client.setIsTalking(true);
  EXPECT_EQ(Hex(wire.Bytes()),
            "80 01 00 04 00 00 00 0C 73 65 74 49 73 54 61 6C 6B 69 6E 67 00 00 00 00 02 00 01 01 00");
  wire.Clear();

  // The enumeration travels as a 32-bit integer, and 30 becomes 00 00 00 1E after its field header
  // of one type byte and a two-byte id.
  client.setResolution(PJ::ResolutionType::RT_720P, 30);
  EXPECT_EQ(Hex(wire.Bytes()),
            HeaderHex("setResolution", 4, 0) + " 08 00 01 00 00 00 02 08 00 02 00 00 00 1E 00");
  wire.Clear();

  client.recordStop();
  EXPECT_EQ(Hex(wire.Bytes()), HeaderHex("recordStop", 4, 0) + " 00");
  wire.Clear();

  // Eight different bytes make a swapped byte order visible, and the empty list still goes out as
  // a field with a count of zero.
  client.sendRecordData(0x0102030405060708LL, {});
  EXPECT_EQ(Hex(wire.Bytes()),
            HeaderHex("sendRecordData", 4, 0) + " 0A 00 01 01 02 03 04 05 06 07 08 0F 00 02 0B 00 00 00 00 00");
  wire.Clear();

  client.updataStatus(PJ::ProjectionStatus());
  EXPECT_EQ(ReadMessage(*wire.protocol()).name, "updataStatus");
}

TEST(SchemaMessageBytes, ProjectionRequestGoldens) {
  MemoryWire wire;
  PJ::ProjectionServiceConcurrentClient client(wire.protocol(), std::make_shared<TConcurrentClientSyncInfo>());

  // Strings carry a four-byte length and the list a count, so "a@b" is written with length 3 and
  // "c" with length 1 within a list of 2.
  client.coopshareShareFile("f1", PJ::CoopshareUploadType::email_share, {"a@b", "c"});
  EXPECT_EQ(Hex(wire.Bytes()), HeaderHex("coopshareShareFile", 4, 0) +
                                   " 0B 00 01 00 00 00 02 66 31"
                                   " 08 00 02 00 00 00 03"
                                   " 0F 00 03 0B 00 00 00 02 00 00 00 03 61 40 62 00 00 00 01 63 00");
  wire.Clear();

  client.getRecordData(-1, 5);
  EXPECT_EQ(Hex(wire.Bytes()), HeaderHex("getRecordData", 4, 0) +
                                   " 0A 00 01 FF FF FF FF FF FF FF FF 08 00 02 00 00 00 05 00");
  wire.Clear();

  // A media description that was never filled is written whole, defaults
  // included; reading it back gives the defaults.
  client.projectionRequest(3, PJ::MediaInfo());
  // The arguments are read into the generated struct instead of being skipped, because this check
  // is about the values and the __isset flags that a peer would see.
  Header header;
  wire.protocol()->readMessageBegin(header.name, header.type, header.seqid);
  PJ::ProjectionService_projectionRequest_args args;
  args.read(wire.protocol().get());
  EXPECT_TRUE(args.__isset.reqId && args.__isset.info);
  EXPECT_EQ(args.info.video.codes.bitrate, 512000);
  EXPECT_TRUE(args.info.video.__isset.codes && args.info.audio.__isset.key);
}

// The count of 102 is 100 checkAlive messages, the setBYOD message whose flush failed, and
// syncAPInfo. The failed send does not stop a later oneway message, as that needs no sequence id
// from the sync info.
TEST(SchemaMessageBytes, OnewayMessagesKeepSequenceIdZeroAlsoAfterAFailedSend) {
  auto buffer = std::make_shared<FlakyBuffer>();
  auto protocol = std::make_shared<TBinaryProtocol>(buffer);
  PJ::ProjectionServiceConcurrentClient client(protocol, std::make_shared<TConcurrentClientSyncInfo>());

  for (int i = 0; i < 100; ++i) {
    client.checkAlive();
  }
  buffer->failing = true;
  EXPECT_THROW(client.setBYOD(true), TTransportException);
  buffer->failing = false;
  client.syncAPInfo("{}");

  int messages = 0;
  while (buffer->available_read() > 0) {
    const Header header = ReadMessage(*protocol);
    EXPECT_EQ(header.type, ::apache::thrift::protocol::T_ONEWAY);
    EXPECT_EQ(header.seqid, 0);
    ++messages;
  }
  // The failed message was written but not flushed; the buffer still holds it.
  EXPECT_EQ(messages, 102);
}

// Two threads send 200 messages each through one client. Request ids 1000 to 1199 go with 64
// letters b, ids 2000 to 2199 with 64 letters c, so writes that mixed two messages would break the
// framing or pair an id with the wrong letters.
TEST(SchemaMessageBytes, ConcurrentSendersWriteWholeMessages) {
  MemoryWire wire;
  PJ::ProjectionServiceConcurrentClient client(wire.protocol(), std::make_shared<TConcurrentClientSyncInfo>());
  constexpr int kPerThread = 200;
  auto send = [&client](int base) {
    for (int i = 0; i < kPerThread; ++i) {
      client.coopshareAuthenticate(base + i, std::string(64, static_cast<char>('a' + base / 1000)));
    }
  };
  std::thread first(send, 1000);
  std::thread second(send, 2000);
  first.join();
  second.join();

  std::vector<int> next{1000, 2000};
  for (int i = 0; i < 2 * kPerThread; ++i) {
    Header header;
    wire.protocol()->readMessageBegin(header.name, header.type, header.seqid);
    ASSERT_EQ(header.name, "coopshareAuthenticate");
    PJ::ProjectionService_coopshareAuthenticate_args args;
    args.read(wire.protocol().get());
    wire.protocol()->readMessageEnd();
    // 1150 / 1000 - 1 gives 0 and 2150 / 1000 - 1 gives 1; the assertion keeps any other value
    // from indexing next.
    const int sender = args.reqId / 1000 - 1;
    ASSERT_TRUE(sender == 0 || sender == 1);
    // The two threads may interleave freely, but within one thread the ids must rise by one
    // without gaps.
    EXPECT_EQ(args.reqId, next[sender]++);
    EXPECT_EQ(args.code, std::string(64, static_cast<char>('a' + sender + 1)));
  }
}

TEST(SchemaMessageBytes, TwoWayCallsDrawSequenceIdsOnewayCallsDoNot) {
  MemoryWire out;
  MemoryWire in;
  auto sync = std::make_shared<TConcurrentClientSyncInfo>();
  LOGIN::LoginConcurrentClient login(in.protocol(), out.protocol(), sync);
  // The send halves are called without reading replies, since only the outgoing headers matter;
  // the reads below follow the order of sending.
  const int32_t first = login.send_ping("a");
  const int32_t second = login.send_NotifyConnected();
  login.reportNetState(LOGIN::ClientNetState());
  login.close();
  EXPECT_NE(first, second);

  const Header ping = ReadMessage(*out.protocol());
  const Header notify = ReadMessage(*out.protocol());
  const Header report = ReadMessage(*out.protocol());
  const Header close = ReadMessage(*out.protocol());
  EXPECT_EQ(ping.type, ::apache::thrift::protocol::T_CALL);
  EXPECT_EQ(ping.seqid, first);
  EXPECT_EQ(notify.seqid, second);
  EXPECT_EQ(report.type, ::apache::thrift::protocol::T_ONEWAY);
  EXPECT_EQ(report.seqid, 0);
  EXPECT_EQ(close.name, "close");
  EXPECT_EQ(close.seqid, 0);

  // The plain clients send every message with sequence id 0.
  MemoryWire plainOut;
  Download::FileServerClient files(in.protocol(), plainOut.protocol());
  files.send_getdata(0, 4096);
  // The explicit length keeps the leading zero byte; built from the literal alone, the string
  // would be empty.
  files.upload(std::string("\x00\x01", 2));
  DPX::DPXControllerClient pod(in.protocol(), plainOut.protocol());
  pod.Close();
  pod.AsyncGetStatus();
  pod.send_GetHostInfo();
  const Header expected[] = {{"getdata", ::apache::thrift::protocol::T_CALL, 0},
                             {"upload", ::apache::thrift::protocol::T_ONEWAY, 0},
                             {"Close", ::apache::thrift::protocol::T_ONEWAY, 0},
                             {"AsyncGetStatus", ::apache::thrift::protocol::T_ONEWAY, 0},
                             {"GetHostInfo", ::apache::thrift::protocol::T_CALL, 0}};
  for (const auto& want : expected) {
    const Header got = ReadMessage(*plainOut.protocol());
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.seqid, want.seqid);
  }
}

TEST(SchemaMessageBytes, EmptyArgumentsAndBinaryUpload) {
  MemoryWire out;
  MemoryWire in;
  DPX::DPXControllerConcurrentClient pod(in.protocol(), out.protocol(), std::make_shared<TConcurrentClientSyncInfo>());
  // A method without arguments still sends a struct, which is just the stop byte.
  const int32_t seqid = pod.send_ping();
  EXPECT_EQ(Hex(out.Bytes()), HeaderHex("ping", 1, seqid) + " 00");
  out.Clear();

  Download::FileServerClient files(in.protocol(), out.protocol());
  // Zero and FF bytes pass unchanged, with the length in front instead of an end mark.
  files.upload(std::string("\x00\xFF", 2));
  EXPECT_EQ(Hex(out.Bytes()), HeaderHex("upload", 4, 0) + " 0B 00 01 00 00 00 02 00 FF 00");
}

}  // namespace
