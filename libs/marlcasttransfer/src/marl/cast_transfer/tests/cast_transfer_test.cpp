// The cast-transfer module over real msglink servers and clients on
// 127.0.0.1, created through the library's module registration.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <typeindex>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "beamora/testing/command.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/room_simulator.h"
#include "beamora/testing/test_pki.h"
#include "library_module.h"
#include "marl/base/module/component_module.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/platform/platform_system.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/promise.h"
#include "marl/entry2/entry2.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/cast_transfer/channel_id.h"

// Runs the cast-transfer module against real peers in one process: its own servers, a room
// simulator, a proxy that can cut links and listeners that never accept. The fixture builds the
// module, starts it and connects observers that copy its events into a mutex-guarded recorder.
// Tests then call the module from their own thread and wait on the recorder or the simulator for
// the outcome. Clients and servers are named by int ids, while the peers of a server are named by
// 64-bit handles taken from the onOpen event. Later tests add TLS, with certificates issued to
// devices on request.
extern "C" void GetComponentModules(marl::base::module::ComponentModules& out);

namespace marl::cast_transfer {
namespace {

using namespace std::chrono_literals;
using marl::base::threading::Fiber;
using marl::base::threading::SignalConnection;
using beamora::testing::RoomSimulator;
using beamora::testing::RoomSimulatorOptions;

// An upper bound rather than a delay: waits end as soon as their condition holds, so a passing run
// rarely spends it.
constexpr auto kWait = 5s;
// The three message paths tests share: the first two are events the room sends to a client, the
// last is the report a client sends to authenticate itself.
constexpr char kNotify[] = "/castproxy/v1/event/notify";
constexpr char kCertificateSet[] = "/devctl/certificate/tls-crt/set";
constexpr char kReport[] = "/castproxy/v1/auth/report";

// The profile store of this test program lives in a folder of its own; at
// the end the framework's executors are stopped and their threads joined, so
// that thread-local library state (OpenSSL's) is released before leak checks.
class ProfileFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/cast_transfer_test_XXXXXX";
    m_folder = ::mkdtemp(pattern);
    marl::base::profile::SetProfileFolder(m_folder);
  }
  void TearDown() override {
    // Goes before the folder is removed, so that no executor thread is left to use the profile
    // store while its files disappear.
    marl::entry2::Entry2::Destroy();
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }

 private:
  std::string m_folder;
};
// Runs during static initialisation, so the environment is registered before the tests run.
// GoogleTest takes ownership of the object; deleting it here as well would free it twice.
[[maybe_unused]] auto* const kProfileFolder = ::testing::AddGlobalTestEnvironment(new ProfileFolder);

struct Event {
  // What the numbers mean depends on the name. For onOpen, first is the channel id and second the
  // handle; for onAuthError, second is the ErrorType as an integer; for onClose and onRecvData,
  // first is the handle.
  std::string name;
  long long first = 0;
  long long second = 0;
  UcpMessageInfo info;
};

