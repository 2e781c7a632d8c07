// Clients reading replies: wrong names and message types raise INVALID_DATA
// without reading on, EXCEPTION replies raise the peer's exception, missing
// results, and the concurrent client's bad state.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <thrift/TApplicationException.h>
#include <thrift/async/TConcurrentClientSyncInfo.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportException.h>

#include "beamora/testing/thrift/loopback.h"
#include "beamora/testing/thrift/memory_wire.h"
#include "beamora/testing/thrift/process_loop.h"
#include "marl/schema/DPXController.h"
#include "marl/schema/DPXNotify.h"
#include "marl/schema/FileServer.h"
#include "marl/schema/HostInfoService.h"
#include "marl/schema/Login.h"

namespace {

using beamora::testing::thrift::MemoryWire;
using ::apache::thrift::TApplicationException;
using ::apache::thrift::async::TConcurrentClientSyncInfo;
using ::apache::thrift::protocol::TMessageType;
using ::apache::thrift::protocol::TProtocol;
using ::apache::thrift::protocol::TProtocolException;
using ::apache::thrift::transport::TTransportException;

// A client's two wires: replies are fed into `in`, requests land in `out`.
struct Wires {
  // Body only needs a const write(TProtocol*), so generated results, TApplicationException and
  // EmptyResult all fit. Returning the object lets a test queue several replies, which the client
  // then reads in that order.
  template <typename Body>
  Wires& Reply(const std::string& name, TMessageType type, int32_t seqid, const Body& body) {
    in.protocol()->writeMessageBegin(name, type, seqid);
    body.write(in.protocol().get());
    in.protocol()->writeMessageEnd();
    return *this;
  }
  Wires& Empty(const std::string& name, TMessageType type, int32_t seqid) {
    return Reply(name, type, seqid, EmptyResult());
  }

  // A struct with nothing but the stop marker. A client reads it as a result whose success field
  // was never set, which is fine for void methods and a missing result for the others.
  struct EmptyResult {
    uint32_t write(TProtocol* p) const { return p->writeStructBegin("r") + p->writeFieldStop() + p->writeStructEnd(); }
  };

