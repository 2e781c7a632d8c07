/*
 * Checks the simulated room from the computer's side, first as an object in the test's process and
 * then as a started program. A msglink client's callback gathers what the room sends in an Inbox,
 * which the test thread searches under the same mutex. The program's ports and progress are known
 * only from its log, so a test waits for the printed text before it connects or goes on. What the
 * room streams or announces is judged by outside tools, whose own output is parsed.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "beamora/testing/byod_media.h"
#include "beamora/testing/command.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/process.h"
#include "beamora/testing/room_mdns_responder.h"
#include "beamora/testing/room_simulator.h"
#include "beamora/testing/share_room.h"
#include "beamora/testing/sox_stat.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/test_pki.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "msglink/client.h"

using namespace std::chrono_literals;

namespace beamora::testing {
namespace {

// Shared by the client's callback and the test thread, so `messages` is touched only under
// `mutex`. The callback keeps a reference to it, so an Inbox is declared before its client and
// destroyed after it.
struct Inbox {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<msglink::Message> messages;
  // Returns a copy of the latest message with this path, or nullopt after five seconds. Nothing is
  // removed, and a message already there ends the wait at once, so a second call for the same path
  // does not prove that another one came.
  std::optional<msglink::Message> Wait(const std::string& path) {
    std::unique_lock lock(mutex);
    std::optional<msglink::Message> found;
    cv.wait_for(lock, 5s, [&] {
      for (auto& m : messages) {
        // No break: a later match overwrites an earlier one.
        if (m.path == path) found = m;
      }
      return found.has_value();
    });
    return found;
  }
};

// The returned callback stores first and notifies after the inner block has released the mutex, so
// a woken waiter can take it at once.
msglink::ClientEvents InboxEvents(Inbox& inbox) {
  msglink::ClientEvents events;
  events.onMessage = [&inbox](msglink::Handle, const msglink::Message& m) {
    {
      std::lock_guard lock(inbox.mutex);
      inbox.messages.push_back(m);
    }
    inbox.cv.notify_all();
  };
  return events;
}

TEST(RoomSimulator, AuthenticatesRepliesAndNotifiesOverTls) {
  TestPki certs;
  RoomSimulatorOptions options;
  options.tls.enabled = true;
  options.tls.certificateFile = certs.Server().certificate;
  options.tls.privateKeyFile = certs.Server().privateKey;
  // The code expected in the auth event below.
  options.authCode = -3;
  RoomSimulator room(options);
  std::string detail;
  ASSERT_TRUE(room.Start(&detail)) << detail;
  room.SetReply("/share/v1/start", 200, "{\"ok\":true}");
  // A request to this path gets no answer at all, unlike an unknown path, which gets 404. The call
  // further down therefore ends in its own 200 ms timeout.
  room.SetSilent("/share/v1/slow");

  Inbox inbox;
  msglink::ClientOptions co;
  co.tls.enabled = true;
  // The client trusts the authority of the same TestPki that issued the room's certificate; with
  // another one the TLS connection would fail.
  co.tls.trustAnchorsFile = certs.CaCertificate();
  msglink::Client client(co, InboxEvents(inbox));
  ASSERT_EQ(msglink::ErrorCode::kOk, client.Connect("127.0.0.1", room.Port(), &detail)) << detail;
  // The room's own handle for this client, needed for SendEvent and PeerOf.
  auto handle = room.WaitForClient(5s);
  ASSERT_TRUE(handle.has_value());

  // Sent as a plain message, not a call: the result comes back as a separate event on
  // kEventNotifyPath.
  ASSERT_EQ(msglink::ErrorCode::kOk, client.Send(kAuthReportPath, "{\"role\":\"pc\"}"));
  auto event = inbox.Wait(kEventNotifyPath);
  ASSERT_TRUE(event.has_value());
  auto body = nlohmann::json::parse(event->body);
  EXPECT_EQ(body["event"], "auth");
  EXPECT_EQ(body["code"], -3);
  auto report = room.WaitForMessage(kAuthReportPath, 1s);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->message.body, "{\"role\":\"pc\"}");
  // The client is listed although its event carried -3, so being in this list does not mean that
  // the code was 0.
  EXPECT_EQ(room.AuthenticatedClients(), std::vector<msglink::Handle>{*handle});

  EXPECT_EQ(client.Call("/share/v1/start", "{}", 2000ms).body, "{\"ok\":true}");
  EXPECT_EQ(client.Call("/share/v1/unknown", "{}", 2000ms).status, 404);
  EXPECT_EQ(client.Call("/share/v1/slow", "{}", 200ms).error, msglink::ErrorCode::kTimeout);

  EXPECT_TRUE(room.SendEvent(*handle, "/devctl/certificate/tls-crt/set", "waiting", 0));
  auto waiting = inbox.Wait("/devctl/certificate/tls-crt/set");
  ASSERT_TRUE(waiting.has_value());
  EXPECT_EQ(waiting->body, EventBody("waiting", 0));
  // The result is the number of clients notified, here the one connected.
  EXPECT_EQ(room.NotifyAll("/share/v1/stop", "{}"), 1);
  EXPECT_TRUE(inbox.Wait("/share/v1/stop").has_value());
  auto peer = room.PeerOf(*handle);
  ASSERT_TRUE(peer.has_value());
  EXPECT_TRUE(peer->tls);
}

TEST(RoomSimulator, AuthEventsTakeQueuedCodesThenTheDefaultAndCarryTheTokenOnSuccess) {
  RoomSimulatorOptions options;
  options.authCode = -2;
  RoomSimulator room(options);
  std::string detail;
  ASSERT_TRUE(room.Start(&detail)) << detail;
  // These codes are used up in order, one per answered report; after them authCode, -2, applies.
  room.QueueAuthCodes({0, -5});
  room.SetAuthToken("T-1");
  Inbox inbox;
  msglink::Client client(msglink::ClientOptions{}, InboxEvents(inbox));
  ASSERT_EQ(msglink::ErrorCode::kOk, client.Connect("127.0.0.1", room.Port(), &detail)) << detail;
  struct Expected {
    bool answered;
    int code;
    const char* token;  // nullptr: no token member
  };
  // The five reports in turn: 0 from the queue with the token, -5 from the queue, -2 as the
  // default, then one left unanswered, then -2 again once answering is back on.
  const Expected expected[] = {{true, 0, "T-1"}, {true, -5, nullptr}, {true, -2, nullptr}, {false, 0, nullptr},
                               {true, -2, nullptr}};
  int report = 0;
  for (const auto& e : expected) {
    room.SetAnswerReports(e.answered);
    // Counted before the report is sent. Counted afterwards, it could already include the event,
    // and the wait for a larger number would run out. The lambda gives the mutex back before the
    // callback needs it.
    const std::size_t before = [&] {
      std::lock_guard lock(inbox.mutex);
      return inbox.messages.size();
    }();
    ASSERT_EQ(msglink::ErrorCode::kOk, client.Send(kAuthReportPath, "{}"));
    ++report;
    // Checked for the unanswered report too, where no event would show that it reached the room.
    ASSERT_TRUE(room.WaitForMessage(kAuthReportPath, 5s).has_value()) << report;
    EXPECT_EQ(room.CountMessages(kAuthReportPath), report);
    if (!e.answered) continue;
    // Held until the end of the round, so that back() is read without the callback adding to the
    // vector meanwhile.
    std::unique_lock lock(inbox.mutex);
    ASSERT_TRUE(inbox.cv.wait_for(lock, 5s, [&] { return inbox.messages.size() > before; })) << report;
    const auto body = nlohmann::json::parse(inbox.messages.back().body);
    EXPECT_EQ(body["event"], "auth") << report;
    EXPECT_EQ(body["code"], e.code) << report;
    EXPECT_EQ(body.contains("token"), e.token != nullptr) << report;
    if (e.token) {
      EXPECT_EQ(body["token"], e.token);
    }
  }
  // The unanswered report got no event: every event seen answers a report before it.
  std::lock_guard lock(inbox.mutex);
  EXPECT_EQ(inbox.messages.size(), 4u);
}

TEST(RoomSimulator, ProgramStartsAndPrintsItsPort) {
  // Port 0 lets the system choose, which is why the program has to print the port. The 1500 ms
  // limit is the expected end of this run, not a failure.
  auto result = RunCommand({ROOM_SIMULATOR_PROGRAM, "--port", "0", "--auth-code", "0"}, "", 1500ms);
  EXPECT_TRUE(result.timedOut);  // it runs until stopped; RunCommand killed it by pid
  EXPECT_NE(result.output.find("listening "), std::string::npos) << result.output;
  // An unknown option ends the program by itself with exit code 2, well before the limit.
  auto bad = RunCommand({ROOM_SIMULATOR_PROGRAM, "--bogus", "1"}, "", 5s);
  EXPECT_EQ(bad.exitCode, 2);
}

// The program's room offers BYOD as the computer's session expects it: its
// capability answers the computer's, each start body's video port gets its
// camera and its audio port the room's microphone, and the room asks the
// computer's audio relay for both directions, until the stop body; ffmpeg
// (through libsrtp2, ShareVideoReceiver) decodes what arrives, and sox hears
// the tones of the microphone and of the room speaker's file.
TEST(RoomSimulatorProgram, OffersByodAndStreamsItsCameraToTheStartBodysPort) {
  if (access("/usr/bin/ffmpeg", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg is missing");
  TempDir folder("room_byod");
  const auto out = folder.path / "room.out";
  const pid_t room = SpawnLogged({ROOM_SIMULATOR_PROGRAM, "--port", "0", "--folder", (folder.path / "room").string()},
                                 out.string());
  ASSERT_GT(room, 0);
  // A failed ASSERT returns from the test in the middle, and this destructor stops the child on
  // that way out too. Declared after `folder`, it runs before the folder object is destroyed.
  struct Stop {
    pid_t pid;
    ~Stop() { StopChild(pid, 10s); }
  } stop{room};
  // Searches the whole log on each poll, so text printed before the call counts as well.
  auto printed = [&](const std::string& text) {
    return WaitUntil([&] { return ReadFile(out.string()).find(text) != std::string::npos; }, 10s);
  };
  ASSERT_TRUE(printed("room folder ")) << ReadFile(out.string());
  const std::string text = ReadFile(out.string());
  const auto at = text.find("listening ");
  // "listening " is 10 characters long, so the number starts at `at + 10`, and atoi stops at the
  // first character that is no digit.
  const int port = std::atoi(text.c_str() + at + 10);

  Inbox inbox;
  msglink::Client client(msglink::ClientOptions{}, InboxEvents(inbox));
  std::string detail;
  ASSERT_EQ(msglink::ErrorCode::kOk, client.Connect("127.0.0.1", static_cast<uint16_t>(port), &detail)) << detail;
  EXPECT_EQ(client.Call("/byod/v1/capability_notify", R"({"byod":true})", 3000ms).status, 200);
  auto capability = inbox.Wait("/byod/v1/capability");
  ASSERT_TRUE(capability.has_value());
  EXPECT_EQ(nlohmann::json::parse(capability->body), nlohmann::json::parse(R"({"display":true,"enable":true})"));
  EXPECT_TRUE(printed("byod offered"));
  // The computer's capability again (as it answers the room's) is not answered again.
  EXPECT_EQ(client.Call("/byod/v1/capability_notify", R"({"byod":true})", 3000ms).status, 200);

  const std::string key = NewKeyLine("AES_256_CM_HMAC_SHA1_80");
  std::filesystem::create_directories(folder.path / "camera");
  ShareVideoReceiver camera;
  ASSERT_TRUE(camera.Start(key, (folder.path / "camera").string(), &detail)) << detail;
  // The computer's microphone port: the relay's key comes only with the
  // room's relay request, so the datagrams are kept until then.
  UdpCollector micPort;
  ASSERT_NE(micPort.Port(), 0);
  const nlohmann::json start{{"video_switch", "on"},
                             {"video_format", {{"port", camera.Port()}, {"enc_key", key}, {"width", 640}, {"height", 360}}},
                             {"audio_switch", "on"},
                             {"audio_format", {{"port", micPort.Port()}}}};
  // Sent without waiting for a reply; the lines printed to the log show that the body took effect.
  ASSERT_EQ(msglink::ErrorCode::kOk, client.Send("/byod/v1/status/control", start.dump()));
  EXPECT_TRUE(printed("byod camera started 640x360 to port " + std::to_string(camera.Port())));
  std::vector<SharePicture> pictures;
  EXPECT_TRUE(WaitUntil([&] {
    pictures = ParseShowinfo(ReadFile((folder.path / "camera" / "ffmpeg.log").string()));
    return pictures.size() >= 20;
  }, 15s)) << ReadFile((folder.path / "camera" / "ffmpeg.log").string());
  for (const auto& picture : pictures) {
    EXPECT_EQ(picture.width, 640);
    EXPECT_EQ(picture.height, 360);
  }
  // The room's relays: its speaker from the computer's room-speaker device,
  // its microphone to the start body's port, under one key.
  std::optional<msglink::Message> speakerRelay, micRelay;
  // Both relay requests have the same path and may come in either order. Inbox::Wait would return
  // only the latest of them, so the messages are searched by uuid here.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(inbox.mutex);
    for (const auto& m : inbox.messages) {
      if (m.path != "/audiorelay/v1/start") continue;
      // value() gives an empty string when the member is absent, so such a body is passed over and
      // does not throw.
      const auto uuid = nlohmann::json::parse(m.body).value("uuid", "");
      if (uuid == "byod-spk-1") speakerRelay = m;
      if (uuid == "byod-mic-1") micRelay = m;
    }
    return speakerRelay && micRelay;
  }, 5s));
  const auto speakerBody = nlohmann::json::parse(speakerRelay->body);
  const auto micBody = nlohmann::json::parse(micRelay->body);
  EXPECT_EQ(speakerBody["input"]["channel"], "DEV=0");
  EXPECT_EQ(micBody["input"]["channel"], "socket=127.0.0.1:" + std::to_string(micPort.Port()));
  EXPECT_EQ(micBody["output"]["channel"], "dev=0");
  const std::string relayKey = speakerBody["output"]["enc_key"];
  EXPECT_EQ(micBody["output"]["enc_key"], relayKey);
  const std::string speakerChannel = speakerBody["output"]["channel"];
  const auto colon = speakerChannel.rfind(':');
  ASSERT_NE(colon, std::string::npos) << speakerChannel;
  const int speakerPort = std::atoi(speakerChannel.c_str() + colon + 1);
  EXPECT_TRUE(printed("byod audio started: microphone 1000 Hz to port " + std::to_string(micPort.Port()) +
                      ", speaker at port " + std::to_string(speakerPort)));
  // The computer's room-speaker relay plays 440 Hz into the room's speaker
  // for 1.5 s; the room's microphone has sent meanwhile.
  ByodMicSender computerSpeaker;
  ByodMicOptions tone;
  tone.keyLine = relayKey;
  tone.port = static_cast<uint16_t>(speakerPort);
  // Differs from the room microphone's 1000 Hz, so the two recordings cannot be mistaken for each
  // other.
  tone.frequency = 440;
  ASSERT_TRUE(computerSpeaker.Start(tone, &detail)) << detail;
  ASSERT_TRUE(WaitUntil([&] { return computerSpeaker.Packets() >= 150; }, 10s));
  computerSpeaker.Stop();
  // A stop body: the camera, the relays and the room's speaker file end.
  ASSERT_EQ(msglink::ErrorCode::kOk,
            client.Send("/byod/v1/status/control", R"({"video_switch":"off","audio_switch":"off"})"));
  EXPECT_TRUE(printed("byod camera stopped "));
  EXPECT_TRUE(printed("byod audio stopped: the speaker received "));
  // With the times of its first packet and its first sound: the relay's
  // tone from its first packet on.
  std::smatch first;
  const std::string stopLines = ReadFile(out.string());
  ASSERT_TRUE(std::regex_search(stopLines, first,
                                std::regex("packets, the first (\\d+) ms after the start, its first sound (\\d+) ms after it")))
      << stopLines;
  EXPECT_EQ(first[1].str(), first[2].str());
  EXPECT_LT(std::stoi(first[1].str()), 10000);
  camera.Stop();
  EXPECT_EQ(camera.Unauthentic(), 0);
  int relayStops = 0;
  {
    std::lock_guard lock(inbox.mutex);
    for (const auto& m : inbox.messages) {
      if (m.path != "/audiorelay/v1/stop") continue;
      const auto uuid = nlohmann::json::parse(m.body).value("uuid", "");
      // The comparison adds 1 for a stop of either relay and 0 for other ids.
      relayStops += uuid == "byod-spk-1" || uuid == "byod-mic-1";
    }
  }
  EXPECT_EQ(relayStops, 2);
  const auto speakerWav = folder.path / "room" / "byod-speaker-1.wav";
  ASSERT_TRUE(std::filesystem::exists(speakerWav)) << ReadFile(out.string());
  const auto played = SoxFileStat(speakerWav.string());
  EXPECT_NEAR(played.frequency, 440, 5) << "the room speaker's recording";
  // The room's microphone as ffmpeg decodes it after libsrtp2 under the relay key.
  ASSERT_TRUE(micPort.Settle());
  const auto micPackets = micPort.Datagrams();
  // At 10 ms a packet, 100 packets are a second of sound, enough to measure a tone.
  ASSERT_GE(micPackets.size(), 100u);
  std::filesystem::create_directories(folder.path / "mic");
  ShareReceiverFormat sound;
  // Describes the stream to ffmpeg as SDP: payload type 107 is 16-bit linear audio at 32000 Hz
  // with one channel. The outputs write it as a WAV file, which is looked for below under the
  // folder given to Start.
  sound.media = "audio 107\r\na=rtpmap:107 L16/32000/1\r\n";
  sound.outputs = {"-c:a", "pcm_s16le", "-y", "-f", "wav", "{folder}/sound.wav"};
  sound.feedback = false;
  ShareVideoReceiver mic;
  // The relay key is known by now, so the kept datagrams can be replayed to a receiver that has
  // it.
  ASSERT_TRUE(mic.Start(relayKey, (folder.path / "mic").string(), sound, &detail)) << detail;
  const int fd = LoopbackUdpSocket();
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(mic.Port()));
  // One datagram at a time: the next goes out only when the receiver has counted this one, so none
  // is dropped from a full socket buffer and the order holds. Rejected packets count too, so a
  // wrong key shows in Unauthentic() and not as a timeout.
  for (std::size_t k = 0; k < micPackets.size(); ++k) {
    sendto(fd, micPackets[k].data(), micPackets[k].size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    ASSERT_TRUE(WaitUntil([&] { return mic.Forwarded() + mic.Unauthentic() == static_cast<int>(k) + 1; }, 5s)) << k;
  }
  ::close(fd);
  mic.Stop();
  EXPECT_EQ(mic.Unauthentic(), 0);
  const auto heard = SoxFileStat((folder.path / "mic" / "sound.wav").string());
  EXPECT_NEAR(heard.frequency, 1000, 10) << "the room microphone's tone";
  const std::string lines = ReadFile(out.string());
  int offers = 0;
  // Counts each occurrence by searching on from one character past the last. Two capability
  // messages were sent, yet one offer is expected.
  for (auto at = lines.find("byod offered"); at != std::string::npos; at = lines.find("byod offered", at + 1)) ++offers;
  EXPECT_EQ(offers, 1);
  int capabilities = 0;
  {
    std::lock_guard lock(inbox.mutex);
    for (const auto& m : inbox.messages) capabilities += m.path == "/byod/v1/capability";
  }
  EXPECT_EQ(capabilities, 1);
}

// The responder's answers as an independent resolver (dig, unicast to its
// port) reads them into `out`; the test is skipped or failed when dig is missing.
void Dig(uint16_t port, std::string& out) {
  // A single try makes one run of dig one query, which the exact counts of Queries() rely on. It
  // gives up after 2 seconds, far inside the 15 allowed for the command.
  auto result = RunCommand({"dig", "-p", std::to_string(port), "@127.0.0.1", "+tries=1", "+time=2",
                            "_marlcast-room._udp.local", "PTR"},
                           "", 15s);
  // Columns are aligned with tabs or spaces: one space each.
  out.clear();
  // Tabs become spaces, and a space after a space is dropped, so "IN", two tabs and "PTR" read as
  // "IN PTR" and the tests can search for fixed text.
  for (char c : result.output) {
    if (c == '\t') c = ' ';
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  }
  // A negative exit code without a timeout means that dig did not run to an exit of its own. A
  // timed-out run is left to the caller's checks.
  if (result.exitCode < 0 && !result.timedOut) BEAMORA_FIXTURE_UNAVAILABLE("dig cannot run: " + result.output);
}

TEST(RoomMdnsResponder, AnswersRoomQueriesAsAResolverReadsThemOrStaysSilent) {
  // Each room differs in one respect: Room B has the flag set and is expected to answer in JSON,
  // and Room C has no address, so its TXT record has no ipv4 string.
  RoomMdnsResponder responder({{"Room A", "10.1.2.3", "001122334455", false},
                               {"Room B", "10.1.2.4", "66778899aabb", true},
                               {"Room C", "", "ccddeeff0011", false}});
  ASSERT_NE(responder.Port(), 0);
  std::string out;
  Dig(responder.Port(), out);
  // A skip or fatal failure inside Dig returns only from Dig, so the test has to look for it
  // before it reads `out`.
  if (HasFatalFailure() || IsSkipped()) return;
  EXPECT_NE(out.find("status: NOERROR"), std::string::npos) << out;
  EXPECT_NE(out.find("flags: qr aa; QUERY: 1, ANSWER: 4, AUTHORITY: 0, ADDITIONAL: 2"), std::string::npos) << out;
  // dig prints a space inside a name as \032, its decimal code, while the quoted TXT strings keep
  // the plain space.
  for (const char* room : {"Room\\032A", "Room\\032B", "Room\\032C"}) {
    EXPECT_NE(out.find(std::string("IN PTR ") + room + "._marlcast-room._udp.local."), std::string::npos) << out;
  }
  const auto answers = out.find(";; ANSWER SECTION:");
  const auto additional = out.find(";; ADDITIONAL SECTION:");
  ASSERT_NE(answers, std::string::npos) << out;
  ASSERT_NE(additional, std::string::npos) << out;
  const auto roomA = out.find("TXT \"devname=Room A\" \"ipv4=10.1.2.3\" \"devmac=001122334455\"");
  // Room A's record must stand in the answer section. When it is not found, npos is the largest
  // value and fails the second comparison.
  EXPECT_TRUE(roomA > answers && roomA < additional) << out;
  // dig puts a backslash before each quote inside a TXT string, hence the backslashes in this raw
  // literal. npos would pass as being after `additional`, so the next line tests for it by name.
  const auto roomB = out.find(R"(\"devname\":\"Room B\")");
  EXPECT_TRUE(roomB != std::string::npos && roomB > additional) << out;
  EXPECT_NE(out.find(R"(\"ipv4\":\"10.1.2.4\")"), std::string::npos) << out;
  EXPECT_NE(out.find("TXT \"devname=Room C\" \"devmac=ccddeeff0011\""), std::string::npos) << out;
  EXPECT_EQ(responder.Queries(), 1);
  EXPECT_EQ(responder.Answers(), 1);

  // Without rooms the question goes unanswered.
  responder.SetRooms({});
  std::string silent;
  Dig(responder.Port(), silent);
  EXPECT_NE(silent.find("timed out"), std::string::npos) << silent;
  // The question is still counted when no answer goes out, which shows that the responder received
  // it and kept silent.
  EXPECT_EQ(responder.Queries(), 2);
  EXPECT_EQ(responder.Answers(), 1);
}

TEST(RoomSimulatorProgram, AnswersMulticastDnsAsTheNamedRoomAtLoopback) {
  std::string folder = (std::filesystem::temp_directory_path() / "room-mdns-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters in place, so `folder` is the real path
  // afterwards.
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string output = folder + "/room.out";
  const pid_t pid = SpawnLogged({ROOM_SIMULATOR_PROGRAM, "--port", "0", "--auth-code", "0", "--mdns-port", "0",
                                 "--mdns-name", "Room Sim", "--mdns-mac", "0a1b2c3d4e5f"},
                                output);
  ASSERT_GT(pid, 0);
  uint16_t port = 0;
  EXPECT_TRUE(WaitUntil([&] {
    // The program is still writing, so each poll opens the log anew. If no number follows "mdns"
    // yet, the read fails, the loop ends and the next poll tries again.
    std::ifstream in(output);
    std::string word;
    while (in >> word) {
      if (word == "mdns" && in >> port) return true;
    }
    return false;
  }));
  // The wait above is an EXPECT and this a plain condition, so the child is stopped and the folder
  // removed even when no port was printed.
  if (port) {
    std::string out;
    Dig(port, out);
    EXPECT_NE(out.find("TXT \"devname=Room Sim\" \"ipv4=127.0.0.1\" \"devmac=0a1b2c3d4e5f\""), std::string::npos)
        << out;
  }
  StopChild(pid, 5s);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace beamora::testing
