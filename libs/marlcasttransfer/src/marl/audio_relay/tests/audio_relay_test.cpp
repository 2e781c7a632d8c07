// The audio relay module: its record texts, and the module over the library's
// real cast-transfer module with msglink peers on 127.0.0.1, driven through
// its client API.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "marl/audio_relay/audio_relay_records.h"
#include "beamora/testing/client_api/api_table.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/test_pki.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "library_module.h"
#include "marl/audio_relay/audio_relay_sync_api.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "msglink/server.h"

namespace marl::audio_relay {
namespace {

using beamora::testing::LogCapture;
using beamora::testing::StaysFalse;
using beamora::testing::WaitUntil;
using marl::base::threading::Fiber;
using marl::base::threading::SignalConnection;
using marl::cast_transfer::CastTransfer;
using marl::cast_transfer::NetInfo;
using marl::cast_transfer::UcpMessageInfo;
using namespace std::chrono_literals;

// Compares the whole text, so a change in member order, spacing or omission shows. The order comes
// from nlohmann::json, which keeps object keys sorted by default.
TEST(AudioRelayRecords, WrittenCompactSortedWithConditionalMembers) {
  AudioRelayInfo info;
  info.uuid = "r1";
  info.ip = "10.0.0.2";
  info.input.channel = "dev=2";
  // Given a value other than its default so that its absence from the text proves it is left out
  // on purpose.
  info.input.netfield = 7;
  info.output.channel = "socket=\"10.0.0.9:5004\"";
  info.output.protocol = "rtp";
  info.output.enc_key = "k";
  // Zero must appear in the output, while the input's untouched -1 leaves "ptype" out.
  info.output.ptype = 0;
  info.output.device = "d";
  EXPECT_EQ(ToJsonText(info),
            R"({"input":{"ab":16,"ac":1,"ar":32000,"bl":0,"channel":"dev=2","ptime":10},"ip":"10.0.0.2",)"
            R"("output":{"ab":16,"ac":1,"ar":32000,"bl":0,"channel":"socket=\"10.0.0.9:5004\"","device":"d",)"
            R"("enc_key":"k","protocol":"rtp","ptime":10,"ptype":0},"uuid":"r1"})");
  info = {};
  // The literal is split because "\xffb" would be read as one longer hex escape.
  info.uuid = std::string("a\xff") + "b";  // not UTF-8: the bad byte is left out
  EXPECT_NE(ToJsonText(info).find(R"("uuid":"ab")"), std::string::npos);
}

// Runs each body through the same ParseBody and FromJson path as a received start, and checks both
// the values and the warnings.
TEST(AudioRelayRecords, ReadingKeepsDefaultsOfMissingAndMistypedMembers) {
  struct Row {
    const char* body;
    int ar;
    int ptype;
    const char* channel;
    const char* warning;  // the key the framework reader names, or null
  };
  // A number given as text is refused with a warning, and so is 4294967296, which is 2^32 and does
  // not fit an int. 48000.9 is cut to 48000 and true becomes 1 without one. Null is silent, so the
  // third row warns about channel alone, and an array in place of the endpoint is skipped whole.
  const Row rows[] = {
      {R"({"input":{"ar":"48000"}})", 32000, -1, "", "key:[ar]"},
      {R"({"input":{"ar":48000.9,"ptype":true,"channel":"dev=3"}})", 48000, 1, "dev=3", nullptr},
      {R"({"input":{"ar":null,"channel":5}})", 32000, -1, "", "key:[channel]"},
      {R"({"input":[1,2]})", 32000, -1, "", nullptr},
      {R"({"input":{"ar":4294967296}})", 32000, -1, "", "key:[ar]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    // Made anew for each row, so the counts below belong to that row.
    LogCapture log;
    AudioRelayInfo info;
    FromJson(ParseBody(row.body), info);
    EXPECT_EQ(info.input.ar, row.ar);
    EXPECT_EQ(info.input.ptype, row.ptype);
    EXPECT_EQ(info.input.channel, row.channel);
    // No row names ptime, so it shows that reading one member leaves the others at their defaults.
    EXPECT_EQ(info.input.ptime, 10);
    if (row.warning) {
      EXPECT_EQ(log.Count({"GetJsonValue raise exception", row.warning}), 1);
    } else {
      EXPECT_FALSE(log.Contains("raise exception"));
    }
  }
  // The 3 in the body must not arrive: the field is neither written nor read.
  AudioRelayInfo netfield;
  FromJson(ParseBody(R"({"input":{"netfield":3}})"), netfield);
  EXPECT_EQ(netfield.input.netfield, 0);
  EXPECT_FALSE(ParseBody("{not json").is_object());
}

// Fixes the texts to the last space, including the quoted code of the version answer and the blank
// after the brace in a result.
TEST(AudioRelayRecords, MessageTexts) {
  EXPECT_EQ(VersionBody(), R"({"code": "0","version": "0.0.0.1"})");
  EXPECT_EQ(ResultBody(-1, "u"), R"({ "code": -1,"uuid": "u"})");
  EXPECT_EQ(StopBody("u"), R"({"uuid": "u"})");
}

// One recorded UCP event. The name is "open", "server" or "client"; from holds a channel id, or
// the client handle for "server". An open event has no message, so its handle is stored as decimal
// text in message.data, where OpenOn reads it.
struct Heard {
  std::string name;
  long long from = 0;
  UcpMessageInfo message;
};

// Callbacks arrive on another thread than the test's, so each access locks. Starts and Stops lock
// by themselves and suit WaitUntil; code that reads the vectors directly has to hold the mutex,
// and must not call those two while it does, since the mutex is not recursive.
class RecordingObserver : public AudioRelayObserver {
 public:
  void onRequestStart(const AudioRelayInfo& info) override {
    std::lock_guard lock(mutex);
    starts.push_back(info);
  }
  void onRequestStop(const std::string& uuid) override {
    std::lock_guard lock(mutex);
    stops.push_back(uuid);
  }
  std::size_t Starts() {
    std::lock_guard lock(mutex);
    return starts.size();
  }
  std::size_t Stops() {
    std::lock_guard lock(mutex);
    return stops.size();
  }
  std::mutex mutex;
  std::vector<AudioRelayInfo> starts;
  std::vector<std::string> stops;
};

NetInfo Loopback(int port) {
  NetInfo info;
  info.enableSsl = false;  // plain: loopback test peers
  info.ip = "127.0.0.1";
  info.port = port;
  info.authType = 0;  // a client opens without the room's authentication
  return info;
}

// The relay over the library's cast-transfer module, both filed with the
// module manager; the UCP events of the cast-transfer module are recorded.
class AudioRelayModuleTest : public ::testing::Test {
 protected:
  // The order matters: the cast-transfer module is started and filed before the relay is made, so
  // the relay's constructor can already find it. The manager is cleared first to drop modules left
  // by an earlier test.
  void SetUp() override {
    auto* modules = base::module::ModuleManager::GetInstance();
    modules->Clear();
    m_transfer = cast_transfer::test::MakeLibraryModule<CastTransfer>();
    ASSERT_TRUE(m_transfer);
    m_transfer->OnStart();
    modules->Add(typeid(CastTransfer), m_transfer);
    m_relay = cast_transfer::test::MakeLibraryModule<AudioRelay>();
    ASSERT_TRUE(m_relay);
    modules->Add(typeid(AudioRelay), m_relay);
    // Waits for the relay's signal connections, so no test can open a client before the relay
    // listens.
    Fiber::Sync([this] { m_relay->OnStart(); }, Fiber::GetLogicExecutor(), "test.start");
    auto& ucp = m_transfer->GetUcpEventSignals();
    // The recorder runs on a different executor than the relay's handlers. Seeing an event
    // recorded therefore does not prove that the relay has handled it; tests that depend on this
    // call OnLogic as well.
    auto executor = Fiber::GetCallbackExecutor();
    m_connections.push_back(ucp.onOpen.Connect(
        [this](int id, long long handle) { Add({"open", id, {std::to_string(handle), {}, {}}}); }, executor,
        "test.onOpen"));
    m_connections.push_back(ucp.onRecvData.Connect(
        [this](long long handle, const UcpMessageInfo& m) { Add({"server", handle, m}); }, executor,
        "test.onRecvData"));
    m_connections.push_back(ucp.onRecvDataFromServer.Connect(
        [this](int id, const UcpMessageInfo& m) { Add({"client", id, m}); }, executor, "test.fromServer"));
    m_observer = std::make_shared<RecordingObserver>();
    AddAudioRelayObserver(m_observer);
  }

  // Runs after a failed SetUp too, hence the null checks. The observer goes first, then the
  // endpoints, then the relay and last the module it refers to.
  void TearDown() override {
    RemoveAudioRelayObserver(m_observer);
    // These handlers capture this, so they are cut off before the fixture's members are destroyed.
    for (auto& connection : m_connections) connection.Disconnect();
    for (int id : m_clients) m_transfer->StopUcpClient(id);
    for (int id : m_servers) m_transfer->StopUcpServer(id);
    if (m_relay) Fiber::Sync([this] { m_relay->OnStop(); }, Fiber::GetLogicExecutor(), "test.stop");
    base::module::ModuleManager::GetInstance()->Clear();
    if (m_transfer) m_transfer->OnStop();
  }

  void Add(Heard heard) {
    std::lock_guard lock(m_mutex);
    m_heard.push_back(std::move(heard));
  }
  // Waits for an event with this name and exact path and returns the latest match, since the loop
  // does not stop at the first. Empty when the wait runs out.
  std::optional<Heard> WaitHeard(const std::string& name, const std::string& url) {
    std::optional<Heard> found;
    WaitUntil([&] {
      std::lock_guard lock(m_mutex);
      for (const auto& heard : m_heard) {
        if (heard.name == name && heard.message.url == url) found = heard;
      }
      return found.has_value();
    });
    return found;
  }
  int CountHeard(const std::string& name, const std::string& url) {
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (const auto& heard : m_heard) count += heard.name == name && heard.message.url == url;
    return count;
  }
  // The handle a server (any but `clientId` when `serverId` is 0) gave the
  // client `clientId` once both ends opened; 0 when they did not.
  long long OpenOn(int clientId, int serverId = 0) {
    long long handle = 0;
    WaitUntil([&] {
      std::lock_guard lock(m_mutex);
      bool client = false;
      for (const auto& heard : m_heard) {
        if (heard.name != "open") continue;
        // One connection raises two open events: the client's carries its own channel id, the
        // server's carries the server's id. The handle wanted is the one from the server's side.
        if (heard.from == clientId) {
          client = true;
        } else if (serverId == 0 || heard.from == serverId) {
          handle = std::stoll(heard.message.data);
        }
      }
      // Waiting for both ends keeps a test from sending while one side is still opening.
      return handle != 0 && client;
    });
    return handle;
  }
  int Client(int port, bool tls = false) {
    NetInfo info = Loopback(port);
    info.enableSsl = tls;
    const int id = m_transfer->StartUcpClient(info);
    // Failed starts give no positive id and are not kept, so TearDown stops just the clients that
    // exist.
    if (id > 0) m_clients.push_back(id);
    return id;
  }
  // Runs `job` on the logic executor, where the relay's handlers run, once
  // everything queued there before has run.
  void OnLogic(const std::function<void()>& job) { Fiber::Sync(job, Fiber::GetLogicExecutor(), "test.logic"); }

  std::shared_ptr<CastTransfer> m_transfer;
  std::shared_ptr<AudioRelay> m_relay;
  std::shared_ptr<RecordingObserver> m_observer;
  std::vector<SignalConnection> m_connections;
  std::vector<int> m_clients;
  std::vector<int> m_servers;
  std::mutex m_mutex;
  std::vector<Heard> m_heard;
};

// Follows the count through 1, 2, 1 and 0 and checks at each stage which port is reported and
// whether the peer is kept.
TEST_F(AudioRelayModuleTest, ServerLivesWhileCountedAndReportsThePortItListensOn) {
  const auto none = GetServiceInfo();
  ASSERT_EQ(none.code, base::result::kSuccess);
  ASSERT_EQ(none.value.size(), 1u);
  EXPECT_EQ(none.value[0].serviceName, "audio.relay.port");
  EXPECT_EQ(none.value[0].servicePort, 0);

  const int a = beamora::testing::FreeTcpPort();
  const int b = beamora::testing::FreeTcpPort();
  const auto first = CreateUcpServer(Loopback(a));
  EXPECT_EQ(first.code, base::result::kSuccess);
  EXPECT_EQ(first.message, "");
  EXPECT_TRUE(first.value);
  EXPECT_TRUE(CreateUcpServer(Loopback(b)).value);  // counted, no second server
  EXPECT_LT(m_transfer->StartUcpClient(Loopback(b)), 0);  // nothing listens on b
  EXPECT_EQ(GetServiceInfo().value.at(0).servicePort, a);  // so a peer is told a

  const int client = Client(a);
  ASSERT_GT(client, 0);
  ASSERT_NE(OpenOn(client), 0);
  AudioRelayInfo info;
  info.uuid = "r1";
  // True needs at least one peer, so this also shows that the client of the relay's own server was
  // taken in without being named.
  EXPECT_TRUE(Start(info).value);  // the relay's open job ran before this call's
  // The peer's receipt is checked too, because a true result covers the sending side alone.
  ASSERT_TRUE(WaitHeard("client", kStartPath));

  EXPECT_EQ(ReleaseUcpServer().code, base::result::kSuccess);
  EXPECT_TRUE(Start(info).value);  // count 1: still running, peer kept
  EXPECT_EQ(GetServiceInfo().value.at(0).servicePort, a);
  EXPECT_EQ(ReleaseUcpServer().code, base::result::kSuccess);
  EXPECT_EQ(GetServiceInfo().value.at(0).servicePort, 0);  // stopped: nothing to reach
  LogCapture log;
  EXPECT_FALSE(Start(info).value);  // stopped: peers forgotten
  EXPECT_TRUE(log.Contains("Start failed due to no connected clients"));
  EXPECT_EQ(ReleaseUcpServer().code, base::result::kSuccess);  // nothing left to release
  EXPECT_FALSE(Stop("r1").value);
  // Taken port: not counted, the next call tries again.
  const int busy = m_transfer->StartUcpServer(Loopback(a));
  ASSERT_GT(busy, 0);
  m_servers.push_back(busy);
  // The failed start leaves the count at 0 and no channel id, which is why the create on b starts
  // a server and a single release ends it.
  EXPECT_FALSE(CreateUcpServer(Loopback(a)).value);
  EXPECT_TRUE(CreateUcpServer(Loopback(b)).value);
  EXPECT_EQ(ReleaseUcpServer().code, base::result::kSuccess);
}

// Goes through each path a peer can request and compares the answer, what the observer was told
// and what was logged, then sends the relay's own requests to the same peer.
TEST_F(AudioRelayModuleTest, PeersOfItsServerAreAnsweredAndTheirRequestsReported) {
  const int port = beamora::testing::FreeTcpPort();
  ASSERT_TRUE(CreateUcpServer(Loopback(port)).value);
  const int client = Client(port);
  ASSERT_GT(client, 0);
  ASSERT_NE(OpenOn(client), 0);

  // The mixed case shows that paths are matched without regard to case, and the body that the
  // version request does not read it.
  auto version = m_transfer->SyncSendClientUcpData(client, "/AudioRelay/V1/Version", "ignored", 3000);
  EXPECT_TRUE(version.result);  // UCP code 200
  EXPECT_EQ(version.data, R"({"code": "0","version": "0.0.0.1"})");

  LogCapture log;
  // Broken JSON is still a start request: it is answered with code 0 and an empty uuid and reaches
  // the observer with default values.
  auto junk = m_transfer->SyncSendClientUcpData(client, kStartPath, "{oops", 3000);
  EXPECT_TRUE(junk.result);
  EXPECT_EQ(junk.data, R"({ "code": 0,"uuid": ""})");
  // Mixes good and bad members: "ar" as text is refused and stays 32000, while the members around
  // it are read. The key is there to be searched for in the log.
  const std::string body =
      R"({"uuid":"u7","input":{"channel":"dev=2","ar":"48000","enc_key":"s3cr3t-key"},"output":{"ac":2}})";
  auto start = m_transfer->SyncSendClientUcpData(client, kStartPath, body, 3000);
  EXPECT_EQ(start.data, R"({ "code": 0,"uuid": "u7"})");
  // Two starts, as the broken one counts. The observer is called asynchronously, so the answer may
  // arrive before the report.
  ASSERT_TRUE(WaitUntil([&] { return m_observer->Starts() == 2; }));
  {
    std::lock_guard lock(m_observer->mutex);
    const auto& defaults = m_observer->starts[0];
    EXPECT_EQ(defaults.uuid, "");
    EXPECT_EQ(defaults.input.ar, 32000);
    EXPECT_EQ(defaults.input.ab, 16);
    EXPECT_EQ(defaults.output.ptype, -1);
    EXPECT_EQ(defaults.output.ptime, 10);
    const auto& read = m_observer->starts[1];
    EXPECT_EQ(read.uuid, "u7");
    EXPECT_EQ(read.input.channel, "dev=2");
    EXPECT_EQ(read.input.ar, 32000);
    EXPECT_EQ(read.input.enc_key, "s3cr3t-key");
    EXPECT_EQ(read.output.ac, 2);
  }
  // One warning from two start requests: the broken body never reaches the member readers.
  EXPECT_EQ(log.Count({"GetJsonValue raise exception", "key:[ar]"}), 1);
  EXPECT_TRUE(log.WaitFor("recv url:/audiorelay/v1/start uuid:u7 onRequestStart"));  // logged after the answer
  // Checked after the last line of the request has been logged; earlier, the log might not yet
  // hold a leak.
  EXPECT_FALSE(log.Contains("s3cr3t"));

  // In reported, nullopt means that no stop is raised at all, while "" means one is raised with an
  // empty uuid.
  struct StopRow {
    const char* body;
    const char* answer;
    std::optional<std::string> reported;
  };
  const StopRow stops[] = {
      {R"({"uuid":"r1"})", R"({ "code": 0,"uuid": "r1"})", "r1"},
      {"{}", R"({ "code": -1,"uuid": ""})", ""},
      {"[1]", R"({ "code": -1,"uuid": ""})", std::nullopt},
      {R"({"uuid":5})", R"({ "code": -1,"uuid": ""})", ""},
  };
  std::vector<std::string> expected;
  // Each request waits for its answer before the next is sent, so the expected order is the order
  // of the rows.
  for (const auto& row : stops) {
    SCOPED_TRACE(row.body);
    auto answer = m_transfer->SyncSendClientUcpData(client, kStopPath, row.body, 3000);
    EXPECT_TRUE(answer.result);
    EXPECT_EQ(answer.data, row.answer);
    if (row.reported) expected.push_back(*row.reported);
  }
  ASSERT_TRUE(WaitUntil([&] { return m_observer->Stops() == expected.size(); }));
  // Lets handlers still queued finish before the lists are compared.
  OnLogic([] {});
  {
    std::lock_guard lock(m_observer->mutex);
    EXPECT_EQ(m_observer->stops, expected);
  }
  // Other paths get no answer.
  EXPECT_FALSE(m_transfer->SyncSendClientUcpData(client, "/audiorelay/v1/other", "", 300).result);

  // The relay's own requests reach the peer.
  AudioRelayInfo info;
  info.uuid = "r9";
  info.input.channel = "dev=3";
  info.input.netfield = 4;
  EXPECT_TRUE(Start(info).value);
  EXPECT_TRUE(Stop("r9").value);
  auto started = WaitHeard("client", kStartPath);
  ASSERT_TRUE(started);
  // For a client event from is the channel id, so the request arrived on this client.
  EXPECT_EQ(started->from, client);
  EXPECT_EQ(started->message.data, ToJsonText(info));
  EXPECT_EQ(started->message.data.find("netfield"), std::string::npos);
  auto stopped = WaitHeard("client", kStopPath);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->message.data, R"({"uuid": "r9"})");
  EXPECT_EQ(ReleaseUcpServer().code, base::result::kSuccess);
}

// A connected server is not a peer by itself. The test sends before and after SetUcpClientHandle
// and compares what the relay does with the same connection.
TEST_F(AudioRelayModuleTest, PeersOfOtherServersCountOnlyWhenNamed) {
  const int own = beamora::testing::FreeTcpPort();
  ASSERT_TRUE(CreateUcpServer(Loopback(own)).value);
  // A room's server, reached by a UCP client channel of the computer.
  const int roomPort = beamora::testing::FreeTcpPort();
  const int room = m_transfer->StartUcpServer(Loopback(roomPort));
  ASSERT_GT(room, 0);
  m_servers.push_back(room);
  const int client = Client(roomPort);
  ASSERT_GT(client, 0);
  // The server id is given because two servers run here and the handle has to be the room's.
  const long long roomHandle = OpenOn(client, room);
  ASSERT_NE(roomHandle, 0);

  // Not named yet: the room's request is dropped, the relay has no peer.
  ASSERT_TRUE(m_transfer->SendUcpData(roomHandle, kStartPath, R"({"uuid":"early"})"));
  ASSERT_TRUE(WaitHeard("client", kStartPath));
  // The recorder has seen the start, but the relay's handler runs elsewhere; this makes sure it
  // has dropped the message while the channel was still unnamed.
  OnLogic([] {});
  EXPECT_FALSE(Start(AudioRelayInfo{}).value);
  // Succeeds as a call but adds no peer, as the failing Start after it shows.
  EXPECT_EQ(SetUcpClientHandle(0).code, base::result::kSuccess);
  EXPECT_FALSE(Start(AudioRelayInfo{}).value);

  // Named by its channel id: requests go out on the client channel and the
  // room's requests are answered on it as one-way messages.
  EXPECT_EQ(SetUcpClientHandle(client).code, base::result::kSuccess);
  AudioRelayInfo info;
  info.uuid = "to-room";
  EXPECT_TRUE(Start(info).value);
  // The room is a server of the same cast-transfer module, so what reaches it is recorded under
  // "server".
  auto atRoom = WaitHeard("server", kStartPath);
  ASSERT_TRUE(atRoom);
  EXPECT_EQ(atRoom->from, roomHandle);
  EXPECT_EQ(atRoom->message.data, ToJsonText(info));
  ASSERT_TRUE(m_transfer->SendUcpData(roomHandle, kVersionPath, ""));
  // The answer arrives at the room as an ordinary message with the request's path, so it is
  // awaited like a request.
  auto answered = WaitHeard("server", kVersionPath);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->message.data, VersionBody());
  ASSERT_TRUE(m_transfer->SendUcpData(roomHandle, kStopPath, R"({"uuid":"from-room"})"));
  auto stopAnswer = WaitHeard("server", kStopPath);
  ASSERT_TRUE(stopAnswer);
  EXPECT_EQ(stopAnswer->message.data, R"({ "code": 0,"uuid": "from-room"})");
  ASSERT_TRUE(WaitUntil([&] { return m_observer->Stops() == 1; }));
  // The start sent before naming must not be made up for later; the stop is the one request
  // reported.
  EXPECT_EQ(m_observer->Starts(), 0u);
  {
    std::lock_guard lock(m_observer->mutex);
    EXPECT_EQ(m_observer->stops[0], "from-room");
  }
  EXPECT_EQ(ReleaseUcpServer().code, base::result::kSuccess);
}