// Records the module's UCP events as they reach an observer executor.
class Recorder {
 public:
  // Called on the observers' executor while the test thread may be waiting, hence the lock. All
  // waiters are woken, since each has its own condition and has to look for itself.
  void Add(Event event) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
    m_cv.notify_all();
  }
  // The first event matching, waiting up to kWait for it.
  std::optional<Event> WaitFor(const std::function<bool(const Event&)>& match,
                               std::chrono::milliseconds timeout = kWait) {
    // Events are never removed, so one that arrived before the call is found at once, and a second
    // call with the same condition returns the same event again. The match function runs with the
    // mutex held and must not call back into the recorder. After a time-out the result is empty.
    std::unique_lock lock(m_mutex);
    std::optional<Event> found;
    m_cv.wait_for(lock, timeout, [&] {
      for (const auto& event : m_events) {
        if (match(event)) {
          found = event;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // The common case of the wait above: an event of this name whose first number is the given id or
  // handle. As ids are not reused, an id from a new client cannot match events of an earlier one.
  std::optional<Event> WaitFor(const std::string& name, long long first,
                               std::chrono::milliseconds timeout = kWait) {
    return WaitFor([&](const Event& e) { return e.name == name && e.first == first; }, timeout);
  }
  // Waits until `name` with `first` was recorded `count` times.
  bool WaitForCount(const std::string& name, long long first, int count) {
    // Needed for repeated events: after a reconnect, plain WaitFor would be satisfied by the first
    // onOpen, whereas a count of 2 waits for the second. The count starts from the beginning of
    // the test, not from the call.
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, kWait, [&] {
      int seen = 0;
      for (const auto& event : m_events) seen += event.name == name && event.first == first ? 1 : 0;
      return seen >= count;
    });
  }
  // Takes a snapshot without waiting, so a result of 0 speaks only for events recorded up to this
  // moment. Tests therefore call it after waiting for some other event.
  int Count(const std::string& name) {
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (const auto& event : m_events) count += event.name == name ? 1 : 0;
    return count;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Event> m_events;
};

std::shared_ptr<CastTransfer> CreateModule() { return test::MakeLibraryModule<CastTransfer>(); }

// A port on 127.0.0.1 that nothing listens on right now.
int FreePort() {
  // The address is bound with port 0, which makes the kernel pick an unused port; getsockname then
  // tells which one. The socket is closed before returning, so the number is not reserved and
  // should be used promptly.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The authType decides how a client gets to open: with 0 it opens without a report, with 1 it
// reports as a PC client and with 2 as a device.
NetInfo Endpoint(int port, int authType = 0) {
  NetInfo info;
  info.enableSsl = false;  // plain on purpose: loopback test peers
  info.ip = "127.0.0.1";
  info.port = port;
  info.authType = authType;
  return info;
}

// Each test gets a fresh module and an empty recorder. Derived fixtures that change the profile
// have to do so before calling this SetUp, because the module takes its settings over while it is
// built and started.
class CastTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_module = CreateModule();
    ASSERT_TRUE(m_module);
    m_module->OnStart();
    // Observers run on the callback executor and not on the test thread, so a test can block in a
    // wait while events continue to arrive.
    auto executor = Fiber::GetCallbackExecutor();
    auto& ucp = m_module->GetUcpEventSignals();
    auto record = [this](Event event) { m_events.Add(std::move(event)); };
    // The observers are connected before any client or server exists, so no early event can be
    // missed. The connections are kept because TearDown has to end them.
    m_connections.push_back(ucp.onOpen.Connect(
        [record](int id, long long handle) { record({"onOpen", id, handle, {}}); }, executor, "test.onOpen"));
    m_connections.push_back(ucp.onClose.Connect(
        [record](long long handle) { record({"onClose", handle, 0, {}}); }, executor, "test.onClose"));
    m_connections.push_back(ucp.onRecvData.Connect(
        [record](long long handle, const UcpMessageInfo& info) { record({"onRecvData", handle, 0, info}); },
        executor, "test.onRecvData"));
    m_connections.push_back(ucp.onRecvDataFromServer.Connect(
        [record](int id, const UcpMessageInfo& info) { record({"onRecvDataFromServer", id, 0, info}); }, executor,
        "test.onRecvDataFromServer"));
    m_connections.push_back(ucp.onWaitingHostCheck.Connect(
        [record](int id) { record({"onWaitingHostCheck", id, 0, {}}); }, executor, "test.onWaitingHostCheck"));
    m_connections.push_back(ucp.onAuthError.Connect(
        [record](int id, ErrorType type) { record({"onAuthError", id, static_cast<int>(type), {}}); }, executor,
        "test.onAuthError"));
    m_connections.push_back(ucp.onClientClose.Connect(
        [record](int id) { record({"onClientClose", id, 0, {}}); }, executor, "test.onClientClose"));
    m_connections.push_back(ucp.onClientReconnect.Connect(
        [record](int id) { record({"onClientReconnect", id, 0, {}}); }, executor, "test.onClientReconnect"));
  }

  void TearDown() override {
    // Disconnecting comes first, as the observers write into this fixture's recorder and should
    // not be called for events that stopping the module raises.
    for (auto& connection : m_connections) connection.Disconnect();
    // GoogleTest calls TearDown even when an ASSERT in SetUp failed, in which case there may be no
    // module to stop.
    if (m_module) m_module->OnStop();
    m_module.reset();
  }

  // A module client, authenticated (authType 0: opened).
  int ConnectClient(const NetInfo& info) {
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a
    // failure the id is still returned, possibly -1, and the test goes on.
    const int id = m_module->StartUcpClient(info);
    EXPECT_GT(id, 0);
    EXPECT_TRUE(m_events.WaitFor("onOpen", id));
    return id;
  }

  // A server of the module and a client of it, both open: the server's
  // handle of that client.
  struct Pair {
    // server and client are channel ids; handle is the server's name for this client and is what
    // SendUcpData, UcpReply and GetClientNetInfo take.
    int port = 0, server = 0, client = 0;
    long long handle = 0;
  };
  // The server is started first, since a client that finds nobody listening is refused with -1.
  // Both sides raise onOpen, each under its own id, and the server's event carries the handle.
  // Failures are only recorded here, so callers check HasFailure() before using the pair.
  Pair OpenPair() {
    Pair pair;
    pair.port = FreePort();
    pair.server = m_module->StartUcpServer(Endpoint(pair.port));
    EXPECT_GT(pair.server, 0);
    pair.client = m_module->StartUcpClient(Endpoint(pair.port));
    EXPECT_GT(pair.client, 0);
    auto serverOpen = m_events.WaitFor("onOpen", pair.server);
    auto clientOpen = m_events.WaitFor("onOpen", pair.client);
    EXPECT_TRUE(serverOpen && clientOpen);
    if (serverOpen) pair.handle = serverOpen->second;
    return pair;
  }

  std::shared_ptr<CastTransfer> m_module;
  Recorder m_events;
  std::vector<SignalConnection> m_connections;
};

// The virtual slot of a member function pointer (Itanium C++ ABI: a virtual
// member is stored as 1 + its byte offset in the vtable).
template <typename F>
std::ptrdiff_t Slot(F member) {
  // A member pointer under this ABI is two words, the function part and an adjustment of this; the
  // assertion stops the build where that layout does not hold.
  static_assert(sizeof(F) == 2 * sizeof(std::uintptr_t));
  std::uintptr_t raw[2];
  std::memcpy(raw, &member, sizeof(raw));
  // With 8-byte pointers, slot 12 lies at byte offset 96 and is stored as 97, so (97 - 1) / 8
  // gives 12 again.
  return static_cast<std::ptrdiff_t>((raw[0] - 1) / sizeof(void*));
}

// Callers built separately reach these methods by their position in the vtable, so inserting,
// removing or reordering a virtual method breaks them without a compile error. The checked methods
// are spread over the interface, so a shift anywhere before one of them shows up.
TEST(CastTransferInterface, SlotsFollowTheSharedLayout) {
  EXPECT_EQ(Slot(&CastTransfer::OnStart), 2);
  EXPECT_EQ(Slot(&CastTransfer::OnStop), 5);
  EXPECT_EQ(Slot(&CastTransfer::GetUcpEventSignals), 6);
  EXPECT_EQ(Slot(&CastTransfer::GetGadgetSignals), 9);
  EXPECT_EQ(Slot(&CastTransfer::VnetInit), 10);
  EXPECT_EQ(Slot(&CastTransfer::StartUcpServer), 12);
  EXPECT_EQ(Slot(&CastTransfer::UcpReply), 19);
  EXPECT_EQ(Slot(&CastTransfer::ParseCode), 20);
  EXPECT_EQ(Slot(&CastTransfer::SendMDNS2), 23);
  EXPECT_EQ(Slot(&CastTransfer::GetClientNetInfo), 27);
  EXPECT_EQ(Slot(&CastTransfer::CreateChannel), 28);
  EXPECT_EQ(Slot(&CastTransfer::DetectNetworkReachable), 33);
  EXPECT_EQ(Slot(&CastTransfer::GadgetInit), 39);
  EXPECT_EQ(Slot(&CastTransfer::GetLocalNetworkInfo), 46);
  EXPECT_EQ(Slot(&CastTransfer::UcpConnect), 47);
  EXPECT_EQ(Slot(&CastTransfer::GetUcpClientConnectStatus), 50);
  EXPECT_EQ(Slot(&CastTransfer::GadgetGetUpgradeId), 56);
  EXPECT_EQ(Slot(&CastTransfer::SetVnetStaticIpInfo), 58);
}

TEST_F(CastTransferTest, RegisteredForTheEmptyAppTypeAndFoundByInterface) {
  marl::base::module::ComponentModules modules;
  GetComponentModules(modules);
  bool found = false;
  for (const auto& entry : modules.modules) {
    // Entries are keyed by the interface's type and not by the implementing class, which is also
    // how the manager finds the module below.
    if (entry.type != std::type_index(typeid(CastTransfer))) continue;
    found = true;
    EXPECT_TRUE(entry.appTypes.count(""));
  }
  EXPECT_TRUE(found);

  auto* manager = marl::base::module::ModuleManager::GetInstance();
  // The instance added is the fixture's own, so the lookup has to return this very object and not
  // another one of the same type.
  manager->Add(std::type_index(typeid(CastTransfer)), m_module);
  auto looked = std::dynamic_pointer_cast<CastTransfer>(manager->Get(std::type_index(typeid(CastTransfer)), false));
  EXPECT_EQ(looked, m_module);
  // The manager is shared by the whole process; without clearing it, it would hold this module
  // beyond TearDown and into later tests.
  manager->Clear();
}

TEST_F(CastTransferTest, IdsComeFromOneCounterAcrossKindsAndFailuresConsumeThem) {
  RoomSimulator room;
  ASSERT_TRUE(room.Start());
  // Takes one number from the shared counter as the reference. The next four starts use base + 1
  // to base + 4, the two failing ones included, so the next free number is base + 5.
  const int base = GenerateChannelId();
  const int port = FreePort();
  EXPECT_EQ(m_module->StartUcpServer(Endpoint(port)), base + 1);
  EXPECT_EQ(m_module->StartUcpClient(Endpoint(room.Port())), base + 2);
  EXPECT_EQ(m_module->StartUcpServer(Endpoint(port)), -1);  // port taken
  EXPECT_EQ(m_module->StartUcpClient(Endpoint(FreePort())), -1);  // refused
  EXPECT_EQ(GenerateChannelId(), base + 5);
  // base + 4 was used up by the refused client; asking for its status gives Idle, as for a client
  // that is not connected.
  EXPECT_EQ(m_module->GetUcpClientConnectStatus(base + 4), UcpConnectStatus::Idle);
  NetInfo overVnet = Endpoint(room.Port());
  // Both attempts fail but still take base + 6 and base + 7, which is why the last check expects
  // base + 8.
  overVnet.socketType = SocketType::Vnet;  // no stream transport registered for it
  EXPECT_EQ(m_module->StartUcpClient(overVnet), -1);
  EXPECT_EQ(m_module->StartUcpServer(overVnet), -1);
  EXPECT_EQ(GenerateChannelId(), base + 8);
}

TEST_F(CastTransferTest, ServerAndClientOfTheModuleTalkInOneProcess) {
  const Pair pair = OpenPair();
  ASSERT_FALSE(HasFailure());
  const int port = pair.port, server = pair.server, client = pair.client;
  const long long handle = pair.handle;
  // The server's handle and the client's channel id name the same link from two sides, and one
  // cannot stand in for the other.
  EXPECT_NE(handle, client);
  EXPECT_EQ(m_module->GetUcpClientConnectStatus(client), UcpConnectStatus::Connected);

  // Requests reaching the server are answered from an observer.
  std::weak_ptr<CastTransfer> weak = m_module;
  m_connections.push_back(m_module->GetUcpEventSignals().onRecvData.Connect(
      [weak](long long from, const UcpMessageInfo& info) {
        auto module = weak.lock();
        // An empty reqid marks a one-way message, to which there is nothing to reply. A module
        // that is already gone is skipped in the same way.
        if (!module || info.reqid.empty()) return;
        module->UcpReply(from, info.url == "/sync/ok" ? 200 : 500, info.reqid, info.url, "answer:" + info.data);
      },
      Fiber::GetWorkerExecutor(), "test.reply"));

  EXPECT_TRUE(m_module->SendClientUcpData(client, "/one/way", "hello"));
  auto received = m_events.WaitFor([&](const Event& e) { return e.name == "onRecvData" && e.info.url == "/one/way"; });
  ASSERT_TRUE(received);
  EXPECT_EQ(received->first, handle);
  EXPECT_EQ(received->info.data, "hello");
  EXPECT_TRUE(received->info.reqid.empty());

  // Blocks this thread until the reply arrives, which works because the observer answers on the
  // worker executor. Code 200 makes result true.
  auto ok = m_module->SyncSendClientUcpData(client, "/sync/ok", "q1", 3000);
  EXPECT_TRUE(ok.result);
  EXPECT_EQ(ok.data, "answer:q1");
  // Any path but /sync/ok is answered with 500: result turns false, yet the body of the reply is
  // still handed over, so callers can read the reason.
  auto failed = m_module->SyncSendClientUcpData(client, "/sync/fail", "q2", 0);  // default time-out
  EXPECT_FALSE(failed.result);
  EXPECT_EQ(failed.data, "answer:q2");

  EXPECT_TRUE(m_module->SendUcpData(handle, "/push", "to client"));
  auto pushed = m_events.WaitFor([&](const Event& e) { return e.name == "onRecvDataFromServer" && e.info.url == "/push"; });
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->first, client);
  EXPECT_EQ(pushed->info.data, "to client");

  auto peer = m_module->GetClientNetInfo(handle);
  EXPECT_EQ(peer.ip, "127.0.0.1");
  EXPECT_GT(peer.port, 0);
  // The peer's port is the one the system gave to the client's end of the connection, not the port
  // the server listens on.
  EXPECT_NE(peer.port, port);
  EXPECT_FALSE(peer.enableSsl);
  EXPECT_EQ(peer.socketType, SocketType::Bsd);

  // Unknown handles and ids; a channel id is never a library handle.
  EXPECT_FALSE(m_module->UcpReply(12345, 200, "1", "/x", ""));
  EXPECT_FALSE(m_module->UcpReply(client, 200, "1", "/x", ""));
  EXPECT_FALSE(m_module->SendUcpData(client, "/x", ""));
  EXPECT_FALSE(m_module->SendClientUcpData(server, "/x", ""));
  EXPECT_FALSE(m_module->SyncSendClientUcpData(9999999, "/x", "", 100).result);
  // An unknown handle gives no error but a NetInfo with an empty ip, enableSsl true and authType
  // 1. Callers have to look at ip to tell it from a real peer.
  auto unknown = m_module->GetClientNetInfo(12345);
  EXPECT_TRUE(unknown.ip.empty());
  EXPECT_TRUE(unknown.enableSsl);
  EXPECT_EQ(unknown.authType, 1);

  m_module->StopUcpClient(client);
  EXPECT_EQ(m_module->GetUcpClientConnectStatus(client), UcpConnectStatus::Idle);
  // Stopping the client ends the link, which the server side sees as onClose for its handle. The
  // client side raises no onClientClose, since the close was asked for.
  EXPECT_TRUE(m_events.WaitFor("onClose", handle));
  EXPECT_FALSE(m_module->SendClientUcpData(client, "/x", ""));
  EXPECT_EQ(m_events.Count("onClientClose"), 0);
  m_module->StopUcpClient(client);  // unknown now: only logs
  m_module->StopUcpServer(server);
  m_module->StopUcpServer(server);
}

// Each send's log line names the body as it went on the wire (key order and
// spacing kept), with only secret values blanked.
TEST_F(CastTransferTest, SendLogsShowTheBodyAsSent) {
  const Pair pair = OpenPair();
  ASSERT_FALSE(HasFailure());
  const int client = pair.client;
  const long long handle = pair.handle;

  beamora::testing::LogCapture log;
  // Spacing is uneven and the keys are not in alphabetical order on purpose: parsing the text and
  // writing it out with nlohmann::json would sort the keys and drop the blanks, so a log line made
  // that way would not match.
  const std::string body = R"({ "uuid": "u-1", "video": {"width":1920, "port":5000}, "audio" : {"port": 0}})";
  EXPECT_TRUE(m_module->SendClientUcpData(client, "/share/v1/incoming", body));
  EXPECT_TRUE(m_module->SendUcpData(handle, "/share/v1/start", body));
  // Written without blanks, so the expected line differs from the body in one place only: the
  // value of enc_key is emptied while the key itself stays visible.
  const std::string secret = R"({"uuid":"u-2","video":{"port":5000,"enc_key":"1 AES_CM_128_HMAC_SHA1_80 inline:SECRET"}})";
  EXPECT_TRUE(m_module->SendClientUcpData(client, "/share/v1/reform", secret));
  auto received = m_events.WaitFor([&](const Event& e) { return e.name == "onRecvData" && e.info.url == "/share/v1/incoming"; });
  ASSERT_TRUE(received);
  EXPECT_EQ(received->info.data, body);  // the wire's bytes, which the log must show
  EXPECT_EQ(log.Count({"SendClientUcpData eRetCode[", "api[/share/v1/incoming] sendData[" + body + "]"}), 1) << log.All();
  EXPECT_EQ(log.Count({"SendUcpData eRetCode[", "api[/share/v1/start] sendData[" + body + "]"}), 1) << log.All();
  EXPECT_EQ(log.Count("api[/share/v1/reform] sendData[{\"uuid\":\"u-2\",\"video\":{\"port\":5000,\"enc_key\":\"\"}}]"), 1)
      << log.All();
  EXPECT_FALSE(log.Contains("SECRET"));
}

TEST_F(CastTransferTest, AuthenticationReportThenOpen) {
  RoomSimulator room;
  ASSERT_TRUE(room.Start());
  // Set before the client starts, since the report's name field is checked against it below. It
  // belongs to the process-wide platform object and not to the fixture.
  marl::base::platform::PlatformSystem::GetInstance()->SetDeviceName("test-pc");
  NetInfo info = Endpoint(room.Port(), 1);
  info.pcClientAuthType = 2;
  info.shareKey = "SHARE1";
  info.devMac = "AA:BB";
  info.localMac = "0011223344AA";
  const int id = m_module->StartUcpClient(info);
  ASSERT_GT(id, 0);
  auto report = room.WaitForMessage(kReport, kWait);
  ASSERT_TRUE(report);
  // The report is a one-way message. Its outcome comes back as a separate event on the notify
  // path, which the last check of this test finds among the received messages.
  EXPECT_FALSE(report->message.isRequest);
  auto json = nlohmann::json::parse(report->message.body);
  // Nine fields are checked by name below; the count of 13 catches fields that are added or
  // dropped beyond those.
  EXPECT_EQ(json.size(), 13u);
  EXPECT_EQ(json["name"], "test-pc");
  EXPECT_EQ(json["mac"], "0011223344AA");
  EXPECT_EQ(json["role"], "pc");
  EXPECT_EQ(json["type"], "pcclient");
  EXPECT_EQ(json["sharekey"], "SHARE1");
  EXPECT_EQ(json["authType"], "sharekey");
  EXPECT_EQ(json["authValue"], "SHARE1");
  EXPECT_EQ(json["pincode"], "");
  EXPECT_EQ(json["hostip"], "127.0.0.1");
  auto open = m_events.WaitFor("onOpen", id);
  ASSERT_TRUE(open);
  // 0xFFFFFFFF is the largest 32-bit value, so a handle does not fit into an int and cannot be
  // mistaken for a channel id.
  EXPECT_GT(open->second, 0xFFFFFFFFLL);  // the library's handle
  EXPECT_EQ(m_module->GetUcpClientConnectStatus(id), UcpConnectStatus::Connected);
  // Every message of the server reaches the client's observers, the auth event too.
  EXPECT_TRUE(m_events.WaitFor([&](const Event& e) { return e.name == "onRecvDataFromServer" && e.info.url == kNotify; }));
}

TEST_F(CastTransferTest, AuthenticationFailuresMapToErrorTypes) {
  // Codes without an error type of their own, such as -9 and the positive 3, fall back to Unknown.
  // The token error -4 is not in the table because it is first retried, which has its own test.
  const std::vector<std::pair<int, ErrorType>> table{
      {-1, ErrorType::Unknown},     {-2, ErrorType::ShareKeyError},    {-3, ErrorType::PinCodeError},
      {-5, ErrorType::NeedPinCode}, {-6, ErrorType::UserReject},       {-7, ErrorType::GeneralAuthError},
      {-9, ErrorType::Unknown},     {3, ErrorType::Unknown},
  };
  RoomSimulator room;
  ASSERT_TRUE(room.Start());
  for (const auto& [code, type] : table) {
    SCOPED_TRACE(code);
    room.SetAuthCode(code);
    // Starting succeeds although authentication will fail: the id only says that the link was
    // made, and the verdict follows as an event. Each round has a new id, so errors of earlier
    // rounds cannot satisfy the wait.
    const int id = m_module->StartUcpClient(Endpoint(room.Port(), 1));
    ASSERT_GT(id, 0);
    auto error = m_events.WaitFor("onAuthError", id);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->second, static_cast<int>(type));
    EXPECT_EQ(m_module->GetUcpClientConnectStatus(id), UcpConnectStatus::Idle);
    m_module->StopUcpClient(id);
  }
  EXPECT_EQ(m_events.Count("onOpen"), 0);
  EXPECT_EQ(m_events.Count("onClientClose"), 0);
}

TEST_F(CastTransferTest, TokenErrorIsRetriedOnce) {
  RoomSimulator room;
  ASSERT_TRUE(room.Start());
  // The first report is answered with -4 and the automatic second one with 0, so the client opens
  // after exactly two reports and the caller sees no error.
  room.QueueAuthCodes({-4, 0});
  const int recovered = m_module->StartUcpClient(Endpoint(room.Port(), 1));
  ASSERT_TRUE(m_events.WaitFor("onOpen", recovered));
  EXPECT_EQ(room.CountMessages(kReport), 2);

  room.QueueAuthCodes({-4, -4});
  const int refused = m_module->StartUcpClient(Endpoint(room.Port(), 1));
  auto error = m_events.WaitFor("onAuthError", refused);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->second, static_cast<int>(ErrorType::TokenError));
  // The simulator's count runs on from the first client: 2 reports from before plus 2 now. A
  // further retry would make it 5.
  EXPECT_EQ(room.CountMessages(kReport), 4);
}

