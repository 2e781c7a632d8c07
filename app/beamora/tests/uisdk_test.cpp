// The UI-SDK service: the generated code against the wire examples, the RPC
// server on its socket driven by the Python client in its own process, the
// load and unload around it, the notification queue and the handler's answers
// without a main window.

// The framework headers name parameters "signals": before any Qt header.
#include "uibusiness/env/public_env.h"
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <thrift/processor/TMultiplexedProcessor.h>
#include <thrift/protocol/TMultiplexedProtocol.h>
#include <type_traits>
#include <vector>

#include "beamora/testing/fixture.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/thrift/memory_wire.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/ui_framework.h"
#include "beamora/testing/ui_log.h"
#include "beamora/testing/wait.h"
#include "beamora_thrift/Beamora.h"
#include "uisdk/rpc_report.h"
#include "uisdk/rpc_server.h"
#include "uisdk/ui_sdk_entrance.h"
#include "uisdk/uisdk_beamora_server_impl.h"
#include "uisdk/uisdk_msg_handler_beamora.h"
#include "uisdk/uisdk_msg_monitor.h"

namespace beamora::testing {
namespace {

namespace fs = std::filesystem;
using beamora_thrift::BeamoraIf;
using beamora::testing::thrift::Hex;
using beamora::testing::thrift::MemoryWire;
using beamora::testing::thrift::Unhex;
using nlohmann::json;

// The shapes the handler overrides: results in out-parameters first for
// texts and structures, Exit without a result.
static_assert(std::is_same_v<decltype(&BeamoraIf::Exit), void (BeamoraIf::*)()>);
// Comparing the exact member pointer type makes the build stop here, with the method named, if the
// generated interface changes shape.
static_assert(std::is_same_v<decltype(&BeamoraIf::GetNotify), void (BeamoraIf::*)(std::string&)>);
static_assert(std::is_same_v<decltype(&BeamoraIf::PairByCode), int32_t (BeamoraIf::*)(const std::string&)>);
// A const on a by-value parameter isn't part of the function's type, so the stub below can
// override this with a plain int64_t.
static_assert(std::is_same_v<decltype(&BeamoraIf::StartCast), int32_t (BeamoraIf::*)(const int64_t)>);
static_assert(std::is_same_v<decltype(&BeamoraIf::IsInCast),
                             void (BeamoraIf::*)(beamora_thrift::BoolResponse&)>);
static_assert(std::is_same_v<decltype(&BeamoraIf::GetCaptureSource),
                             void (BeamoraIf::*)(beamora_thrift::CaptureSourceResponse&)>);
static_assert(std::is_same_v<decltype(&BeamoraIf::GetDeviceDiscoverResult),
                             void (BeamoraIf::*)(beamora_thrift::DiscoverResponse&)>);

// InitUiSdk() takes no path, and the lifecycle tests look for its socket under this name in the
// runtime folder. The name therefore has to match the one the entrance uses.
constexpr const char* kSocketName = "a50e0bf8-63a2-4dcf-b2bf-60cb6e5f2ccb";

// Answers without the UI, except PairByCode, whose codes it records on the UI
// thread in the order that thread runs them.
class StubHandler : public BeamoraIf {
 public:
  void Exit() override {}
  void GetNotify(std::string& out) override { out = "n"; }
  int32_t ShowPairingWindow() override { return 0; }
  int32_t ShowMainWindow() override { return 0; }
  int32_t PairByCode(const std::string& code) override {
    // Stays -1 if the lambda isn't run. The lambda refers to these locals and result is read right
    // after the call, so it has to finish before RunOnUiThread returns.
    int32_t result = -1;
    CUISDKBeamoraServerImpl::RunOnUiThread([&] {
      std::lock_guard lock(mutex);
      codes.push_back(code);
      result = 0;
    });
    return result;
  }
  int32_t PairByDiscoverResult(int32_t) override { return 0; }
  int32_t UnPair() override { return 0; }
  int32_t StartDeviceDiscover() override { return 0; }
  int32_t StopDeviceDiscover() override { return 0; }
  void GetDeviceDiscoverResult(beamora_thrift::DiscoverResponse&) override {}
  int32_t StartByod() override { return 0; }
  int32_t StopByod() override { return 0; }
  void IsInByod(beamora_thrift::BoolResponse&) override {}
  // The PythonClient test expects exactly these values back. The É takes two bytes in UTF-8, so
  // the name also shows that text lengths are counted in bytes and not in characters.
  void GetCaptureSource(beamora_thrift::CaptureSourceResponse& out) override {
    beamora_thrift::CaptureSource source;
    source.__set_handle(7);
    source.__set_type(static_cast<beamora_thrift::CaptureSourceType::type>(7));
    source.__set_displayName("Écran 1");
    out.__set_errorCode(0);
    out.__set_data({source});
  }
  int32_t StartCast(int64_t) override { return 0; }
  int32_t StartVirtualDisplayCast() override { return 0; }
  int32_t SwitchCast(int64_t) override { return 0; }
  int32_t SwitchVirtualDisplayCast() override { return 0; }
  int32_t StopCast() override { return 0; }
  void IsInCast(beamora_thrift::BoolResponse& out) override {
    out.__set_errorCode(0);
    out.__set_data(true);
  }

