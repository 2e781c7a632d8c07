// The generated C++ against a Python peer (Debian's python3-thrift, Python
// generated from the same IDL) over real sockets on 127.0.0.1. Every wait is
// bounded; each test stops its peer by pid.

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <thrift/TApplicationException.h>
#include <thrift/async/TConcurrentClientSyncInfo.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "beamora/testing/thrift/loopback.h"
#include "beamora/testing/thrift/process_loop.h"
#include "beamora/testing/thrift/python_peer.h"
#include "marl/schema/DPXController.h"
#include "marl/schema/DPXNotify.h"
#include "marl/schema/FileServer.h"
#include "marl/schema/HostInfoService.h"
#include "marl/schema/Login.h"
#include "marl/schema/ProjectionNotifyService.h"
#include "marl/schema/ProjectionService.h"

namespace {

using namespace std::chrono_literals;
using beamora::testing::thrift::ConnectLoopback;
using beamora::testing::thrift::LoopbackListener;
using beamora::testing::thrift::ProcessUntilClosed;
using beamora::testing::thrift::PythonPeer;
using beamora::testing::thrift::ShutdownSocket;
using ::apache::thrift::TApplicationException;
using ::apache::thrift::async::TConcurrentClientSyncInfo;
using ::apache::thrift::protocol::TBinaryProtocol;
using ::apache::thrift::protocol::TProtocol;
using ::apache::thrift::transport::TBufferedTransport;
using ::apache::thrift::transport::TSocket;

// Six tests drive generated clients and processors against a separate Python process. In four of
// them a PeerConnection starts a serving peer, the C++ side calls it, and the peer's exit status
// is checked after the connection ends. In the other two the C++ side listens, the peer connects
// and makes the calls, and a thread runs the processor until the connection closes. Handlers turn
// notifications into strings so that order and content can be compared in one step. Where a thread
// serves, the tests join it before reading its result string.
constexpr auto kStartup = 10s;
// Handed to the socket helpers as the second limit, next to the longer kStartup used for ports,
// accepts, exits and awaited notifications.
constexpr auto kIo = 5s;

// A connection to a serving Python peer: socket, buffered transport, binary
// protocol.
struct PeerConnection {
  // The peer is started in the initializer list, so it is already running when the body waits for
  // its port. Connecting earlier would have no port to use.
  explicit PeerConnection(const std::string& service) : peer({"serve", service}) {
    socket = ConnectLoopback(peer.WaitForPort(kStartup), kIo);
    protocol = std::make_shared<TBinaryProtocol>(std::make_shared<TBufferedTransport>(socket));
  }
  // Closes the connection; the peer then ends by itself with status 0.
  int Finish() {
    // The connection has to close before the wait, because the peer keeps serving while it is
    // open. After this call no client on the protocol can be used.
    socket->close();
    return peer.Wait(kStartup);
  }