TEST_F(CastTransferTest, PeerEventsOfAConnectedClient) {
  RoomSimulator room;
  ASSERT_TRUE(room.Start());
  const int id = ConnectClient(Endpoint(room.Port(), 1));
  auto handle = room.WaitForClient(kWait);
  ASSERT_TRUE(handle);

  // A waiting event only informs the observers and does not end the connection; the client is
  // still connected when the next event arrives.
  ASSERT_TRUE(room.SendEvent(*handle, kCertificateSet, "waiting", 0));
  EXPECT_TRUE(m_events.WaitFor("onWaitingHostCheck", id));

  // A failure while connected closes the client: onClientClose, no onAuthError.
  ASSERT_TRUE(room.SendEvent(*handle, kNotify, "disconnect", -1));
  EXPECT_TRUE(m_events.WaitFor("onClientClose", id));
  EXPECT_EQ(m_events.Count("onAuthError"), 0);
  EXPECT_EQ(m_module->GetUcpClientConnectStatus(id), UcpConnectStatus::Idle);
}

TEST_F(CastTransferTest, CertificateErrorBeforeAuthenticationIsAnAuthError) {
  RoomSimulator room;
  ASSERT_TRUE(room.Start());
  // Without an answer to its report the client stays in Authing, which gives the test time to send
  // the certificate error in that state.
  room.SetAnswerReports(false);
  NetInfo info = Endpoint(room.Port(), 2);
  info.sn = "POD1";
  const int id = m_module->StartUcpClient(info);
  ASSERT_GT(id, 0);
  auto report = room.WaitForMessage(kReport, kWait);
  ASSERT_TRUE(report);
  auto json = nlohmann::json::parse(report->message.body);
  EXPECT_EQ(json["type"], "device");
  EXPECT_EQ(json["sn"], "POD1");
  EXPECT_EQ(m_module->GetUcpClientConnectStatus(id), UcpConnectStatus::Authing);

  ASSERT_TRUE(room.SendEvent(report->handle, kCertificateSet, "error", -7));
  auto error = m_events.WaitFor("onAuthError", id);
  ASSERT_TRUE(error);
  // The code of a certificate error goes through the same mapping as an authentication result: -7
  // becomes GeneralAuthError.
  EXPECT_EQ(error->second, static_cast<int>(ErrorType::GeneralAuthError));
  EXPECT_EQ(m_events.Count("onClientClose"), 0);

  // A new attempt after the failure authenticates.
  room.SetAnswerReports(true);
  // The failure ended the attempt but not the channel, so the same id can be connected again
  // without another StartUcpClient.
  m_module->UcpConnect(id);
  EXPECT_TRUE(m_events.WaitFor("onOpen", id));
}