  // Returns a copy made under the lock, so a caller can walk through it while further calls are
  // still being recorded.
  std::vector<std::string> Codes() {
    std::lock_guard lock(mutex);
    return codes;
  }

 private:
  std::mutex mutex;
  std::vector<std::string> codes;
};

// One multiplexed call message as the generated client writes it.
template <typename Send>
std::string Request(Send send) {
  MemoryWire wire;
  // The multiplexed protocol puts the service name and a colon before the method name. The send_
  // methods only write the request and don't wait for a reply, so no server is needed.
  auto protocol = std::make_shared<apache::thrift::protocol::TMultiplexedProtocol>(wire.protocol(), "beamora");
  beamora_thrift::BeamoraClient client(protocol);
  send(client);
  return wire.Bytes();
}

// Runs one request through the multiplexer in memory and returns the reply's bytes. The shared
// pointer has a deleter that does nothing, because the handler belongs to the caller and lives on
// the test's stack.
std::string Process(BeamoraIf* handler, const std::string& request) {
  apache::thrift::TMultiplexedProcessor mux;
  mux.registerProcessor("beamora", std::make_shared<beamora_thrift::BeamoraProcessor>(
                                       std::shared_ptr<BeamoraIf>(handler, [](BeamoraIf*) {})));
  MemoryWire in;
  MemoryWire out;
  in.Feed(request);
  mux.process(in.protocol(), out.protocol(), nullptr);
  return out.Bytes();
}

TEST(UiSdkWire, GeneratedCodeWritesAndAnswersTheWireExamples) {
  StubHandler handler;
  // The name's length in the request is hex 12, or 18: 7 for "beamora", 1 for the colon and 10 for
  // "PairByCode". The reply's is hex 0a, or 10, because the multiplexer strips the service before
  // the processor sees the name.
  const std::string pair = Request([](auto& c) { c.send_PairByCode("AB12"); });
  EXPECT_EQ(Hex(pair), Hex(Unhex("80 01 00 01 00 00 00 12") + "beamora:PairByCode" +
                           Unhex("00 00 00 00 0b 00 01 00 00 00 04") + "AB12" + Unhex("00")));
  EXPECT_EQ(Hex(Process(&handler, pair)),
            Hex(Unhex("80 01 00 02 00 00 00 0a") + "PairByCode" + Unhex("00 00 00 00 08 00 00 00 00 00 00 00")));
  EXPECT_EQ(Hex(Process(&handler, Request([](auto& c) { c.send_IsInCast(); }))),
            Hex(Unhex("80 01 00 02 00 00 00 08") + "IsInCast" +
                Unhex("00 00 00 00 0c 00 00 08 00 01 00 00 00 00 02 00 02 01 00 00")));

  // An enumeration value beyond the two named ones survives a round trip.
  beamora_thrift::CaptureSource source;
  source.__set_type(static_cast<beamora_thrift::CaptureSourceType::type>(7));
  beamora_thrift::CaptureSource back;
  thrift::Deserialize(thrift::Serialize(source), back);
  EXPECT_EQ(static_cast<int>(back.type), 7);

  // An empty device list: field 1, then a list header of no structures.
  beamora_thrift::DiscoverResponse empty;
  EXPECT_EQ(Hex(thrift::Serialize(empty)), "08 00 01 00 00 00 00 0F 00 02 0C 00 00 00 00 00");
  beamora_thrift::DiscoverResponse read;
  thrift::Deserialize(thrift::Serialize(empty), read);
  EXPECT_TRUE(read.__isset.errorCode && read.__isset.data);
  EXPECT_TRUE(read.data.empty());
}

TEST(UiSdkWire, ClientReportsAMissingResultAsKindFive) {
  MemoryWire wire;
  // The reply is well formed, with hex 10, or 16, for the length of "GetCaptureSource", but its
  // result structure ends at once. It holds neither a value nor an exception, and the client has
  // to throw instead of returning an untouched out.
  wire.Feed(Unhex("80 01 00 02 00 00 00 10") + "GetCaptureSource" + Unhex("00 00 00 00 00"));
  beamora_thrift::BeamoraClient client(wire.protocol());
  beamora_thrift::CaptureSourceResponse out;
  try {
    client.recv_GetCaptureSource(out);
    FAIL() << "no exception";
  } catch (const apache::thrift::TApplicationException& e) {
    EXPECT_EQ(e.getType(), apache::thrift::TApplicationException::MISSING_RESULT);
    EXPECT_STREQ(e.what(), "GetCaptureSource failed: unknown result");
  }
}

// The Python client, run to its end while the UI thread keeps serving.
std::vector<json> RunClientIn(const fs::path& socket, const std::vector<std::string>& calls, const fs::path& output,
                              const std::vector<std::string>& prefix = {}) {
  // The prefix goes before the interpreter, so the whole client can run under another command, as
  // the test with another user does.
  std::vector<std::string> argv = prefix;
  argv.insert(argv.end(), {"/usr/bin/python3", BEAMORA_UISDK_CLIENT, "--gen-py", BEAMORA_THRIFT_GEN_PY, "--socket",
                           socket.string()});
  argv.insert(argv.end(), calls.begin(), calls.end());
  const pid_t pid = SpawnLogged(argv, output.string());
  EXPECT_GT(pid, 0);
  if (pid <= 0) return {};
  int status = -1;
  // Each poll asks for the exit with a timeout of zero and lets UI events run in between. A
  // blocking wait here would hang: PairByCode needs this very thread to answer, and the client
  // doesn't end before it has its answer.
  const bool ended = WaitUntilUi([&] { return WaitForExit(pid, std::chrono::milliseconds(0), &status); },
                                 std::chrono::seconds(60));
  // A client still running after 60 seconds is stopped, so that it doesn't outlive the test.
  if (!ended) StopChild(pid, std::chrono::seconds(1));
  EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(output);
  std::vector<json> lines;
  std::ifstream in(output);
  for (std::string line; std::getline(in, line);) {
    // Only lines that open a JSON object are parsed. Anything else in the output, such as an
    // interpreter's warning, would make json::parse throw. A client that printed no object gives
    // an empty list, so callers check the size before they index.
    if (!line.empty() && line[0] == '{') lines.push_back(json::parse(line));
  }
  return lines;
}

bool PythonThriftAvailable() {
  int status = -1;
  ShellOutput("/usr/bin/python3 -c 'import thrift' 2>/dev/null", &status);
  return status == 0;
}

// A bound Unix socket's file left behind, as by a process that crashed.
void LeaveSocketFile(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // snprintf cuts off a path longer than sun_path and still ends it with a zero byte.
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  // Binding creates the file, and closing the descriptor doesn't remove it. A failed ASSERT only
  // returns from this helper, so the caller wraps the call in ASSERT_NO_FATAL_FAILURE to stop as
  // well.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
}

// lstat describes the path itself, not what a link points to. The file type bits are masked off
// and the rest is printed in octal, so a file that only its owner may read and write gives "600".
std::string Mode(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return "none";
  return fmt::format("{:o}", status.st_mode & 0777);
}

// Runs the real server on a socket in a temporary folder, with the stub behind it. A test calls
// StartServer() first and then Client(), which keeps UI events running while the Python process
// makes its calls.
class UiSdkServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PythonThriftAvailable()) BEAMORA_FIXTURE_UNAVAILABLE("python3 with its thrift module");
    // Routes the server's reports into the UI log, which the capture member reads. This is done
    // before any server is made.
    rpc::server::SetRpcErrorFunction(&ServerErrorFunction);
    rpc::server::SetRpcLogFunction(&ServerLogFunction);
  }
  void TearDown() override {
    if (server) {
      // Checked only when a server was made. One that had started has to report a clean stop by
      // returning true.
      EXPECT_TRUE(server->Stop());
    }
    server.reset();
  }

  void StartServer() {
    server = std::make_unique<rpc::server::RpcServer>(socket.string());
    ASSERT_TRUE(server->RegisterProcessor(
        "beamora", std::make_shared<beamora_thrift::BeamoraProcessor>(std::shared_ptr<BeamoraIf>(handler))));
    ASSERT_TRUE(server->Start());
    // Keeps the first client from connecting before the socket listens.
    ASSERT_TRUE(WaitUntil([&] { return beamora::testing::LocalSocketListens(socket); }));
  }
  // The name picks the output file, so a test that runs two clients can keep their outputs apart.
  std::vector<json> Client(const std::vector<std::string>& calls, const std::string& name = "client") {
    return RunClientIn(socket, calls, dir.path / (name + ".out"));
  }

  UiLogCapture log;
  TempDir dir{"uisdk_server"};
  fs::path socket = dir.path / kSocketName;
  std::shared_ptr<StubHandler> handler = std::make_shared<StubHandler>();
  std::unique_ptr<rpc::server::RpcServer> server;
};