  // Declared first so that it is destroyed last: the protocol and socket members are released
  // before the process object goes.
  PythonPeer peer;
  // Kept beside the protocol because closing and shutting down act on the socket itself, which the
  // buffered transport wraps.
  std::shared_ptr<TSocket> socket;
  std::shared_ptr<TProtocol> protocol;
};

// Uses the record's own stream operator, so the tests see the same text, including masked fields,
// that any other stream output would give.
template <typename Record>
std::string Printed(const Record& record) {
  std::ostringstream out;
  out << record;
  return out.str();
}

// The checksum fields are signed 32-bit, while zlib returns an unsigned long that may be wider.
// Going through uint32_t keeps the low 32 bits as they are, so 0xFFFFFFFE comes out as -2.
int32_t Crc32(const std::string& bytes) {
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
  return static_cast<int32_t>(static_cast<uint32_t>(crc));
}

// Covers struct, scalar and void results on one connection, with a failing call in the middle to
// show that the connection still works afterwards.
TEST(SchemaPythonPeer, LoginConcurrentClientAgainstPythonHost) {
  PeerConnection connection("login");
  LOGIN::LoginConcurrentClient login(connection.protocol, std::make_shared<TConcurrentClientSyncInfo>());

  LOGIN::LoginInfo info;
  info.version = "1.2";
  LOGIN::HostInfo host;
  // Struct and string results come back through the first reference argument, so host is filled in
  // by the call.
  login.clientInfo(host, "tok", info);
  EXPECT_EQ(host.version, "1.2");
  EXPECT_EQ(host.token, "tok");
  EXPECT_EQ(host.dpxnetstate, -7);
  EXPECT_EQ(host.conn.ping_port, 64305);
  // ASSERT rather than EXPECT, since the next line indexes the second element and must not run on
  // a shorter list.
  ASSERT_EQ(host.services.size(), 2u);
  EXPECT_EQ(host.services[1].port, 64304);
  EXPECT_TRUE(host.stCapability.coopshare);
  EXPECT_TRUE(host.__isset.stCapability && host.__isset.dpxnetstate);
  // The password prints as three asterisks, and the word itself must not turn up anywhere else in
  // the text either.
  EXPECT_NE(Printed(host).find("wifiPassword=***"), std::string::npos);
  EXPECT_EQ(Printed(host).find("secret"), std::string::npos);

  EXPECT_EQ(login.ping("abcd"), 4);
  login.NotifyConnected();
  std::string version;
  // An error in the peer's handler arrives as a TApplicationException. The reply is read
  // completely, which is why the calls below can reuse the connection.
  EXPECT_THROW(login.checkversion(version, info, false), TApplicationException);

  LOGIN::ClientNetState state;
  state.pingCount = 3;
  login.reportNetState(state);
  EXPECT_TRUE(login.isHiddenWifi());

  LOGIN::ClientLoadingInfo loading;
  loading.platform = LOGIN::ClientPlatform::zpmac;
  LOGIN::ClientBootInfo boot;
  login.getbootinfo(boot, loading);
  EXPECT_EQ(boot.id, 4);
  // Compared as a number because the value need not name a member of the enumeration.
  EXPECT_EQ(static_cast<int32_t>(boot.source), 7);
  EXPECT_EQ(boot.archiveCRC32, -2);
  // The flag tells that the field was in the reply, whatever text it held.
  EXPECT_TRUE(boot.__isset.hardwareVersion);
  // This is a call of the Login service. The socket stays open until Finish closes it.
  login.close();
  EXPECT_EQ(connection.Finish(), 0);
}

// Two calls overlap on one connection, so the concurrent client has to hand each reply to the
// thread that asked for it, by sequence id.
TEST(SchemaPythonPeer, PodControllerConcurrentClientFromTwoThreads) {
  PeerConnection connection("dpxcontroller");
  DPX::DPXControllerConcurrentClient pod(connection.protocol, std::make_shared<TConcurrentClientSyncInfo>());

  pod.ping();
  pod.StartAudio("10.0.0.2", 5004, 5005, "k");
  pod.MuteAudio(true);
  // The explicit launch policy matters: with the default one the call could be deferred until
  // get() and then run on this thread, with no overlap.
  auto hostInfo = std::async(std::launch::async, [&pod] {
    LOGIN::HostInfo host;
    pod.GetHostInfo(host);
    return host;
  });
  auto sharing = std::async(std::launch::async, [&pod] { return pod.IsSharingNow(); });
  // get() waits for the reply and rethrows an exception from the other thread. Both results are
  // collected before the calls go on from this thread alone.
  EXPECT_EQ(hostInfo.get().token, "pod-token");
  EXPECT_TRUE(sharing.get());

  // Written as try and catch because the exception's type code is checked too, which EXPECT_THROW
  // does not offer.
  try {
    pod.GetUpgradeState();
    ADD_FAILURE() << "no exception";
  } catch (const TApplicationException& e) {
    EXPECT_EQ(e.getType(), TApplicationException::INTERNAL_ERROR);
  }
  std::string id;
  pod.GetConnectID(id);
  EXPECT_EQ(id, "pod-1");
  EXPECT_EQ(pod.StartShare(), 11);
  EXPECT_TRUE(pod.StopShare(11));
  pod.AsyncGetStatus();
  pod.Close();
  EXPECT_EQ(connection.Finish(), 0);
}

// Runs two services one after the other. The block ends the first peer before the second is
// started.
TEST(SchemaPythonPeer, HostInfoAndFileServerPlainClients) {
  {
    PeerConnection connection("hostinfo");
    HostInfoService::HostInfoServiceClient hostInfo(connection.protocol);
    std::string answer;
    hostInfo.getWANIp(answer);
    EXPECT_EQ(answer, "203.0.113.7");
    hostInfo.getPinCode(answer);
    EXPECT_EQ(answer, "4711");
    hostInfo.getP2PSSID(answer);
    // The same string held "4711" a moment ago, so an empty answer has to overwrite it and not
    // merely leave it alone.
    EXPECT_EQ(answer, "");
    EXPECT_EQ(connection.Finish(), 0);
  }

  PeerConnection connection("fileserver");
  Download::FileServerClient files(connection.protocol);
  Download::fileinfo info;
  files.getfileinfo(info);
  std::string fetched;
  // Reads slices of at most 100 bytes until the peer returns none. A file of 250 bytes is asked
  // for as 100, 100 and 50, then as 0 bytes at offset 250, and that last answer ends the loop.
  for (int32_t offset = 0;;) {
    Download::dataslice slice;
    files.getdata(slice, offset, std::min<int32_t>(100, info.size - offset));
    if (slice.size <= 0) {
      break;
    }
    // Takes no more than slice.size bytes of the data. If the data were shorter than its stated
    // size, fetched would fall behind offset and the length check below would fail.
    fetched.append(slice.data, 0, static_cast<size_t>(slice.size));
    offset += slice.size;
  }
  EXPECT_EQ(static_cast<int32_t>(fetched.size()), info.size);
  EXPECT_EQ(Crc32(fetched), info.crc32);
  // Makes sure the file holds a zero byte, so that the transfer really exercises binary content
  // and not just text.
  EXPECT_NE(fetched.find('\0'), std::string::npos);

  Download::verify whole;
  // Only the checksum is set; the other fields go out with their defaults.
  whole.crc32 = info.crc32;
  EXPECT_TRUE(files.fileverify(whole));
  // substr shortens the last piece by itself, so a length that is no multiple of 300 needs no
  // special case.
  for (size_t at = 0; at < fetched.size(); at += 300) {
    files.upload(fetched.substr(at, 300));
  }
  // Flipping the lowest bit gives a checksum that cannot match. The correct one is accepted
  // afterwards, so a refused check must not discard the upload.
  EXPECT_FALSE(files.verify_upload(Crc32(fetched) ^ 1));
  EXPECT_TRUE(files.verify_upload(Crc32(fetched)));
  files.finish();
  EXPECT_EQ(connection.Finish(), 0);
}

// Collects the host's notifications on the notify thread.
class NotifyLog : public PJ::ProjectionNotifyServiceNull {
 public:
  void updataVideoCapability(const std::string& param) override { Add("updataVideoCapability " + param); }
  void projectionSessionInit(const int32_t reqId, const int32_t sessionId, const PJ::MediaInfo& info) override {
    // Takes the lock once for both the record and the log entry, and therefore uses AddLocked: Add
    // would lock the same non-recursive mutex again.
    std::lock_guard lock(m_mutex);
    media = info;
    AddLocked("projectionSessionInit " + std::to_string(reqId) + " " + std::to_string(sessionId));
  }
  void setResolution(const PJ::ResolutionType::type type, const int32_t fps) override {
    // to_string gives the enumeration's number, so RT_720P at 25 is logged as "setResolution 2
    // 25".
    Add("setResolution " + PJ::to_string(type) + " " + std::to_string(fps));
  }
  void updateCoopshareUploadResult(const PJ::CoopshareUploadResultInfo& result) override {
    Add("updateCoopshareUploadResult " + Printed(result));
  }
  void sendRecordData(const int64_t index, const std::vector<std::string>& data) override {
    std::string text = "sendRecordData " + std::to_string(index);
    for (const auto& entry : data) {
      text += " " + entry;
    }
    Add(text);
  }
  void updateHostBYODStatus(const PJ::ByodStatus::type status) override {
    Add("updateHostBYODStatus " + PJ::to_string(status));
  }
  void updateBYOD(const PJ::BYODInfo& info) override { Add("updateBYOD " + Printed(info)); }
  void updateAPInfo(const std::string& json) override { Add("updateAPInfo " + json); }