// A disconnect by request leaves the id in place for a later UcpConnect, unlike StopUcpClient,
// after which the id is unknown. It also counts as wanted, so onClientClose is not raised.
TEST_F(CastTransferTest, DisconnectByRequestThenConnectAgain) {
  RoomSimulator room;
  ASSERT_TRUE(room.Start());
  NetInfo info = Endpoint(room.Port(), 0);
  info.connectInCurrentExecutor = true;
  const int id = ConnectClient(info);
  m_module->UcpDisconnect(id);
  EXPECT_EQ(m_module->GetUcpClientConnectStatus(id), UcpConnectStatus::Idle);
  m_module->UcpConnect(id);
  EXPECT_TRUE(m_events.WaitFor([&](const Event& e) { return e.name == "onOpen" && e.first == id; }));
  EXPECT_EQ(m_module->GetUcpClientConnectStatus(id), UcpConnectStatus::Connected);
  EXPECT_EQ(m_events.Count("onClientClose"), 0);
  m_module->UcpConnect(9999999);  // unknown: nothing
}

// Forwards TCP connections on its own port to `target`; Cut drops every
// forwarded connection abruptly (no goodbye reaches either side).
class CuttableProxy {
 public:
  explicit CuttableProxy(int target) : m_target(target) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(m_listener, 8);
    socklen_t length = sizeof(address);
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, when the listener and port are set and all members are constructed, because
    // the new thread uses them at once.
    m_acceptor = std::thread([this] { Accept(); });
  }
  ~CuttableProxy() {
    ::shutdown(m_listener, SHUT_RDWR);
    ::close(m_listener);
    // The acceptor is joined before Cut, since until then it may still add sockets and pumps. Cut
    // then ends the blocking reads, without which joining the pumps could wait forever.
    m_acceptor.join();
    Cut();
    for (auto& pump : m_pumps) pump.join();
  }
  int Port() const { return m_port; }
  void Cut() {
    std::lock_guard lock(m_mutex);
    // The sockets are shut down and not closed: pump threads still use the descriptors, and a
    // closed number could be handed out again for something else.
    for (int fd : m_sockets) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  void Accept() {
    for (;;) {
      int client = ::accept(m_listener, nullptr, nullptr);
      // Shutting the listener down in the destructor makes accept fail, which is how this loop
      // ends.
      if (client < 0) return;
      int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(m_target));
      ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof(address));
      // Taken only after connecting, so Cut is not held up by a connection being made, and
      // released at the end of each round, before accept blocks again.
      std::lock_guard lock(m_mutex);
      m_sockets.push_back(client);
      m_sockets.push_back(server);
      // One thread per direction. The descriptors are captured by value, as the loop's variables
      // are gone by the time the threads run.
      m_pumps.emplace_back([client, server] { Pump(client, server); });
      m_pumps.emplace_back([client, server] { Pump(server, client); });
    }
  }
  static void Pump(int from, int to) {
    char buffer[4096];
    for (;;) {
      const auto n = ::read(from, buffer, sizeof(buffer));
      // Stops at end of stream, on an error and on a partial send. MSG_NOSIGNAL makes writing to a
      // closed peer return an error instead of raising SIGPIPE, which would end the test program.
      // The shutdown afterwards passes the end on, so that the opposite pump stops as well.
      if (n <= 0 || ::send(to, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::shutdown(to, SHUT_RDWR);
  }

  int m_target;
  int m_listener = -1;
  int m_port = 0;
  std::thread m_acceptor;
  std::mutex m_mutex;
  std::vector<int> m_sockets;
  std::vector<std::thread> m_pumps;
};

TEST_F(CastTransferTest, LostLinkReconnectsAndOpensAgain) {
  RoomSimulator room;
  ASSERT_TRUE(room.Start());
  // The token the room hands out on success; the client has to remember it and use it in place of
  // the share key when it reports again.
  room.SetAuthToken("T-42");
  CuttableProxy proxy(room.Port());
  const int id = ConnectClient(Endpoint(proxy.Port(), 1));
  // The first report is taken before the link is cut, so that the later wait is for the report of
  // the new connection.
  auto first = room.WaitForMessage(kReport, kWait);
  ASSERT_TRUE(first);
  EXPECT_EQ(nlohmann::json::parse(first->message.body)["type"], "pcclient");
  proxy.Cut();
  EXPECT_TRUE(m_events.WaitFor("onClientReconnect", id));
  // The reconnected link authenticates again, with the token of the first
  // authentication, and opens again.
  EXPECT_TRUE(m_events.WaitForCount("onOpen", id, 2));
  auto again = room.WaitForMessage(kReport, kWait);
  ASSERT_TRUE(again);
  auto report = nlohmann::json::parse(again->message.body);
  // The type changes from pcclient to token and the share key is left empty: a reconnect relies on
  // the token alone.
  EXPECT_EQ(report["type"], "token");
  EXPECT_EQ(report["token"], "T-42");
  EXPECT_EQ(report["sharekey"], "");
  EXPECT_EQ(m_module->GetUcpClientConnectStatus(id), UcpConnectStatus::Connected);
  EXPECT_EQ(m_events.Count("onClientClose"), 0);
  // The proxy and room are destroyed at the end of this body, before TearDown runs. A client still
  // active then would see a lost link and start reconnecting.
  m_module->StopUcpClient(id);
}

// A room that stops (a restart) ends the link with "server stopping": the
// client reconnects, and the room's new session is authenticated again.
TEST_F(CastTransferTest, RoomRestartReconnectsTheClientToANewSession) {
  // Held by pointer so that the first room can be destroyed in the middle of the test, freeing its
  // port for the second.
  auto room = std::make_unique<RoomSimulator>();
  ASSERT_TRUE(room->Start());
  const std::uint16_t port = room->Port();
  const int id = ConnectClient(Endpoint(port, 1));
  ASSERT_TRUE(room->WaitForMessage(kReport, kWait));
  room->Stop();
  EXPECT_TRUE(m_events.WaitFor("onClientReconnect", id));
  room.reset();
  RoomSimulatorOptions samePort;
  // The client goes on trying the address it was started with, so the new room has to listen on
  // the same port.
  samePort.port = port;
  RoomSimulator restarted(samePort);
  ASSERT_TRUE(restarted.Start());
  EXPECT_TRUE(restarted.WaitForMessage(kReport, kWait));
  EXPECT_TRUE(m_events.WaitForCount("onOpen", id, 2));
  EXPECT_EQ(m_module->GetUcpClientConnectStatus(id), UcpConnectStatus::Connected);
  EXPECT_EQ(m_events.Count("onClientClose"), 0);
  // To the caller a restart is a reconnect: neither a close nor an authentication error is
  // reported.
  EXPECT_EQ(m_events.Count("onAuthError"), 0);
  m_module->StopUcpClient(id);
}

TEST_F(CastTransferTest, UsbKeyRequestsAreAnsweredByTheFirstConnection) {
  RoomSimulator room;
  ASSERT_TRUE(room.Start());
  NetInfo info = Endpoint(room.Port(), 0);
  // Lets this client answer the room's USB key requests; the answer itself comes from observers of
  // onUsbKeyAuth.
  info.enableUsbKeyAuth = true;
  const int id = ConnectClient(info);
  auto handle = room.WaitForClient(kWait);
  ASSERT_TRUE(handle);

  // No connection: empty answer.
  auto none = room.RequestUsbKey(*handle, "challenge");
  EXPECT_EQ(none.error, msglink::ErrorCode::kOk);
  EXPECT_TRUE(none.body.empty());

  auto& signal = m_module->GetUcpEventSignals().onUsbKeyAuth;
  // Connected without an executor because the return value is the answer. With several observers
  // the one connected first wins, and the result of the second is dropped.
  auto first = signal.Connect([](const UcpMessageInfo& info) { return "signed:" + info.data; });
  auto second = signal.Connect([](const UcpMessageInfo&) { return std::string("ignored"); });
  auto answered = room.RequestUsbKey(*handle, "challenge");
  EXPECT_EQ(answered.error, msglink::ErrorCode::kOk);
  EXPECT_EQ(answered.body, "signed:challenge");
  first.Disconnect();
  second.Disconnect();

  // One byte more than an answer can hold. The answer is not cut to size but replaced by an empty
  // one, and the room still gets kOk.
  auto tooLong = signal.Connect([](const UcpMessageInfo&) { return std::string(msglink::kUsbKeyAnswerCapacity + 1, 'x'); });
  auto refused = room.RequestUsbKey(*handle, "challenge");
  EXPECT_EQ(refused.error, msglink::ErrorCode::kOk);
  EXPECT_TRUE(refused.body.empty());
  tooLong.Disconnect();

  // An exception from an observer also turns into an empty answer; the client stays connected, as
  // the last check shows.
  auto throwing = signal.Connect([](const UcpMessageInfo&) -> std::string { throw std::runtime_error("broken"); });
  EXPECT_TRUE(room.RequestUsbKey(*handle, "challenge").body.empty());
  throwing.Disconnect();
  EXPECT_EQ(m_module->GetUcpClientConnectStatus(id), UcpConnectStatus::Connected);
}

TEST_F(CastTransferTest, TlsEndpointsUseTheConfiguredIdentityAndVerifyTheRoom) {
  using marl::base::profile::ProfileDelete;
  using marl::base::profile::ProfileSet;
  beamora::testing::TestPki pki;
  RoomSimulatorOptions roomOptions;
  roomOptions.tls.enabled = true;
  roomOptions.tls.certificateFile = pki.Server().certificate;
  roomOptions.tls.privateKeyFile = pki.Server().privateKey;
  RoomSimulator room(roomOptions);
  ASSERT_TRUE(room.Start());
  NetInfo secure = Endpoint(room.Port(), 0);
  secure.enableSsl = true;

  // Verified by default: the system's store does not know the test CA.
  EXPECT_EQ(m_module->StartUcpClient(secure), -1);
  // No identity configured: a TLS server does not start.
  NetInfo server = Endpoint(FreePort(), 0);
  server.enableSsl = true;
  EXPECT_EQ(m_module->StartUcpServer(server), -1);

  // The three settings differ in form: the trust anchors and the private key are given as file
  // paths, the certificate as the text of the file.
  ASSERT_TRUE(ProfileSet("global.ucp_client_trust_anchors", pki.CaCertificate()));
  ASSERT_TRUE(ProfileSet("global.room_device_management_tool_cert",
                         beamora::testing::TestPki::ReadFile(pki.Server().certificate)));
  ASSERT_TRUE(ProfileSet("global.room_device_management_tool_privatekey", pki.Server().privateKey));
  // The running module does not pick up the new settings, so it is torn down and built again with
  // the profile filled in.
  TearDown();
  SetUp();
  // The new module has taken the values over by now. Deleting them at once keeps them from later
  // tests, even if an ASSERT below leaves this one early.
  ProfileDelete("global.ucp_client_trust_anchors");
  ProfileDelete("global.room_device_management_tool_cert");
  ProfileDelete("global.room_device_management_tool_privatekey");

  const int client = m_module->StartUcpClient(secure);
  ASSERT_GT(client, 0);
  EXPECT_TRUE(m_events.WaitFor("onOpen", client));
  const int own = m_module->StartUcpServer(server);
  ASSERT_GT(own, 0);
  // The module's client connects to the module's own TLS server. This works because the server's
  // certificate comes from the test CA, which is now the client's trust anchor.
  NetInfo toOwn = server;
  const int ownClient = m_module->StartUcpClient(toOwn);
  ASSERT_GT(ownClient, 0);
  auto open = m_events.WaitFor("onOpen", own);
  ASSERT_TRUE(open);
  EXPECT_TRUE(m_module->GetClientNetInfo(open->second).enableSsl);
}

TEST_F(CastTransferTest, ShareCodesRoundTrip) {
  for (const std::string ip : {"192.168.1.20", "10.0.0.1", "172.16.5.4", "8.8.8.8", "255.255.255.255", "0.0.0.0"}) {
    SCOPED_TRACE(ip);
    auto code = m_module->GenerateCode(ip);
    ASSERT_FALSE(code.empty());
    EXPECT_EQ(m_module->ParseCode(code), ip);
    // People type codes by hand, so parsing has to ignore case and white space. This variant is
    // all lower case, with a blank after each character and a tab at the end.
    std::string relaxed;
    for (char c : code) {
      relaxed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      relaxed += ' ';
    }
    relaxed += '\t';
    EXPECT_EQ(m_module->ParseCode(relaxed), ip);
  }
  // Text that is no valid code gives an empty string and not an exception; GenerateCode does the
  // same for something that is not an IPv4 address.
  EXPECT_EQ(m_module->ParseCode("garbage!"), "");
  EXPECT_EQ(m_module->ParseCode(""), "");
  EXPECT_EQ(m_module->ParseCode("2222"), "");
  EXPECT_EQ(m_module->GenerateCode("abc"), "");
}

// A socket that listens but never accepts. With free places in its queue the kernel completes
// connections for it, so the port looks reachable; once the queue is full, attempts hang.
class Listener {
 public:
  explicit Listener(int backlog) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(m_fd, backlog);
    socklen_t length = sizeof(address);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
  }
  ~Listener() {
    // The fillers stay open until here, because their connections are what keeps the queue
    // occupied.
    for (int fd : m_fillers) ::close(fd);
    ::close(m_fd);
  }
  int Port() const { return m_port; }
  // Fills the accept queue so that later connection attempts go unanswered.
  void Fill() {
    for (int i = 0; i < 8; ++i) {
      // Non-blocking, since attempts beyond the queue's capacity get no answer and would otherwise
      // hold up this loop.
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(m_port));
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
      m_fillers.push_back(fd);
    }
    // The queue is taken once a filler's connection has completed (writable).
    std::vector<pollfd> fds;
    // poll returns as soon as one filler is writable, or after a second at the latest, so the
    // attempts left hanging cost no time.
    for (int fd : m_fillers) fds.push_back(pollfd{fd, POLLOUT, 0});
    ::poll(fds.data(), fds.size(), 1000);
  }

 private:
  int m_fd = -1;
  int m_port = 0;
  std::vector<int> m_fillers;
};