// A room that is a plain UCP server of its own sends its start and stop as
// requests over the computer's client channel: each gets the reply with its
// id, path and code 200, the relay's result in the body.
TEST_F(AudioRelayModuleTest, RequestsOfARoomServerGetTheirReplies) {
  std::mutex mutex;
  msglink::Handle roomSide = 0;
  msglink::ServerEvents events;
  // Captures the mutex and the handle by reference; both are declared before the server and so
  // outlive it.
  events.onOpen = [&](msglink::Handle handle) {
    std::lock_guard lock(mutex);
    roomSide = handle;
  };
  msglink::Server room(msglink::ServerOptions{}, events);
  // Port 0 lets the system choose a free port, which LocalPort then gives to the client.
  ASSERT_EQ(room.Listen("127.0.0.1", 0), msglink::ErrorCode::kOk);
  const int client = Client(room.LocalPort());
  ASSERT_GT(client, 0);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return roomSide != 0;
  }));
  // No relay server is created in this test: a named client channel is enough to take part.
  EXPECT_EQ(SetUcpClientHandle(client).code, base::result::kSuccess);
  // Copied once under the lock, so the calls below need not hold it while they wait for replies.
  const msglink::Handle handle = [&] {
    std::lock_guard lock(mutex);
    return roomSide;
  }();

  const auto version = room.Call(handle, kVersionPath, "", 3s);
  // The error tells whether a reply came at all, the status is the code in that reply.
  EXPECT_EQ(version.error, msglink::ErrorCode::kOk);
  EXPECT_EQ(version.status, 200);
  EXPECT_EQ(version.body, VersionBody());
  const auto start = room.Call(handle, kStartPath, R"({"uuid":"relay-1","input":{"channel":"dev=2"}})", 3s);
  EXPECT_EQ(start.error, msglink::ErrorCode::kOk);
  EXPECT_EQ(start.status, 200);
  EXPECT_EQ(start.body, R"({ "code": 0,"uuid": "relay-1"})");
  const auto stop = room.Call(handle, kStopPath, R"({"uuid":"relay-1"})", 3s);
  EXPECT_EQ(stop.error, msglink::ErrorCode::kOk);
  EXPECT_EQ(stop.status, 200);
  EXPECT_EQ(stop.body, R"({ "code": 0,"uuid": "relay-1"})");
  // The replies do not wait for the observer, so its reports are awaited separately.
  ASSERT_TRUE(WaitUntil([&] { return m_observer->Starts() == 1 && m_observer->Stops() == 1; }));
  {
    std::lock_guard lock(m_observer->mutex);
    EXPECT_EQ(m_observer->starts[0].uuid, "relay-1");
    EXPECT_EQ(m_observer->stops[0], "relay-1");
  }
  // The client is closed before its server, and its id removed so that TearDown does not stop it a
  // second time.
  m_transfer->StopUcpClient(client);
  m_clients.clear();
  room.Stop();
}