  MemoryWire in;
  MemoryWire out;
};

// Only TProtocolException is caught, so an exception of another type leaves the helper and fails
// the test. Reaching ADD_FAILURE means the call came back normally.
template <typename Call>
void ExpectInvalidData(Call call) {
  try {
    call();
    ADD_FAILURE() << "no exception";
  } catch (const TProtocolException& e) {
    EXPECT_EQ(e.getType(), TProtocolException::INVALID_DATA);
  }
}

template <typename Call>
void ExpectApplicationException(Call call, TApplicationException::TApplicationExceptionType type,
                                const std::string& text) {
  try {
    call();
    ADD_FAILURE() << "no exception";
  } catch (const TApplicationException& e) {
    EXPECT_EQ(e.getType(), type);
    EXPECT_EQ(std::string(e.what()), text);
  }
}

// The generated write() leaves out field 0 unless __isset.success is set, so assigning the string
// alone would produce an empty result.
HostInfoService::HostInfoService_getWANIp_result WanIp(const std::string& ip) {
  HostInfoService::HostInfoService_getWANIp_result result;
  result.success = ip;
  result.__isset.success = true;
  return result;
}

// Queues two replies before any call: the first under a wrong name, the second the right one. The
// second call can only succeed if the failing first call consumed its whole message, body
// included.
TEST(SchemaPlainClients, ReplyForAnotherMethodThrowsAndIsSkippedWhole) {
  Wires wires;
  HostInfoService::HostInfoServiceClient client(wires.in.protocol(), wires.out.protocol());
  wires.Reply("getPinCode", ::apache::thrift::protocol::T_REPLY, 0, WanIp("10.0.0.1"))
      .Reply("getWANIp", ::apache::thrift::protocol::T_REPLY, 0, WanIp("203.0.113.7"));
  std::string ip = "untouched";
  ExpectInvalidData([&] { client.getWANIp(ip); });
  EXPECT_EQ(ip, "untouched");
  client.getWANIp(ip);
  EXPECT_EQ(ip, "203.0.113.7");
}

// Each bad reply differs in one respect: Ping and checkalive in case, IsSharing by being a mere
// prefix of IsSharingNow, and finish by its type, CALL or ONEWAY. The clients share one input
// wire, so a byte left over by one would disturb the next.
TEST(SchemaPlainClients, EveryPlainClientChecksNameAndType) {
  Wires wires;
  LOGIN::LoginClient login(wires.in.protocol(), wires.out.protocol());
  Download::FileServerClient files(wires.in.protocol(), wires.out.protocol());
  DPX::DPXControllerClient pod(wires.in.protocol(), wires.out.protocol());
  DPX::DPXNotifyClient notify(wires.in.protocol(), wires.out.protocol());

  wires.Empty("Ping", ::apache::thrift::protocol::T_REPLY, 0);
  ExpectInvalidData([&] { login.ping("x"); });
  wires.Empty("finish", ::apache::thrift::protocol::T_CALL, 0);
  ExpectInvalidData([&] { files.finish(); });
  wires.Empty("finish", ::apache::thrift::protocol::T_ONEWAY, 0);
  ExpectInvalidData([&] { files.finish(); });
  wires.Empty("IsSharing", ::apache::thrift::protocol::T_REPLY, 0);
  ExpectInvalidData([&] { pod.IsSharingNow(); });
  wires.Empty("checkalive", ::apache::thrift::protocol::T_REPLY, 0);
  ExpectInvalidData([&] { notify.checkAlive(); });
  EXPECT_TRUE(wires.in.Bytes().empty());

  // Right name and type: void methods accept an empty result or a field 0.
  wires.Empty("finish", ::apache::thrift::protocol::T_REPLY, 9);
  // The reply carries sequence id 9 although the plain client sends 0; it is accepted, so plain
  // clients match replies by type and name, not by sequence id.
  files.finish();
  // WanIp puts a string in field 0, where a void method expects nothing; the field is skipped and
  // the call succeeds.
  wires.Reply("NotifyConnected", ::apache::thrift::protocol::T_REPLY, 0, WanIp("skipped"));
  login.NotifyConnected();
  wires.Empty("StartAudio", ::apache::thrift::protocol::T_REPLY, 0);
  pod.StartAudio("10.0.0.2", 5004, 5005, "k");
  wires.Empty("checkAlive", ::apache::thrift::protocol::T_REPLY, 0);
  notify.checkAlive();
  EXPECT_TRUE(wires.in.Bytes().empty());
}

TEST(SchemaPlainClients, ExceptionRepliesAndMissingResults) {
  Wires wires;
  Download::FileServerClient files(wires.in.protocol(), wires.out.protocol());
  DPX::DPXControllerClient pod(wires.in.protocol(), wires.out.protocol());

  // The type is tested before the name.
  wires.Reply("other", ::apache::thrift::protocol::T_EXCEPTION, 0,
              TApplicationException(TApplicationException::UNKNOWN_METHOD, "Invalid method name: 'getdata'"));
  Download::dataslice slice;
  // A marker value: the check after the empty reply shows that a missing result leaves the
  // caller's slice as it was.
  slice.size = 5;
  ExpectApplicationException([&] { files.getdata(slice, 0, 1); }, TApplicationException::UNKNOWN_METHOD,
                             "Invalid method name: 'getdata'");

  wires.Empty("getdata", ::apache::thrift::protocol::T_REPLY, 0);
  ExpectApplicationException([&] { files.getdata(slice, 0, 1); }, TApplicationException::MISSING_RESULT,
                             "getdata failed: unknown result");
  EXPECT_EQ(slice.size, 5);
  wires.Empty("verify_upload", ::apache::thrift::protocol::T_REPLY, 0);
  ExpectApplicationException([&] { files.verify_upload(-1); }, TApplicationException::MISSING_RESULT,
                             "verify_upload failed: unknown result");

  // A result of the wrong type is skipped: a string where HostInfo is due.
  wires.Reply("GetHostInfo", ::apache::thrift::protocol::T_REPLY, 0, WanIp("not a record"));
  LOGIN::HostInfo host;
  ExpectApplicationException([&] { pod.GetHostInfo(host); }, TApplicationException::MISSING_RESULT,
                             "GetHostInfo failed: unknown result");
  // The same empty body that failed for getdata is a complete answer here, because MuteAudio
  // returns nothing.
  wires.Empty("MuteAudio", ::apache::thrift::protocol::T_REPLY, 0);
  pod.MuteAudio(true);
  EXPECT_TRUE(wires.in.Bytes().empty());
}

// The text the Thrift runtime puts in its TTransportException once a TConcurrentClientSyncInfo has
// been marked bad; the comparison is exact.
constexpr const char* kDead = "this client died on another thread, and is now in an unusable state";

// recv_IsSharingNow throws before its receive sentry is committed, and an uncommitted sentry marks
// the shared sync info as bad. From then on drawing a sequence id fails, so ping() throws before
// it writes a request.
TEST(SchemaConcurrentClients, NameMismatchLeavesTheClientBad) {
  Wires wires;
  DPX::DPXControllerConcurrentClient pod(wires.in.protocol(), wires.out.protocol(),
                                         std::make_shared<TConcurrentClientSyncInfo>());
  const int32_t seqid = pod.send_IsSharingNow();
  wires.Empty("IsSharing", ::apache::thrift::protocol::T_REPLY, seqid);
  ExpectInvalidData([&] { pod.recv_IsSharingNow(seqid); });
  try {
    pod.ping();
    ADD_FAILURE() << "no exception";
  } catch (const TTransportException& e) {
    EXPECT_EQ(e.getType(), TTransportException::NOT_OPEN);
    EXPECT_STREQ(e.what(), kDead);
  }
  // Oneway sends draw no sequence id and still go out.
  wires.out.Clear();
  pod.Close();
  EXPECT_FALSE(wires.out.Bytes().empty());
}

// The name and sequence id match and only the type is wrong. The message is still consumed to its
// end, yet the client stays bad: the next send that needs a sequence id throws.
TEST(SchemaConcurrentClients, ReplyOfAnotherTypeLeavesTheClientBad) {
  Wires wires;
  LOGIN::LoginConcurrentClient login(wires.in.protocol(), wires.out.protocol(),
                                     std::make_shared<TConcurrentClientSyncInfo>());
  const int32_t seqid = login.send_ping("x");
  wires.Empty("ping", ::apache::thrift::protocol::T_CALL, seqid);
  ExpectInvalidData([&] { login.recv_ping(seqid); });
  EXPECT_TRUE(wires.in.Bytes().empty());
  EXPECT_THROW(login.send_isHiddenWifi(), TTransportException);
}

// An EXCEPTION reply is a complete answer, so the receive is committed before the throw and the
// client goes on working. A reply without its result throws uncommitted and ends the client's use
// for two-way calls.
TEST(SchemaConcurrentClients, ExceptionReplyKeepsTheClientUsableMissingResultDoesNot) {
  Wires wires;
  LOGIN::LoginConcurrentClient login(wires.in.protocol(), wires.out.protocol(),
                                     std::make_shared<TConcurrentClientSyncInfo>());
  int32_t seqid = login.send_NotifyConnected();
  // The lower-case n does not matter, as the EXCEPTION type is handled before the name is
  // compared.
  wires.Reply("notifyConnected", ::apache::thrift::protocol::T_EXCEPTION, seqid,
              TApplicationException(TApplicationException::UNKNOWN_METHOD, "nope"));
  ExpectApplicationException([&] { login.recv_NotifyConnected(seqid); }, TApplicationException::UNKNOWN_METHOD,
                             "nope");

  seqid = login.send_NotifyConnected();
  wires.Empty("NotifyConnected", ::apache::thrift::protocol::T_REPLY, seqid);
  login.recv_NotifyConnected(seqid);

  seqid = login.send_getShareRoute("hw");
  wires.Empty("getShareRoute", ::apache::thrift::protocol::T_REPLY, seqid);
  LOGIN::ShareRouteInfo route;
  ExpectApplicationException([&] { login.recv_getShareRoute(route, seqid); }, TApplicationException::MISSING_RESULT,
                             "getShareRoute failed: unknown result");
  EXPECT_THROW(login.send_ping("x"), TTransportException);
}

// The clientInfo reply comes first although ping was sent first. If the ping thread reads that
// header, it finds a foreign sequence id, leaves the header pending in the sync info and waits;
// the other thread picks it up and reads the body. If the clientInfo thread reads first, it simply
// takes its own reply.
TEST(SchemaConcurrentClients, RepliesInAnotherOrderReachTheirCallers) {
  Wires wires;
  LOGIN::LoginConcurrentClient login(wires.in.protocol(), wires.out.protocol(),
                                     std::make_shared<TConcurrentClientSyncInfo>());
  LOGIN::LoginInfo info;
  const int32_t pingSeqid = login.send_ping("abc");
  const int32_t infoSeqid = login.send_clientInfo("token", info);

  LOGIN::Login_clientInfo_result infoResult;
  infoResult.success.version = "5.0";
  infoResult.__isset.success = true;
  LOGIN::Login_ping_result pingResult;
  pingResult.success = 3;
  pingResult.__isset.success = true;
  wires.Reply("clientInfo", ::apache::thrift::protocol::T_REPLY, infoSeqid, infoResult)
      .Reply("ping", ::apache::thrift::protocol::T_REPLY, pingSeqid, pingResult);

  int32_t pinged = 0;
  LOGIN::HostInfo host;
  // An exception that leaves a std::thread function ends the process through std::terminate, so
  // each thread body turns it into a test failure.
  auto guarded = [](auto call) {
    return [call] {
      try {
        call();
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    };
  };
  std::thread pinger(guarded([&] { pinged = login.recv_ping(pingSeqid); }));
  std::thread asker(guarded([&] { login.recv_clientInfo(host, infoSeqid); }));
  pinger.join();
  asker.join();
  EXPECT_EQ(pinged, 3);
  EXPECT_EQ(host.version, "5.0");
  // Drawing another id succeeds only while the sync info is good, so this also shows that both
  // receives were committed.
  const int32_t next = login.send_isUcpVersion();
  EXPECT_NE(next, pingSeqid);
}

// The answer is the id's length, so a caller can tell its own reply from one meant for another
// thread.
struct PingHost : LOGIN::LoginNull {
  int32_t ping(const std::string& id) override { return static_cast<int32_t>(id.size()); }
};

// Several threads share one concurrent client over a real loopback
// connection to the generated processor; every caller gets its own answer.
TEST(SchemaConcurrentClients, ThreadsShareOneConnectionToTheProcessor) {
  using namespace std::chrono_literals;
  auto pair = beamora::testing::thrift::MakeSocketPair(5s);
  auto serverProtocol = std::make_shared<::apache::thrift::protocol::TBinaryProtocol>(
      std::make_shared<::apache::thrift::transport::TBufferedTransport>(pair.server));
  LOGIN::LoginProcessor processor(std::make_shared<PingHost>());
  std::string loopEnd = "running";
  std::thread server([&] { loopEnd = beamora::testing::thrift::ProcessUntilClosed(processor, serverProtocol); });

  LOGIN::LoginConcurrentClient login(std::make_shared<::apache::thrift::protocol::TBinaryProtocol>(
                                         std::make_shared<::apache::thrift::transport::TBufferedTransport>(pair.client)),
                                     std::make_shared<TConcurrentClientSyncInfo>());
  std::vector<std::thread> callers;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Lengths run from 0 (t = 0, i = 0) to 199 (t = 3, i = 49) without repeats, so a reply
        // handed to the wrong thread shows as a wrong number.
        const std::string id(static_cast<size_t>(t * 50 + i), 'x');
        try {
          if (login.ping(id) != static_cast<int32_t>(id.size())) {
            ++wrong[t];
          }
        } catch (const std::exception&) {
          ++wrong[t];
        }
      }
    });
  }
  for (auto& caller : callers) {
    caller.join();
  }
  // The server loop runs until the connection closes, so the shutdown has to come after the
  // callers have finished and before the server is joined.
  beamora::testing::thrift::ShutdownSocket(*pair.client);
  server.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
  EXPECT_EQ(loopEnd, "");
}

}  // namespace