TEST_F(CastTransferTest, DetectNetworkReachable) {
  Listener open(16);
  EXPECT_TRUE(m_module->DetectNetworkReachable("127.0.0.1", open.Port(), 1000));
  EXPECT_FALSE(m_module->DetectNetworkReachable("127.0.0.1", FreePort(), 1000));
  EXPECT_FALSE(m_module->DetectNetworkReachable("127.0.0.1", 0, 1000));
  // An address that cannot be parsed is the caller's mistake and throws, while a refused
  // connection or an unusable port merely gives false.
  EXPECT_THROW(m_module->DetectNetworkReachable("abc", 80, 1000), std::system_error);

  Listener full(0);
  full.Fill();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(m_module->DetectNetworkReachable("127.0.0.1", full.Port(), 300));
  const auto spent = std::chrono::steady_clock::now() - start;
  // The probe has to wait out its 300 ms, because silence is no refusal. The lower bound leaves
  // some slack for timer rounding, the upper one for a busy machine.
  EXPECT_GE(spent, 250ms);
  EXPECT_LT(spent, 3s);
  // A deadline of 0 or less has passed already: no wait for an answer.
  for (int timeout : {0, -1}) {
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(m_module->DetectNetworkReachable("127.0.0.1", full.Port(), timeout)) << timeout;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s) << timeout;
  }
}