// Bytes of a call message by hand: message type, name, sequence id 0, body.
std::string Message(int type, const std::string& name, const std::string& body) {
  std::string bytes = Unhex("80 01 00") + static_cast<char>(type);
  const uint32_t size = name.size();
  // Writes the length as four bytes, highest first. "beamora:IsInCast" has 16 characters, which
  // gives 00 00 00 10.
  bytes += Unhex(fmt::format("{:02x} {:02x} {:02x} {:02x}", size >> 24, (size >> 16) & 0xff, (size >> 8) & 0xff,
                             size & 0xff));
  return bytes + name + Unhex("00 00 00 00") + body;
}
// Gives lower case digits without spaces, the form the client's raw calls and replies use, unlike
// Hex with its spaces and capitals. The loop takes unsigned char because a byte such as 80 would
// be negative as a signed one and print wrongly.
std::string HexOf(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// Makes one call of each result shape: a structure, a text, a number, a structure with a list, and
// no result at all, which arrives as null.
TEST_F(UiSdkServerTest, PythonClientCallsTheServiceOverItsSocket) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  EXPECT_EQ(Mode(socket), "600");
  const auto lines = Client({"IsInCast", "GetNotify", "PairByCode:AB12", "GetCaptureSource", "Exit"});
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0]["result"], json({{"errorCode", 0}, {"data", true}}));
  EXPECT_EQ(lines[1]["result"], "n");
  EXPECT_EQ(lines[2]["result"], 0);
  EXPECT_EQ(lines[3]["result"]["data"][0], json({{"handle", 7}, {"type", 7}, {"displayName", "Écran 1"}}));
  EXPECT_TRUE(lines[4].contains("result") && lines[4]["result"].is_null());
  EXPECT_EQ(handler->Codes(), std::vector<std::string>{"AB12"});
}