// The relay's server over TLS with the test PKI's identity; the peer
// verifies it against the test CA.
class AudioRelayTlsTest : public AudioRelayModuleTest {
 protected:
  void SetUp() override {
    using marl::base::profile::ProfileSet;
    ASSERT_TRUE(ProfileSet("global.ucp_client_trust_anchors", m_pki.CaCertificate()));
    ASSERT_TRUE(ProfileSet("global.room_device_management_tool_cert",
                           beamora::testing::TestPki::ReadFile(m_pki.Server().certificate)));
    ASSERT_TRUE(ProfileSet("global.room_device_management_tool_privatekey", m_pki.Server().privateKey));
    AudioRelayModuleTest::SetUp();  // the cast-transfer module reads the identity when made
  }
  void TearDown() override {
    // The modules go first, then the settings they were made with. The settings are process-wide
    // and would otherwise reach later tests.
    AudioRelayModuleTest::TearDown();
    for (const char* key : {"global.ucp_client_trust_anchors", "global.room_device_management_tool_cert",
                            "global.room_device_management_tool_privatekey"}) {
      marl::base::profile::ProfileDelete(key);
    }
  }
  // A member, so the certificates exist before SetUp and until after TearDown.
  beamora::testing::TestPki m_pki;
};

// Repeats version and start over an encrypted connection and follows one key in each direction.
TEST_F(AudioRelayTlsTest, PeersOverTlsAreAnsweredAndTheirKeysStayOutOfTheLog) {
  NetInfo server = Loopback(beamora::testing::FreeTcpPort());
  server.enableSsl = true;
  ASSERT_TRUE(CreateUcpServer(server).value);
  const int client = Client(server.port, /*tls=*/true);
  ASSERT_GT(client, 0);
  ASSERT_NE(OpenOn(client), 0);
  LogCapture log;
  const auto version = m_transfer->SyncSendClientUcpData(client, kVersionPath, "", 3000);
  EXPECT_TRUE(version.result);
  EXPECT_EQ(version.data, VersionBody());
  const auto start = m_transfer->SyncSendClientUcpData(
      client, kStartPath, R"({"uuid":"t1","output":{"channel":"dev=3","enc_key":"tls-s3cret"}})", 3000);
  EXPECT_EQ(start.data, R"({ "code": 0,"uuid": "t1"})");
  ASSERT_TRUE(WaitUntil([&] { return m_observer->Starts() == 1; }));
  {
    std::lock_guard lock(m_observer->mutex);
    // Redaction touches the logged text alone; the observer needs the key in full.
    EXPECT_EQ(m_observer->starts[0].output.enc_key, "tls-s3cret");
  }
  AudioRelayInfo info;
  info.uuid = "t2";
  info.input.enc_key = "mine-s3cret";
  EXPECT_TRUE(Start(info).value);
  const auto sent = WaitHeard("client", kStartPath);
  ASSERT_TRUE(sent);
  // The key of an outgoing request has to reach the peer unchanged as well, and ToJsonText
  // contains it.
  EXPECT_EQ(sent->message.data, ToJsonText(info));
  EXPECT_TRUE(log.WaitFor("recv url:/audiorelay/v1/start uuid:t1 onRequestStart"));
  EXPECT_FALSE(log.Contains("tls-s3cret"));
  EXPECT_EQ(ReleaseUcpServer().code, base::result::kSuccess);
}

