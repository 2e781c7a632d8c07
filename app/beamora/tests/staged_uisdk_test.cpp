// The staged program with "general.enable_sdk" on, driven only through its
// UI-SDK socket by the Python client in processes of its own: pairing with
// the room simulator by share code, a display cast that the room decodes,
// the stop, the end of the pairing and the quit.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "beamora/testing/accepting_room.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/pulse_server.h"
#include "beamora/testing/room_simulator.h"
#include "beamora/testing/test_pki.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "marl/base/algorithm/share_code.h"
#include "staged_app.h"

namespace fs = std::filesystem;
using beamora::testing::ShellOutput;
using beamora::testing::StagedApp;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The program has to listen under exactly this name in its runtime directory; the test builds the
// path from it and hands that to the Python client.
constexpr const char* kSocketName = "a50e0bf8-63a2-4dcf-b2bf-60cb6e5f2ccb";

// Searches file contents, not names. An empty text is found even in an empty file, so the caller
// first checks that its code is not empty.
bool FolderHolds(const fs::path& folder, const std::string& text) {
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    if (content.str().find(text) != std::string::npos) return true;
  }
  return false;
}

// Keeps no connection, only the socket's path and the last raw output. State that must last from
// one call to the next, such as the pairing or the running cast, is therefore the program's own.
class Client {
 public:
  explicit Client(fs::path socket) : m_socket(std::move(socket)) {}
  // One process, one connection: the result of the last call (null on failure).
  json Call(const std::string& call) {
    int status = -1;
    // The call stands in single quotes in a shell command, so it must not contain one itself.
    // Error output is merged in, so a Python traceback ends up in Last() and makes the answer
    // unparsable.
    const std::string out = ShellOutput("/usr/bin/python3 '" BEAMORA_UISDK_CLIENT "' --gen-py '" BEAMORA_THRIFT_GEN_PY
                                        "' --socket '" + m_socket.string() + "' '" + call + "' 2>&1", &status);
    m_last = out;
    try {
      const json line = json::parse(out);
      // Output {"result": 0} gives 0, and JSON without a "result" gives null.
      return line.contains("result") ? line["result"] : json();
    } catch (const std::exception&) {
      // A string rather than null, so a client that crashed cannot pass the is_null check on Exit.
      // Indexing it by key, as in ["errorCode"], throws and fails the test.
      return json("unreadable");
    }
  }
  // GetNotify until `text` arrives; the texts before it are dropped.
  bool WaitNotify(const std::string& text, std::chrono::milliseconds limit) {
    // Compares the whole notification as one string; its JSON is not parsed. Each poll takes a
    // notification away, so events have to be awaited in the order they come: waiting for a later
    // one loses those before it.
    return beamora::testing::WaitUntil([&] { return Call("GetNotify") == text; }, limit);
  }
  const std::string& Last() const { return m_last; }

 private:
  fs::path m_socket;
  std::string m_last;
};