TEST_F(UiSdkServerTest, TransportTable) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string isInCast = Message(1, "beamora:IsInCast", Unhex("00"));
  // Each row holds the bytes to send, a piece of hex the reply has to contain, and whether the
  // server then closes the connection. An empty replyHas stands for no reply at all.
  struct Row {
    const char* name;
    std::string bytes;
    std::string replyHas;  // hex
    bool closed;
  };
  // The unknown method row sends two messages together, and its expected hex holds the exception
  // followed by the answer to IsInCast, which proves the connection went on. In the last row the
  // announced length 00 01 86 a0 is 100000 bytes, while only the four of "AB12" follow.
  const std::vector<Row> rows = {
      // The multiplexer knows only names that carry the service: kind 7.
      {"not multiplexed", Message(1, "IsInCast", Unhex("00")), "0800020000000" "7", true},
      {"reply-typed", Message(2, "beamora:IsInCast", Unhex("00")), "0800020000000" "7", true},
      // Method names match exactly: kind 1, and the connection serves on.
      {"unknown method", Message(1, "beamora:exit", Unhex("00")) + isInCast,
       HexOf("Invalid method name: 'exit'") + "0800020000000100" + "8001000200000008" + HexOf("IsInCast") +
           "000000000c000008000100000000020002010000",
       false},
      // A text announced far beyond the limit: the connection goes, nothing is read into memory.
      {"oversized text", Message(1, "beamora:PairByCode", Unhex("0b 00 01 00 01 86 a0") + "AB12"), "", true},
  };
  std::vector<std::string> calls;
  for (const Row& row : rows) calls.push_back("raw:" + HexOf(row.bytes));
  calls.push_back("IsInCast");  // the server still serves
  const auto lines = Client(calls);
  // Every call prints one line in the order given, so lines[i] belongs to rows[i], and the extra
  // line is the final IsInCast.
  ASSERT_EQ(lines.size(), rows.size() + 1);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    const std::string reply = lines[i]["reply"];
    EXPECT_NE(reply.find(rows[i].replyHas), std::string::npos) << reply;
    EXPECT_EQ(lines[i]["closed"], rows[i].closed);
    // Finding an empty text always succeeds, so the check above proves nothing for such a row. The
    // reply itself is compared with empty here.
    if (rows[i].replyHas.empty()) {
      EXPECT_EQ(reply, "");
    } else {
      EXPECT_EQ(reply.substr(0, 8), "80010003") << "an exception reply";
    }
  }
  EXPECT_EQ(lines.back()["result"]["data"], true);
  // The oversized PairByCode was dropped before it reached the handler, so no code was recorded.
  EXPECT_TRUE(handler->Codes().empty());
  // The runtime's own reports of the dropped connections arrive as kind 3.
  EXPECT_GE(log.Count("UI_SDK_ENTRANCE", {"ServerErrorFunction:RPC has some err:"}), 1);
}