TEST_F(CastTransferTest, DetectNetworkReachableKeepsTheLogicExecutorFree) {
  Listener full(0);
  full.Fill();
  std::weak_ptr<CastTransfer> weak = m_module;
  // Shared between the test and the posted tasks, so the promises still exist if an ASSERT ends
  // the test before a task has run.
  auto done = std::make_shared<marl::base::threading::Promise<bool>>();
  auto other = std::make_shared<marl::base::threading::Promise<std::chrono::steady_clock::time_point>>();
  const auto start = std::chrono::steady_clock::now();
  auto logic = Fiber::GetLogicExecutor();
  logic->Post([weak, done, port = full.Port()] {
    auto module = weak.lock();
    // The probe is called from the logic executor itself, where a wait that blocks the thread
    // would hold up other tasks posted to it.
    done->SetValue(module && module->DetectNetworkReachable("127.0.0.1", port, 800));
  }, "test.probe");
  logic->Post([other] { other->SetValue(std::chrono::steady_clock::now()); }, "test.other");
  ASSERT_TRUE(other->Wait(3000ms));
  // The second task was posted behind a probe that lasts about 800 ms. Running within 500 ms shows
  // that it did not have to wait for the probe to end.
  EXPECT_LT(other->Get() - start, 500ms);
  ASSERT_TRUE(done->Wait(3000ms));
  EXPECT_FALSE(done->Get());
}