  // Waits until `last` arrives; returns every notification so far.
  std::vector<std::string> WaitFor(const std::string& last) {
    std::unique_lock lock(m_mutex);
    // The predicate searches the whole log, so an entry that arrived before the wait began is
    // found as well. A timeout is not reported here: the log is returned as it stands and the
    // caller's comparison shows what is lacking.
    m_arrived.wait_for(lock, kStartup, [&] { return std::find(calls.begin(), calls.end(), last) != calls.end(); });
    return calls;
  }

  // Written under the mutex on the notify thread; the test reads it without the lock, but only
  // after joining that thread.
  PJ::MediaInfo media;

 private:
  void Add(const std::string& call) {
    std::lock_guard lock(m_mutex);
    AddLocked(call);
  }
  // The caller must hold m_mutex. The entry is added before the wake-up, so a woken WaitFor finds
  // it.
  void AddLocked(const std::string& call) {
    calls.push_back(call);
    m_arrived.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::vector<std::string> calls;
};

// As the RPC client core does: one connection, one protocol, requests through
// the concurrent client, notifications read by the processor on a thread.
TEST(SchemaPythonPeer, ProjectionRequestsAndNotificationsShareOneConnection) {
  PeerConnection connection("projection");
  auto log = std::make_shared<NotifyLog>();
  PJ::ProjectionNotifyServiceProcessor processor(log);
  std::string loopEnd = "running";
  // The thread uses the processor, connection and loopEnd by reference, so it has to be joined
  // before they go out of scope.
  std::thread notifyThread([&] { loopEnd = ProcessUntilClosed(processor, connection.protocol); });

  // Client and processor share one protocol: this thread writes and the notify thread reads. That
  // works only for requests that wait for no reply, since a waiting client would compete for the
  // incoming bytes.
  PJ::ProjectionServiceConcurrentClient client(connection.protocol, std::make_shared<TConcurrentClientSyncInfo>());
  PJ::MediaInfo media;
  media.ip = "10.0.0.9";
  media.video.codes.key = "k\xC3\xA9y";  // Python peers hold strings as UTF-8
  media.video.dataFlow = PJ::dataflowType::sendonly;
  media.audio.rtpPort = 5006;
  media.rdp.port = 6001;
  client.verify("tok");
  client.projectionRequest(5, media);
  client.setResolution(PJ::ResolutionType::RT_720P, 25);
  client.coopshareShareFile("file-1", PJ::CoopshareUploadType::email_share, {"a@b"});
  // 2 to the power of 40 does not fit in 32 bits, so an index cut short on either side would show
  // in the log. The shift needs the 64-bit operand for the same reason.
  client.getRecordData(int64_t{1} << 40, 3);
  client.checkAlive();
  client.setBYOD(true);
  // Sent last because its notification is the one the test waits for.
  client.syncAPInfo("bye");

  // Waiting comes before the shutdown, which could otherwise cut off notifications still on their
  // way.
  const auto calls = log->WaitFor("updateAPInfo bye");
  // The notify thread may be blocked in a read at this point. Shutting the socket down ends that
  // read and lets the join return.
  ShutdownSocket(*connection.socket);
  notifyThread.join();
  EXPECT_EQ(loopEnd, "");
  EXPECT_EQ(connection.peer.Wait(kStartup), 0);

  // Order counts as well as content. The index appears in full as 1099511627776, followed by the
  // three entries asked for.
  const std::vector<std::string> expected{
      "updataVideoCapability verified:tok",
      "projectionSessionInit 5 42",
      "setResolution 2 25",
      "updateCoopshareUploadResult CoopshareUploadResultInfo(type=3, code=1, errorcode=0, url=file-1, password=***, "
      "shareValidTime=0, ownerName=, ownerNum=)",
      "sendRecordData 1099511627776 r0 r1 r2",
      "updateHostBYODStatus 7",
      "updateBYOD BYODInfo(enable=1, support=1, dpx8enable=0)",
      "updateAPInfo bye"};
  EXPECT_EQ(calls, expected);
  // Equality compares values and not presence flags, so a record filled by assignment can equal
  // one read from the wire.
  EXPECT_TRUE(log->media == media);
}

// Needs no lock, unlike NotifyLog, because nothing waits for single entries: the test looks at the
// log only after the join.
struct PodNotifications : DPX::DPXNotifyNull {
  void ping() override { Add("ping"); }
  // std::to_string turns a bool into a number, so true is logged as "1".
  void KeypadClick(const bool down) override { Add("KeypadClick " + std::to_string(down)); }
  void ServiceChanged(const DPX::ServiceType::type type, const bool connected) override {
    Add("ServiceChanged " + DPX::to_string(type) + " " + std::to_string(connected));
  }
  void ShareStart(const int32_t session, const DPX::ShareInfo& info) override {
    Add("ShareStart " + std::to_string(session) + " " + Printed(info));
  }
  void ShareStop(const int32_t session) override { Add("ShareStop " + std::to_string(session)); }
  void UpdateStatus(const DPX::DeviceStatus& status) override { Add("UpdateStatus " + Printed(status)); }
  void checkAlive() override { Add("checkAlive"); }
  void Add(const std::string& call) { calls.push_back(call); }
  std::vector<std::string> calls;  // notify thread only until it is joined
};

// The roles are swapped here: the listener exists first, so its port can be passed to the peer on
// the command line.
TEST(SchemaPythonPeer, PythonPodCallsTheNotifyProcessor) {
  LoopbackListener listener;
  PythonPeer peer({"call", "dpxnotify", std::to_string(listener.port())});
  auto socket = listener.Accept(kStartup, kIo);
  auto protocol = std::make_shared<TBinaryProtocol>(std::make_shared<TBufferedTransport>(socket));
  auto handler = std::make_shared<PodNotifications>();
  DPX::DPXNotifyProcessor processor(handler);
  std::string loopEnd = "running";
  // Serving needs its own thread because this one waits for the peer, which in turn waits for the
  // processor.
  std::thread serving([&] { loopEnd = ProcessUntilClosed(processor, protocol); });
  EXPECT_EQ(peer.Wait(kStartup), 0);
  // Once the peer has exited its end of the connection is closed, so the loop stops and the join
  // returns.
  serving.join();
  EXPECT_EQ(loopEnd, "");
  const std::vector<std::string> expected{
      "ping",
      "KeypadClick 1",
      "ServiceChanged 7 1",
      "ShareStart 5 ShareInfo(codec=h264, width=1920, height=1080, touchport=6000)",
      "UpdateStatus DeviceStatus(SharingId=5, stShareInfo=ShareInfo(codec=c, width=0, height=0, touchport=0))",
      "checkAlive",
      "ShareStop 5",
      "checkAlive"};
  EXPECT_EQ(handler->calls, expected);
}

struct RoomLogin : LOGIN::LoginNull {
  void clientInfo(LOGIN::HostInfo& host, const std::string& token, const LOGIN::LoginInfo& info) override {
    // Joins outer and nested fields into one string, so a single returned value shows that both
    // levels of the argument were read.
    host.version = info.version + "|" + info.username + "|" + info.client_version.sn + "|" +
                   std::to_string(info.client_version.major_version);
    host.token = token;
    // Masking applies to printing only; the value itself is written to the wire.
    host.wifiPassword = "secret";
    host.dpxnetstate = -7;
    host.services.resize(2);
    host.services[0].port = 64302;
    host.services[1].port = 64304;
    host.stCapability.coopshare = true;
    host.stCapability.style = "s1";
  }
  int32_t ping(const std::string& id) override { return static_cast<int32_t>(id.size()); }
  void checkversion(std::string&, const LOGIN::LoginInfo&, const bool) override {
    // Not an exception of the Thrift interface, so the generated processor answers with a
    // TApplicationException and keeps serving.
    throw std::runtime_error("no version check here");
  }
  void reportNetState(const LOGIN::ClientNetState& state) override { lastPingCount = state.pingCount; }
  // Depends on an earlier reportNetState with a ping count of 3, which shows that one handler
  // object serves successive calls.
  bool isHiddenWifi() override { return lastPingCount == 3; }
  void getbootinfo(LOGIN::ClientBootInfo& boot, const LOGIN::ClientLoadingInfo& info) override {
    boot.id = info.platform;
    // Carries the platform's number into another enumeration, where it need not name a member.
    boot.source = static_cast<LOGIN::ClientBootingSource::type>(info.platform);
  }
  int32_t lastPingCount = 0;
};

// The replies are judged by the peer, whose exit status is the result seen here.
TEST(SchemaPythonPeer, PythonClientCallsTheLoginProcessor) {
  LoopbackListener listener;
  PythonPeer peer({"call", "login", std::to_string(listener.port())});
  auto socket = listener.Accept(kStartup, kIo);
  auto protocol = std::make_shared<TBinaryProtocol>(std::make_shared<TBufferedTransport>(socket));
  LOGIN::LoginProcessor processor(std::make_shared<RoomLogin>());
  std::string loopEnd = "running";
  std::thread serving([&] { loopEnd = ProcessUntilClosed(processor, protocol); });
  EXPECT_EQ(peer.Wait(kStartup), 0);
  serving.join();
  EXPECT_EQ(loopEnd, "");
}

}  // namespace