// Four processes make 100 calls each at the same time. Calls of different clients may interleave
// freely, but each client's own calls have to reach the UI thread in the order they were sent.
TEST_F(UiSdkServerTest, ConcurrentClientsAreAllAnsweredInTheirOrder) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  constexpr int kClients = 4;
  constexpr int kCalls = 100;
  std::vector<pid_t> pids;
  // Two Python clients and two of the generated C++ client.
  for (int c = 0; c < kClients; ++c) {
    // Client 2, for example, gets "seq:100:PairByCode:c2-" and sends the codes c2-0 to c2-99, so
    // each code tells who sent it and when.
    const std::string calls = fmt::format("seq:{}:PairByCode:c{}-", kCalls, c);
    const std::vector<std::string> argv =
        c % 2 == 0 ? std::vector<std::string>{"/usr/bin/python3", BEAMORA_UISDK_CLIENT, "--gen-py",
                                              BEAMORA_THRIFT_GEN_PY, "--socket", socket.string(), calls}
                   : std::vector<std::string>{BEAMORA_UISDK_CPP_CLIENT, "--socket", socket.string(), calls};
    pids.push_back(SpawnLogged(argv, (dir.path / fmt::format("c{}.out", c)).string()));
    ASSERT_GT(pids.back(), 0);
  }
  std::map<pid_t, int> statuses;
  EXPECT_TRUE(WaitUntilUi(
      [&] {
        for (pid_t pid : pids) {
          int status = -1;
          // A child can be waited for only once, so one whose status is already recorded is
          // skipped. The timeout of zero keeps the UI thread free to run the handlers that the
          // clients are waiting on.
          if (!statuses.count(pid) && WaitForExit(pid, std::chrono::milliseconds(0), &status)) statuses[pid] = status;
        }
        return statuses.size() == pids.size();
      },
      std::chrono::seconds(60)));
  for (pid_t pid : pids) {
    if (!statuses.count(pid)) StopChild(pid, std::chrono::seconds(1));
  }
  std::map<std::string, std::vector<int>> seen;
  for (const std::string& code : handler->Codes()) {
    const auto dash = code.find('-');
    // For "c2-17" the dash is at position 2, so 17 is added to the list of "c2". The numbers keep
    // the order in which the UI thread ran the calls.
    seen[code.substr(0, dash)].push_back(std::stoi(code.substr(dash + 1)));
  }
  ASSERT_EQ(seen.size(), static_cast<size_t>(kClients));
  for (int c = 0; c < kClients; ++c) {
    const auto lines = ReadFile(dir.path / fmt::format("c{}.out", c));
    const json result = json::parse(lines);
    EXPECT_EQ(result["results"], json(std::vector<int>(kCalls, 0))) << lines;
    std::vector<int> expected(kCalls);
    for (int i = 0; i < kCalls; ++i) expected[i] = i;
    EXPECT_EQ(seen[fmt::format("c{}", c)], expected);
  }
}