// Separates three situations: a relay started without the cast-transfer module, a relay that is
// not filed with the manager, and a filed relay whose operations need the missing module.
TEST(AudioRelayWithoutCastTransfer, OperationsFailWithModuleNotInit) {
  auto* modules = base::module::ModuleManager::GetInstance();
  modules->Clear();
  auto relay = cast_transfer::test::MakeLibraryModule<AudioRelay>();
  ASSERT_TRUE(relay);
  LogCapture log;
  try {
    relay->OnStart();
    // Reached only if OnStart returns, which would otherwise let the test pass unnoticed.
    ADD_FAILURE() << "OnStart did not raise";
  } catch (const base::exception::MarlException& e) {
    EXPECT_EQ(e.Code(), base::result::kModuleNotInit);
    EXPECT_STREQ(e.what(), "m_castTransfer is null");
  }
  EXPECT_TRUE(log.Contains("m_castTransfer is null."));

  // Absent module: the framework's failure with the default value.
  const auto absent = GetServiceInfo();
  EXPECT_NE(absent.code, base::result::kSuccess);
  EXPECT_TRUE(absent.value.empty());
  EXPECT_EQ(CreateUcpServer(Loopback(1)).value, false);

  // From here on the calls find the relay, and failures carry its own code and message.
  modules->Add(typeid(AudioRelay), relay);
  const auto failed = CreateUcpServer(Loopback(1));
  EXPECT_EQ(failed.code, base::result::kModuleNotInit);
  EXPECT_EQ(failed.message, "m_castTransfer is null");
  EXPECT_FALSE(failed.value);
  EXPECT_EQ(Start(AudioRelayInfo{}).value, false);  // no peers: answered before the reference is needed
  // Naming a peer needs no other module. With 5 in the set, the next Start gets past the empty
  // check and fails when it comes to sending.
  EXPECT_EQ(SetUcpClientHandle(5).code, base::result::kSuccess);
  EXPECT_EQ(Start(AudioRelayInfo{}).code, base::result::kModuleNotInit);
  // The observer registration reaches the signals without the cast-transfer module.
  auto observer = std::make_shared<RecordingObserver>();
  AddAudioRelayObserver(observer);
  // Raised on the signals directly, since no peer can be connected here.
  relay->GetAudioRelaySignals().onRequestStop(std::string("x"));
  EXPECT_TRUE(WaitUntil([&] { return observer->Stops() == 1; }));
  RemoveAudioRelayObserver(observer);
  {
    std::weak_ptr<RecordingObserver> gone;
    {
      // Dies at the end of the block without being removed, so the signal still has a connection
      // whose observer is gone.
      auto shortLived = std::make_shared<RecordingObserver>();
      AddAudioRelayObserver(shortLived);
      gone = shortLived;
    }
    // Debug level is switched on for the line about the dropped observer and set back to info
    // afterwards.
    base::log::LogManager::SetLevel(base::log::Level::kDebug);
    LogCapture drop;
    relay->GetAudioRelaySignals().onRequestStart(AudioRelayInfo{});
    EXPECT_TRUE(drop.WaitFor("Async observer nullptr:[AudioRelayObserver.onRequestStart]"));
    base::log::LogManager::SetLevel(base::log::Level::kInfo);
  }
  modules->Clear();
}