// The registered module has no gadget part yet: its operations answer the
// neutral values.
// The gadget part before the library is opened (opening it is the gadget
// link's own test, against the simulator's pod).
TEST_F(CastTransferTest, GadgetPartAnswersFailuresUntilTheLibraryIsOpen) {
  // Nothing here opens the library, so each call answers with the failure value of its return
  // type: false, an empty string, -1 or an empty list.
  EXPECT_FALSE(m_module->GetGadgetLibInitState());
  EXPECT_FALSE(m_module->GadgetSetLed(GadgetLedParams{}));
  EXPECT_FALSE(m_module->GadgetFactoryReset());
  EXPECT_FALSE(m_module->GadgetExportLog("/tmp/x"));
  EXPECT_FALSE(m_module->UpgradeDevice("/tmp/a", "/tmp/b"));
  EXPECT_EQ(m_module->GadgetGetSwVer(), "");
  EXPECT_EQ(m_module->GadgetGetUpgradeId(), -1) << "the part is there: its query failed";
  EXPECT_FALSE(m_module->GadgetIsSupportTls());
  EXPECT_TRUE(m_module->GetDeviceDiscoveryInfo().empty());
}

}  // namespace
}  // namespace marl::cast_transfer

namespace marl::cast_transfer {
namespace {

// Sent by a device client before its report; the body carries the common name wanted for the
// certificate.
constexpr char kCertificateRequest[] = "/devctl/certificate/tls-csr/report";

// A client that authenticates as a device asks the room (playing the pod)
// for a certificate before its report and presents it on later connections.
class DeviceCertificateTest : public CastTransferTest {
 protected:
  void SetUp() override {
    // Set before the base class builds the module, as the trust anchors are not picked up later.
    // Without them the clients would refuse the room's certificate.
    ASSERT_TRUE(marl::base::profile::ProfileSet("global.ucp_client_trust_anchors", m_pki.CaCertificate()));
    CastTransferTest::SetUp();
  }
  void TearDown() override {
    // The module goes first and its setting afterwards, the reverse of SetUp.
    CastTransferTest::TearDown();
    marl::base::profile::ProfileDelete("global.ucp_client_trust_anchors");
  }
  RoomSimulatorOptions RoomOptions(std::uint16_t port = 0, bool requireClientCertificate = false) {
    RoomSimulatorOptions options;
    options.port = port;
    options.tls.enabled = true;
    options.tls.certificateFile = m_pki.Server().certificate;
    options.tls.privateKeyFile = m_pki.Server().privateKey;
    // The room trusts the same CA that signs the device certificates, so an issued certificate is
    // accepted when the room asks clients for one.
    options.tls.trustAnchorsFile = m_pki.CaCertificate();
    options.tls.requireClientCertificate = requireClientCertificate;
    return options;
  }
  // The default authType 2 makes the client a device. The serial number also selects the stored
  // certificate, so tests use different ones to stay independent of each other.
  NetInfo Device(int port, const std::string& sn, int authType = 2) {
    NetInfo info = Endpoint(port, authType);
    info.enableSsl = true;
    info.sn = sn;
    return info;
  }
  beamora::testing::DeviceCertificatePlay Signing(std::vector<std::string>* issued) {
    beamora::testing::DeviceCertificatePlay play;
    // Signs with the test CA and keeps a copy, so that tests can count and inspect what was
    // issued. The fixture and the vector are captured by address and must exist for as long as
    // requests can arrive.
    play.sign = [this, issued](const std::string& csr) {
      const std::string certificate = m_pki.SignCsr(csr, 3);
      issued->push_back(certificate);
      return certificate;
    };
    return play;
  }