TEST_F(UiSdkServerTest, PeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  // A folder the other user can pass through, and a socket it may open, so
  // that only the peer check stands between them.
  const fs::path open = fs::path("/tmp") / fmt::format("uisdk_peer_{}", ::getpid());
  // An earlier run whose process had the same id may have left a folder here, and its socket file
  // would be in the way.
  fs::remove_all(open);
  fs::create_directory(open);
  // This amounts to mode 711: another user can pass through the folder to a name they know but
  // can't list it.
  fs::permissions(open, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  // StartServer() and Client() both read this member, so it has to change before the server is
  // made.
  socket = open / kSocketName;
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // The socket's file appears before the server has set its mode: a served
  // call of our own comes after that, and only then is it opened to all.
  ASSERT_EQ(Client({"IsInCast"}, "first")[0]["result"]["data"], true);
  fs::permissions(socket, fs::perms::all);
  const fs::path output = open / "nobody.out";
  const auto lines = RunClientIn(socket, {"IsInCast"}, output, {"runuser", "-u", "nobody", "--"});
  ASSERT_EQ(lines.size(), 1u) << ReadFile(output);
  // The refused client still prints one JSON line, but without a result. The log check then ties
  // the refusal to the server's own check of the user.
  EXPECT_FALSE(lines[0].contains("result"));
  EXPECT_EQ(log.Count("UI_SDK_ENTRANCE", {"UI-SDK connection of uid", "refused"}), 1);
  EXPECT_EQ(Client({"IsInCast"})[0]["result"]["data"], true) << "our own user is still served";
  fs::remove_all(open);
}

TEST(UiSdkRpcServer, StopWithoutStartAnswersFalseAndLevelSevenIsSilent) {
  UiLogCapture log;
  rpc::server::SetRpcErrorFunction(&ServerErrorFunction);
  rpc::server::SetRpcLogFunction(&ServerLogFunction);
  TempDir dir("uisdk_nostart");
  rpc::server::RpcServer server((dir.path / kSocketName).string());
  EXPECT_FALSE(server.Stop());
  // The escaped bytes are the UTF-8 form of the full-width colon that the log line has before its
  // bracketed level.
  EXPECT_EQ(log.Count("UI_SDK_ENTRANCE", {"ServerLogFunction\xEF\xBC\x9A[2]Stop rpc server("}), 1);
  log.Clear();
  // A message of level 7 leaves no trace in the log, while one of level 5 is written as a warning.
  ServerLogFunction(7, "hidden");
  ServerLogFunction(5, "shown");
  EXPECT_FALSE(log.Contains("hidden"));
  EXPECT_EQ(log.CountExact(marlui::log::kWarning, "UI_SDK_ENTRANCE", "ServerLogFunction\xEF\xBC\x9A[5]shown"), 1);
}

// Load and unload through the entrance, with the key and the runtime folder
// the test's own.
class UiSdkLifecycleTest : public ::testing::Test {
 protected:
  // The environment changes only while no module thread runs: the modules
  // read it (the sound library's runtime folder) on threads of their own.
  void SetUp() override {
    if (!PythonThriftAvailable()) BEAMORA_FIXTURE_UNAVAILABLE("python3 with its thrift module");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset variable leaves this text empty, which TearDown takes as the sign to unset it again
    // instead of restoring a value.
    if (runtime) savedRuntime = runtime;
    if (WithRuntimeFolder()) {
      ::setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    // Started only after the variable is set. TearDown goes the other way: it unloads the SDK,
    // stops the framework, and only then puts the variable back. Tests that unload by themselves
    // make it unload twice, so UnloadUiSdk() has to bear a second call.
    ASSERT_TRUE(framework.Start());
    Enable(true);
  }
  void TearDown() override {
    UnloadUiSdk();
    framework.Stop();
    if (savedRuntime.empty()) {
      ::unsetenv("XDG_RUNTIME_DIR");
    } else {
      ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    }
  }
  static void Enable(bool on) { PublicEnv::Instance()->SetProfile(QStringLiteral("general.enable_sdk"), on); }
  // Virtual because SetUp() fixes the environment before the test body runs, which is too late for
  // a test to change. A derived fixture decides it here instead.
  virtual bool WithRuntimeFolder() const { return true; }

  UiLogCapture log;
  TempDir dir{"uisdk_runtime"};
  fs::path socket = dir.path / kSocketName;
  std::string savedRuntime;
  TempProfile profile;
  UiFramework framework;
};

TEST_F(UiSdkLifecycleTest, KeyOffLoadsNothingAndUnloadStillLogs) {
  Enable(false);
  InitUiSdk();
  // symlink_status looks at the name itself, so even a link that leads nowhere would count as
  // something left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
  EXPECT_FALSE(CUISDKMsgMonitor::Exists());
  UnloadUiSdk();
  EXPECT_EQ(log.Count("UI_SDK_ENTRANCE", {"ui sdk unload begin"}), 1);
  EXPECT_EQ(log.Count("UI_SDK_ENTRANCE", {"ui sdk unload end"}), 1);
}

class UiSdkWithoutRuntimeFolderTest : public UiSdkLifecycleTest {
 protected:
  bool WithRuntimeFolder() const override { return false; }
};

// The SDK key is on here, so the absent folder alone has to stop the load: one log line and no
// monitor.
TEST_F(UiSdkWithoutRuntimeFolderTest, NoRuntimeFolderLoadsNothing) {
  InitUiSdk();
  EXPECT_EQ(log.Count("UI_SDK_ENTRANCE", {"UI-SDK not available: no XDG_RUNTIME_DIR"}), 1);
  EXPECT_FALSE(CUISDKMsgMonitor::Exists());
}

TEST_F(UiSdkLifecycleTest, OwnStaleSocketIsReplacedAndTheNewServerAnswers) {
  ASSERT_NO_FATAL_FAILURE(LeaveSocketFile(socket));
  InitUiSdk();
  EXPECT_EQ(log.Count("UI_SDK_ENTRANCE", {"Remove exist socket file: " + socket.string()}), 1);
  EXPECT_EQ(log.Count("UI_SDK_ENTRANCE", {"RPC init result 1"}), 1);
  // The server starts on its own time after InitUiSdk() returns, so the test waits for both its
  // log line and a listening socket.
  ASSERT_TRUE(WaitUntil([&] { return log.Contains("[1]server start!") && beamora::testing::LocalSocketListens(socket); }));
  EXPECT_EQ(Mode(socket), "600");
  EXPECT_EQ(ShellOutput("ss -xlH | grep -c " + socket.string()), "1\n") << "listening";
  const auto lines = RunClientIn(socket, {"GetNotify", "IsInCast"}, dir.path / "client.out");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["result"], "");
  EXPECT_EQ(lines[1]["result"]["errorCode"], 4) << "no main window";

  UnloadUiSdk();
  const auto all = log.Lines();
  // Both start at -1, meaning not found. The check that stop is at least 0 is needed because a
  // normal end found at any position would also be greater than -1.
  int stop = -1;
  int normal = -1;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].text.find("[1]server stop!") != std::string::npos) stop = static_cast<int>(i);
    if (all[i].text == "ServerErrorFunction:RPC need restart:[1]RpcServer exit normally." &&
        all[i].level == marlui::log::kWarning)
      normal = static_cast<int>(i);
  }
  EXPECT_GE(stop, 0);
  EXPECT_GT(normal, stop) << "the normal end follows the stop line";
  EXPECT_FALSE(CUISDKMsgMonitor::Exists());
}