// The exported surface of both relay modules' client API, as the checked-in
// list names it: eight operations and the observer pair of the API classes,
// the registration, eight synchronous and two observer functions.
TEST(AudioRelayApiExports, TheLibraryExportsExactlyTheListedFunctions) {
  std::ifstream listed(AUDIO_RELAY_EXPORTED_API);
  // Counts newline characters, so the last entry needs one too. The sum is 21: six relay and two
  // proxy operations make each 8, the observer pair makes each 2, and the registration adds 1.
  EXPECT_EQ(std::count(std::istreambuf_iterator<char>(listed), {}, '\n'), 8 + 2 + 1 + 8 + 2);
  client_api::test::ExpectExportsListed(MARLCASTTRANSFER_LIBRARY, AUDIO_RELAY_EXPORTED_API,
                                        {"marl::audio_relay::", "marl::audio_relay_proxy::"});
}

// The handlers on a recording cast-transfer module: which peers join, which
// stay, and where each send goes.
TEST(AudioRelayPeers, OpensReconnectsAndCloseDecideThePeersAndSendsFollowTheirKind) {
  auto* modules = base::module::ModuleManager::GetInstance();
  modules->Clear();
  auto fake = std::make_shared<beamora::testing::FakeCastTransfer>();
  // The relay's server gets channel id 3, the id that open events are compared with below.
  fake->startUcpServerResult = 3;
  modules->Add(typeid(CastTransfer), fake);
  auto relay = cast_transfer::test::MakeLibraryModule<AudioRelay>();
  ASSERT_TRUE(relay);
  const auto onLogic = [](const std::function<void()>& job) {
    Fiber::Sync(job, Fiber::GetLogicExecutor(), "test.logic");
  };
  onLogic([&] { relay->OnStart(); });
  onLogic([&] { EXPECT_TRUE(relay->CreateUcpServer(Loopback(4000))); });
  // Handles from 2^32 up are outside the int range and so are sent to through the server; 17 fits
  // and goes through a client channel.
  constexpr long long kOwn = 1LL << 32, kOther = (1LL << 32) + 1, kNamed = (1LL << 32) + 2;
  fake->ucpSignals.onOpen(3, kOwn);
  // Channel 8 is not the relay's 3, so kOther enters neither the peers nor the handles known for
  // reconnects.
  fake->ucpSignals.onOpen(8, kOther);  // another server's client
  fake->ucpSignals.onReconnect(kOther);  // never a peer by resuming
  // Runs after the events queued above, so the handles are added to a settled peer set.
  onLogic([&] {
    relay->SetUcpClientHandle(kNamed);
    relay->SetUcpClientHandle(17);  // a UCP client channel of the computer
  });
  fake->ucpSignals.onClose(kNamed);
  fake->ucpSignals.onReconnect(kNamed);  // named before: back again
  // The fake keeps all sends, so the list grows by three with each Stop and the sizes below are
  // running totals.
  const auto sentTo = [&] {
    std::vector<std::pair<std::string, long long>> out;
    for (const auto& send : fake->UcpSendsTo(kStopPath)) out.emplace_back(send.side, send.handle);
    return out;
  };
  onLogic([&] { EXPECT_TRUE(relay->Stop("u")); });
  // Peers are kept in a std::set and served in ascending order: 17, then 2^32, then 2^32 + 2.
  // kOther is missing.
  EXPECT_EQ(sentTo(), (std::vector<std::pair<std::string, long long>>{
                          {"client", 17}, {"server", kOwn}, {"server", kNamed}}));
  // A failed send is reported, every peer is still tried.
  fake->ucpSendResult = false;
  onLogic([&] { EXPECT_FALSE(relay->Stop("u")); });
  // Three from before plus three now: the first failure did not end the loop.
  EXPECT_EQ(sentTo().size(), 6u);
  fake->ucpSendResult = true;

  // After OnStop the module hears nothing; the peers stay.
  onLogic([&] { relay->OnStop(); });
  // Would remove kOwn if it were heard; the total of 9 shows that three peers are still served.
  fake->ucpSignals.onClose(kOwn);
  onLogic([] {});
  onLogic([&] { EXPECT_TRUE(relay->Stop("u")); });
  EXPECT_EQ(sentTo().size(), 9u);
  // The server's end forgets every peer, the known ones too.
  onLogic([&] { relay->OnStart(); });
  // The one create is released, the count falls to 0 and server 3 is stopped.
  onLogic([&] { relay->ReleaseUcpServer(); });
  EXPECT_EQ(fake->StoppedServers(), std::vector<int>{3});
  // The same reconnect brought kNamed back earlier; now the handle is no longer known, so Stop
  // finds no peer and returns false.
  fake->ucpSignals.onReconnect(kNamed);
  onLogic([&] { EXPECT_FALSE(relay->Stop("u")); });
  onLogic([&] { relay->OnStop(); });
  modules->Clear();
}

}  // namespace
}  // namespace marl::audio_relay