TEST(StagedUiSdk, AnotherProgramPairsCastsStopsAndQuitsThroughTheSocket) {
  int python = -1;
  ShellOutput("/usr/bin/python3 -c 'import thrift' 2>/dev/null", &python);
  if (python != 0) BEAMORA_FIXTURE_UNAVAILABLE("python3 with its thrift module");
  if (ShellOutput("command -v ffprobe").empty()) BEAMORA_FIXTURE_UNAVAILABLE("ffprobe is not installed");
  std::string error;
  auto app = StagedApp::Create(&error);
  if (!app) BEAMORA_FIXTURE_UNAVAILABLE("Xvfb: " + error);
  // A sound server of its own: the application's room audio device stands on it.
  beamora::testing::PulseServer pulse;
  if (!pulse.Start()) BEAMORA_FIXTURE_UNAVAILABLE("PulseAudio cannot start: " + pulse.Error());

  beamora::testing::TestPki pki;
  beamora::testing::RoomSimulatorOptions options;
  options.tls.enabled = true;
  options.tls.certificateFile = pki.Server().certificate;
  options.tls.privateKeyFile = pki.Server().privateKey;
  beamora::testing::RoomSimulator room(options);
  // Guards the events, which the room's callback appends while the test reads them. Both are
  // declared before the accepting room because its callback refers to them and they must outlive
  // it.
  std::mutex eventsMutex;
  std::vector<std::string> events;
  beamora::testing::AcceptingRoomOptions accepting;
  accepting.folder = (app->Root() / "room").string();
  accepting.onEvent = [&](const std::string& line) {
    std::lock_guard lock(eventsMutex);
    events.push_back(line);
  };
  // Held by pointer so that the test can end it early, before it reads the recorded share, while
  // the simulator itself runs on.
  auto acceptingRoom = std::make_unique<beamora::testing::AcceptingRoom>(room, accepting);
  ASSERT_TRUE(room.Start(&error)) << error;
  const auto heard = [&](const std::string& start) {
    std::lock_guard lock(eventsMutex);
    // Matches the start of a line only, so details after it do not matter. Lines are never
    // removed: once heard, an event stays heard.
    for (const auto& line : events) {
      if (line.rfind(start, 0) == 0) return true;
    }
    return false;
  };

  app->SetProfile("global.ucp_client_trust_anchors", pki.CaCertificate());
  app->SetProfile("ucp.server.port", std::to_string(room.Port()));
  app->AcceptAgreements();
  app->SetProfile("general.enable_sdk", "true");
  const std::string code = marl::base::algorithm::EncodeShareCode("127.0.0.1");
  ASSERT_FALSE(code.empty());

  const pid_t pid = app->Start({});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(app->WaitLog("ui sdk load end")) << app->Log();
  // The count is taken once without waiting, so it comes after the line that ends the loading.
  EXPECT_EQ(app->LogCount("RPC init result 1"), 1) << app->Log();
  const fs::path socket = app->RuntimeDir() / kSocketName;
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return beamora::testing::LocalSocketListens(socket); }, 10s));
  // Exactly one listening socket carries this path: ss lists the listening Unix sockets without a
  // header, and grep counts the lines.
  EXPECT_EQ(ShellOutput("ss -xlH | grep -c '" + socket.string() + "'"), "1\n");
  struct stat status {};
  // lstat looks at the entry itself and would not follow a symbolic link. The mask drops the file
  // type bits, leaving 0600: read and write for the owner, who must be the user running the test.
  ASSERT_EQ(::lstat(socket.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(status.st_uid, ::geteuid());

  Client client(socket);
  EXPECT_EQ(client.Call("GetNotify"), "") << client.Last();
  // Before the pairing the call is refused with an error code; the same call answers 0 with data
  // true once the cast runs.
  EXPECT_EQ(client.Call("IsInCast")["errorCode"], 4) << "the pairing page: " << client.Last();
  EXPECT_EQ(client.Call("PairByCode:" + code), 0) << client.Last();
  ASSERT_TRUE(client.WaitNotify(R"({"notify":"OnConnected"})", 10s)) << client.Last() << app->Log();
  ASSERT_TRUE(app->WaitLog("ChangeMainWidgetShow :2")) << app->Log();
  EXPECT_EQ(client.Call("ShowMainWindow"), 0) << client.Last();

  // The list fills in from the X server once the page shows.
  json screen;
  ASSERT_TRUE(beamora::testing::WaitUntil([&] {
    const json sources = client.Call("GetCaptureSource");
    if (!sources.is_object() || sources["errorCode"] != 0) return false;
    for (const auto& source : sources["data"]) {
      // The source of type 0 is the one to cast. Until one is listed, screen stays null and the
      // list is asked for again.
      if (source["type"] == 0) screen = source;
    }
    return !screen.is_null();
  }, 15s)) << client.Last();
  EXPECT_NE(screen["handle"], 0);

  EXPECT_EQ(client.Call("StartCast:" + std::to_string(screen["handle"].get<long long>())), 0) << client.Last();
  EXPECT_TRUE(client.WaitNotify(R"({"notify":"OnCastStart"})", 10s)) << client.Last();
  // OnCastStart is the program's word alone; this event comes from the room and shows that
  // pictures arrive there.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return heard("first picture"); }, 20s)) << app->Log();
  EXPECT_EQ(client.Call("IsInCast"), json({{"errorCode", 0}, {"data", true}})) << client.Last();
  // A second start during a cast is refused with 7, and the checks after it show the first cast
  // going on.
  EXPECT_EQ(client.Call("StartCast:" + std::to_string(screen["handle"].get<long long>())), 7) << client.Last();
  // The cast holds for three seconds of pictures.
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return client.Call("IsInCast")["data"] != true; }, 3s));
  EXPECT_EQ(client.Call("StopCast"), 0) << client.Last();
  EXPECT_TRUE(client.WaitNotify(R"({"notify":"OnCastStop"})", 10s)) << client.Last();
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return heard("share stopped"); }, 20s));
  acceptingRoom.reset();  // the share's files are written
  const std::string frames =
      ShellOutput("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 '" +
                  (fs::path(accepting.folder) / "share-1.mp4").string() + "'");
  // ffprobe decodes the recording to count its frames and prints the bare number; empty output
  // reads as 0 and fails. Thirty frames over the three seconds held above is a modest 10 per
  // second.
  EXPECT_GE(std::atoi(frames.c_str()), 30) << frames;

  EXPECT_EQ(client.Call("IsInByod")["errorCode"], 0) << client.Last();
  EXPECT_EQ(client.Call("UnPair"), 0) << client.Last();
  EXPECT_TRUE(client.WaitNotify(R"({"notify":"OnDisconnected"})", 10s)) << client.Last();
  // Exit has no result to return, hence null. No signal is sent: the exit awaited next follows
  // from this call.
  EXPECT_TRUE(client.Call("Exit").is_null()) << client.Last();
  EXPECT_EQ(app->WaitExit(pid, 5s), 0) << app->Log();
  EXPECT_FALSE(FolderHolds(app->LogFile().parent_path(), code)) << "the code is a secret";
  room.Stop();
}

}  // namespace