// Puts something other than a socket at the socket's path. The load has to fail with its three log
// lines, leave the thing where it is, and still allow an unload and another try in the next round.
TEST_F(UiSdkLifecycleTest, WhatIsNotOurSocketIsLeftAlone) {
  const fs::path target = dir.path / "target";
  std::ofstream(target) << "keep";
  // The rows hold functions, not results, so each obstacle is made only in its own round, after
  // the one before was removed.
  const std::vector<std::pair<const char*, std::function<void()>>> rows = {
      {"regular file", [&] { std::ofstream(socket) << "keep"; }},
      {"folder", [&] { fs::create_directory(socket); }},
      {"symbolic link", [&] { fs::create_symlink(target, socket); }},
  };
  for (const auto& [name, make] : rows) {
    SCOPED_TRACE(name);
    log.Clear();
    make();
    InitUiSdk();
    EXPECT_EQ(log.Count("UI_SDK_ENTRANCE", {"Remove " + socket.string() + " fail"}), 1);
    EXPECT_EQ(log.Count("UI_SDK_ENTRANCE", {"ServerErrorFunction:RPC need restart:[1]"}), 1);
    EXPECT_EQ(log.Count("UI_SDK_ENTRANCE", {"RPC init result 0"}), 1);
    // Looks at the link itself and not at its target, so replacing or removing the link would
    // show. The target's content is checked after the loop, which shows that nothing was written
    // through the link.
    EXPECT_TRUE(fs::exists(fs::symlink_status(socket)) && !fs::is_socket(fs::symlink_status(socket)));
    UnloadUiSdk();
    fs::remove(socket);
  }
  EXPECT_EQ(ReadFile(target), "keep");
}

TEST_F(UiSdkLifecycleTest, UnloadWithACallWaitingOnABusyUiThreadAnswersMinusOne) {
  InitUiSdk();
  ASSERT_TRUE(WaitUntil([&] { return beamora::testing::LocalSocketListens(socket); }));
  const fs::path output = dir.path / "blocked.out";
  // Spawned directly, because RunClientIn would run UI events and so let the call be answered.
  const pid_t pid = SpawnLogged({"/usr/bin/python3", BEAMORA_UISDK_CLIENT, "--gen-py", BEAMORA_THRIFT_GEN_PY,
                                 "--socket", socket.string(), "StopCast"},
                                output.string());
  ASSERT_GT(pid, 0);
  // The UI thread stays busy (no events run) while the call arrives and waits.
  EXPECT_TRUE(StaysFalse([&] { return !ReadFile(output).empty(); }, std::chrono::milliseconds(500)));
  const auto since = std::chrono::steady_clock::now();
  // This runs on the very thread that the waiting call needs. If unloading only waited for the
  // server to finish, each would wait for the other, so the call has to be released with -1 within
  // the time checked below.
  UnloadUiSdk();
  EXPECT_LT(std::chrono::steady_clock::now() - since, std::chrono::milliseconds(3500));
  int status = -1;
  EXPECT_TRUE(WaitForExit(pid, std::chrono::seconds(10), &status));
  const std::string text = ReadFile(output);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(json::parse(text)["result"], -1) << text;
}