  beamora::testing::TestPki m_pki;
};

TEST_F(DeviceCertificateTest, ASignedCertificateIsPresentedOnTheNextConnection) {
  // Opened before the first client starts, so the secrecy checks at the end cover both the request
  // and the later connection.
  beamora::testing::LogCapture log;
  std::vector<std::string> issued;
  std::uint16_t port = 0;
  std::string cn;
  {
    RoomSimulator room(RoomOptions());
    ASSERT_TRUE(room.Start());
    port = room.Port();
    room.PlayDeviceCertificate(Signing(&issued));
    const int id = m_module->StartUcpClient(Device(port, "SN-SIGN"));
    ASSERT_GT(id, 0);
    EXPECT_TRUE(m_events.WaitFor("onWaitingHostCheck", id));
    EXPECT_TRUE(m_events.WaitFor("onOpen", id));
    const auto request = room.WaitForMessage(kCertificateRequest, kWait);
    ASSERT_TRUE(request);
    const auto body = nlohmann::json::parse(request->message.body);
    cn = body.at("cn").get<std::string>();
    // Twelve upper-case hex digits are the 6 bytes of a MAC address without separators.
    EXPECT_TRUE(std::regex_match(cn, std::regex("[0-9A-F]{12}"))) << cn;
    // The report follows the certificate.
    const auto report = room.WaitForMessage(kReport, kWait);
    ASSERT_TRUE(report);
    EXPECT_GE(report->at, request->at);
    m_module->StopUcpClient(id);
  }
  ASSERT_EQ(issued.size(), 1u);
  // The certificate is the CA's, for the computer's MAC.
  const auto verify = beamora::testing::RunCommand({"openssl", "verify", "-CAfile", m_pki.CaCertificate()}, issued[0]);
  EXPECT_EQ(verify.exitCode, 0) << verify.output;
  const auto subject = beamora::testing::RunCommand({"openssl", "x509", "-noout", "-subject"}, issued[0]);
  EXPECT_NE(subject.output.find("CN = " + cn), std::string::npos) << subject.output;

  // The same room, now asking for a client certificate: the stored identity
  // is presented and no new request is made.
  RoomSimulator mutual(RoomOptions(port, true));
  ASSERT_TRUE(mutual.Start());
  mutual.PlayDeviceCertificate(Signing(&issued));
  // The same serial number as before, so the certificate stored in the first part is found and no
  // new one is requested.
  const int again = m_module->StartUcpClient(Device(port, "SN-SIGN"));
  ASSERT_GT(again, 0);
  EXPECT_TRUE(m_events.WaitFor("onOpen", again));
  EXPECT_EQ(mutual.CountMessages(kCertificateRequest), 0);
  EXPECT_EQ(issued.size(), 1u);
  // A client of another serial number has no certificate: refused.
  EXPECT_EQ(m_module->StartUcpClient(Device(port, "SN-OTHER")), -1);
  // Nothing secret reached the log.
  EXPECT_TRUE(log.Contains("device certificate requested, csr:"));
  // BEGIN opens every PEM block, so its absence shows that neither the signing request nor a
  // certificate or key was logged as PEM text.
  EXPECT_FALSE(log.Contains("BEGIN"));
  EXPECT_FALSE(log.Contains("PRIVATE KEY"));
}

TEST_F(DeviceCertificateTest, AnswersOtherThanACertificate) {
  struct Row {
    const char* mode;
    bool opens;
  };
  // An error answer is a refusal by the room: it ends authentication and no report is sent. An
  // unusable certificate is merely dropped, and the client authenticates without one.
  for (const Row& row : {Row{"error", false}, Row{"garbage", true}}) {
    SCOPED_TRACE(row.mode);
    RoomSimulator room(RoomOptions());
    ASSERT_TRUE(room.Start());
    beamora::testing::DeviceCertificatePlay play;
    play.mode = row.mode;
    play.code = -3;
    // A well-formed certificate, but issued for a different key than the one the client made its
    // request with, so it cannot serve as the client's identity.
    play.garbage = beamora::testing::TestPki::ReadFile(m_pki.Client().certificate);  // another key's
    room.PlayDeviceCertificate(play);
    const std::string sn = std::string("SN-") + row.mode;
    const int id = m_module->StartUcpClient(Device(room.Port(), sn));
    ASSERT_GT(id, 0);
    if (row.opens) {
      // Refused and not kept: the report goes at once, and the next client
      // asks again.
      EXPECT_TRUE(m_events.WaitFor("onOpen", id));
      const int next = m_module->StartUcpClient(Device(room.Port(), sn));
      EXPECT_TRUE(m_events.WaitFor("onOpen", next));
      // One request from each of the two clients: had the first certificate been stored, the
      // second client would not have asked.
      EXPECT_EQ(room.CountMessages(kCertificateRequest), 2);
    } else {
      EXPECT_TRUE(m_events.WaitFor("onAuthError", id));
      EXPECT_EQ(room.CountMessages(kReport), 0);
    }
  }
}

TEST_F(DeviceCertificateTest, WithoutAnAnswerTheReportGoesTenSecondsLater) {
  RoomSimulator room(RoomOptions());
  ASSERT_TRUE(room.Start());
  beamora::testing::DeviceCertificatePlay play;
  play.mode = "silent";
  room.PlayDeviceCertificate(play);
  // Created before the client, so that the client's waiting time runs on this clock and the ten
  // seconds need not really pass.
  marl::base::threading::FakeClock clock;
  const int id = m_module->StartUcpClient(Device(room.Port(), "SN-SILENT"));
  ASSERT_GT(id, 0);
  // The clock is not moved until the request has been seen, so that the advances below fall into
  // the wait for its answer.
  ASSERT_TRUE(room.WaitForMessage(kCertificateRequest, kWait));
  clock.Advance(9s);
  // At 9 s the report must still be held back; the 300 ms let one that was sent too early arrive.
  // One more second makes 10 and releases it.
  EXPECT_FALSE(room.WaitForMessage(kReport, 300ms));
  clock.Advance(1s);
  EXPECT_TRUE(room.WaitForMessage(kReport, kWait));
  EXPECT_TRUE(m_events.WaitFor("onOpen", id));
}

TEST_F(DeviceCertificateTest, ClientsOfOtherKindsAskForNone) {
  RoomSimulator room(RoomOptions());
  ASSERT_TRUE(room.Start());
  std::vector<std::string> issued;
  room.PlayDeviceCertificate(Signing(&issued));
  // authType 1 makes this a PC client. It has a serial number and uses TLS like the device
  // clients, so the kind of authentication alone decides whether a certificate is requested.
  const int id = m_module->StartUcpClient(Device(room.Port(), "SN-PC", 1));
  ASSERT_GT(id, 0);
  EXPECT_TRUE(m_events.WaitFor("onOpen", id));
  EXPECT_EQ(room.CountMessages(kCertificateRequest), 0);
}

}  // namespace
}  // namespace marl::cast_transfer