TEST(UiSdkQueue, BoundKeepsTheNewestAndASecondHandlerIsIgnored) {
  CUISDKMsgMonitor* monitor = CUISDKMsgMonitor::Instance();
  for (int i = 0; i < 1100; ++i) monitor->OnNewMsg("m" + std::to_string(i));
  EXPECT_EQ(monitor->Size(), CUISDKMsgMonitor::kBound);
  // If m75 is first, then m0 to m74 were dropped. The messages left are m75 to m1099, which makes
  // 1025 before this pop.
  EXPECT_EQ(monitor->PopNotify(), "m75");
  monitor->Clear();
  EXPECT_EQ(monitor->PopNotify(), "");

  auto* first = new CUISDKMsgHandlerBeamora(monitor);
  auto* second = new CUISDKMsgHandlerBeamora(monitor);
  monitor->RegisterHandler(QStringLiteral("Beamora"), first);
  monitor->RegisterHandler(QStringLiteral("Beamora"), second);
  // A handler that lost the name to an earlier one can still be called, but nothing it reports
  // reaches the queue.
  second->OnCastStart();
  EXPECT_EQ(monitor->PopNotify(), "") << "the second handler is not connected";
  first->OnCastStart();
  first->OnCastStop();
  first->OnDisconnected();
  EXPECT_EQ(monitor->PopNotify(), R"({"notify":"OnCastStart"})");
  EXPECT_EQ(monitor->PopNotify(), R"({"notify":"OnCastStop"})");
  EXPECT_EQ(monitor->PopNotify(), R"({"notify":"OnDisconnected"})");
  // Destroys the singleton together with its registered handler, so that a later test can register
  // the same name again.
  CUISDKMsgMonitor::DestroyInstance();
  EXPECT_FALSE(CUISDKMsgMonitor::Exists());
}

// Without a main window: the page check fails (4), handle 0 is refused before
// the UI thread (9), and unload's stopping answers -1.
TEST(UiSdkHandler, WithoutMainWindow) {
  CUISDKBeamoraServerImpl::SetStopping(false);  // an earlier unload left it set
  CUISDKBeamoraServerImpl impl;
  // The rows hold functions because the whole table runs twice: once for the page check and once
  // more with the stopping flag set.
  const std::vector<std::pair<const char*, std::function<int32_t()>>> rows = {
      {"ShowPairingWindow", [&] { return impl.ShowPairingWindow(); }},
      {"ShowMainWindow", [&] { return impl.ShowMainWindow(); }},
      {"PairByCode", [&] { return impl.PairByCode("AB12"); }},
      {"PairByDiscoverResult", [&] { return impl.PairByDiscoverResult(0); }},
      {"UnPair", [&] { return impl.UnPair(); }},
      {"StartDeviceDiscover", [&] { return impl.StartDeviceDiscover(); }},
      {"StopDeviceDiscover", [&] { return impl.StopDeviceDiscover(); }},
      {"StartByod", [&] { return impl.StartByod(); }},
      {"StopByod", [&] { return impl.StopByod(); }},
      {"StartCast", [&] { return impl.StartCast(5); }},
      {"StartVirtualDisplayCast", [&] { return impl.StartVirtualDisplayCast(); }},
      {"SwitchCast", [&] { return impl.SwitchCast(5); }},
      {"SwitchVirtualDisplayCast", [&] { return impl.SwitchVirtualDisplayCast(); }},
      {"StopCast", [&] { return impl.StopCast(); }},
      {"IsInCast", [&] {
         beamora_thrift::BoolResponse r;
         impl.IsInCast(r);
         return r.errorCode;
       }},
      {"GetCaptureSource", [&] {
         beamora_thrift::CaptureSourceResponse r;
         impl.GetCaptureSource(r);
         return r.errorCode;
       }},
  };
  for (const auto& [name, call] : rows) EXPECT_EQ(call(), 4) << name;
  EXPECT_EQ(impl.StartCast(0), 9);
  EXPECT_EQ(impl.SwitchCast(0), 9);
  // Starts with a text, so the handler has to clear it even though the queue is empty.
  std::string notify = "x";
  impl.GetNotify(notify);
  EXPECT_EQ(notify, "");
  CUISDKMsgMonitor::DestroyInstance();

  // The flag comes before the page check, since the same calls that gave 4 above now give -1. It
  // is cleared afterwards because it is shared by every handler in the process.
  CUISDKBeamoraServerImpl::SetStopping(true);
  for (const auto& [name, call] : rows) EXPECT_EQ(call(), -1) << name << " while stopping";
  CUISDKBeamoraServerImpl::SetStopping(false);
}

}  // namespace
}  // namespace beamora::testing
