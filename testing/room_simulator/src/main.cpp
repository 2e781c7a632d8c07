// Runs a room simulator until SIGINT or SIGTERM. Prints "listening <port>"
// once it accepts connections.
//   room_simulator [--address A] [--port N] [--cert F --key F [--ca F]] [--pki DIR] [--auth-code N]
// With --ca, clients must present a certificate issued by that CA. With
// --pki, TLS with the test PKI's server certificate (for 127.0.0.1) from DIR,
// made there unless present; prints "ca <path>" of its CA. Then prints
// "share code <code>" for the address.
//   room_simulator video --key-line L --folder F
// The room's video port (ShareVideoReceiver): prints "video <port>" once it
// receives; SIGUSR1 sends a PLI; "<datagrams> <rtcp> <unauthentic> <update>"
// in F/counters, rewritten every 50 ms (update counts the rewrites); ffmpeg's log in F/ffmpeg.log.
//   room_simulator byod-media --folder F ...
// The room's BYOD camera, microphone and speaker (RunByodMedia, byod_media.h).
// With --mdns-port N (0: a free one) the room also answers multicast-DNS
// room queries on 127.0.0.1:N as --mdns-name NAME at 127.0.0.1 with the MAC
// --mdns-mac HEX, and prints "mdns <port>".
// The room accepts every share and offers BYOD with its camera
// (AcceptingRoom) and keeps what it receives in
// --folder DIR (default "room"), printed as "room folder <path>"; its events
// follow on standard output, one line each. --stop-after SECONDS stops each
// share that long after its start, SIGUSR1 stops the running one. With
// --show and a display, a window shows the room's latest picture.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>

#include "beamora/testing/accepting_room.h"
#include "beamora/testing/byod_media.h"
#include "beamora/testing/process.h"
#include "beamora/testing/room_mdns_responder.h"
#include "beamora/testing/room_simulator.h"
#include "beamora/testing/test_pki.h"
#include "marl/base/algorithm/share_code.h"
#include "beamora/testing/share_room.h"

namespace {

int RunVideo(int argc, char** argv) {
  std::string keyLine, folder;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--key-line") {
      keyLine = argv[i + 1];
    } else if (arg == "--folder") {
      folder = argv[i + 1];
    }
  }
  if (keyLine.empty() || folder.empty()) {
    std::fprintf(stderr, "video needs --key-line and --folder\n");
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  beamora::testing::ShareVideoReceiver receiver;
  std::string detail;
  if (!receiver.Start(keyLine, folder, &detail)) {
    std::fprintf(stderr, "cannot start: %s\n", detail.c_str());
    return 1;
  }
  std::printf("video %d\n", receiver.Port());
  std::fflush(stdout);
  const timespec tick{0, 50 * 1000 * 1000};
  for (long long update = 1;; ++update) {
    {
      std::ofstream out(folder + "/counters.new");
      out << receiver.Datagrams() << ' ' << receiver.RtcpReceived() << ' ' << receiver.Unauthentic() << ' ' << update
          << '\n';
    }
    std::rename((folder + "/counters.new").c_str(), (folder + "/counters").c_str());
    const int received = sigtimedwait(&signals, nullptr, &tick);
    if (received == SIGUSR1) receiver.SendPli();
    if (received == SIGINT || received == SIGTERM) break;
  }
  receiver.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "video") return RunVideo(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "byod-media") return beamora::testing::RunByodMedia(argc, argv);
  beamora::testing::RoomSimulatorOptions options;
  std::string pkiFolder;
  int mdnsPort = -1;
  beamora::testing::MdnsRoom mdnsRoom{"Room Simulator", "127.0.0.1", "0a1b2c3d4e5f", false};
  beamora::testing::AcceptingRoomOptions accepting;
  accepting.folder = "room";
  accepting.byod = true;
  bool show = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--show") {
      show = true;
      continue;
    }
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!value) {
      std::fprintf(stderr, "missing value for %s\n", arg.c_str());
      return 2;
    }
    ++i;
    if (arg == "--address") {
      options.address = value;
    } else if (arg == "--port") {
      options.port = static_cast<std::uint16_t>(std::atoi(value));
    } else if (arg == "--cert") {
      options.tls.enabled = true;
      options.tls.certificateFile = value;
    } else if (arg == "--key") {
      options.tls.privateKeyFile = value;
    } else if (arg == "--ca") {
      options.tls.trustAnchorsFile = value;
      options.tls.requireClientCertificate = true;
    } else if (arg == "--pki") {
      pkiFolder = value;
    } else if (arg == "--auth-code") {
      options.authCode = std::atoi(value);
    } else if (arg == "--mdns-port") {
      mdnsPort = std::atoi(value);
    } else if (arg == "--mdns-name") {
      mdnsRoom.name = value;
    } else if (arg == "--mdns-mac") {
      mdnsRoom.mac = value;
    } else if (arg == "--folder") {
      accepting.folder = value;
    } else if (arg == "--stop-after") {
      const double seconds = std::atof(value);
      if (seconds <= 0) {
        std::fprintf(stderr, "--stop-after needs a number of seconds above 0\n");
        return 2;
      }
      accepting.stopAfter = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    } else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  // --pki DIR: TLS with the test PKI kept in DIR (made there unless present).
  std::unique_ptr<beamora::testing::TestPki> pki;
  if (!pkiFolder.empty()) {
    try {
      pki = std::make_unique<beamora::testing::TestPki>("Beamora Test CA", pkiFolder);
      const auto server = pki->Server();
      options.tls.enabled = true;
      options.tls.certificateFile = server.certificate;
      options.tls.privateKeyFile = server.privateKey;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "cannot make the test PKI in %s: %s\n", pkiFolder.c_str(), e.what());
      return 1;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the library starts threads

  std::error_code folderError;
  std::filesystem::create_directories(accepting.folder, folderError);
  accepting.folder = std::filesystem::absolute(accepting.folder, folderError).lexically_normal().string();
  accepting.name = mdnsRoom.name;
  accepting.mac = mdnsRoom.mac;
  accepting.onEvent = [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  beamora::testing::RoomSimulator room(options);
  beamora::testing::AcceptingRoom accepting_room(room, accepting);
  std::string detail;
  if (!room.Start(&detail)) {
    std::fprintf(stderr, "cannot start: %s\n", detail.c_str());
    return 1;
  }
  std::printf("listening %u\n", room.Port());
  std::unique_ptr<beamora::testing::RoomMdnsResponder> mdns;
  if (mdnsPort >= 0 && mdnsPort <= 65535) {
    mdns = std::make_unique<beamora::testing::RoomMdnsResponder>(std::vector<beamora::testing::MdnsRoom>{mdnsRoom},
                                                                 static_cast<std::uint16_t>(mdnsPort));
    if (!mdns->Port()) {
      std::fprintf(stderr, "cannot answer multicast DNS on port %d\n", mdnsPort);
      return 1;
    }
    std::printf("mdns %u\n", mdns->Port());
  }
  if (pki) std::printf("ca %s\n", pki->CaCertificate().c_str());
  const std::string code = marl::base::algorithm::EncodeShareCode(options.address.empty() ? "127.0.0.1" : options.address);
  if (!code.empty()) std::printf("share code %s\n", code.c_str());
  std::printf("room folder %s\n", accepting.folder.c_str());
  std::fflush(stdout);
  const std::string latest = accepting.folder + "/latest.png";
  const char* display = std::getenv("DISPLAY");
  pid_t viewer = -1;
  const timespec tick{0, 200 * 1000 * 1000};
  for (;;) {
    const int received = sigtimedwait(&signals, nullptr, &tick);
    if (received == SIGINT || received == SIGTERM) break;
    if (received == SIGUSR1) accepting_room.StopShare();
    if (viewer > 0 && beamora::testing::WaitForExit(viewer, std::chrono::milliseconds(0))) viewer = -1;
    // The window opens once there is a picture; it rereads the file.
    if (show && display && *display && viewer < 0 && access(latest.c_str(), R_OK) == 0) {
      viewer = beamora::testing::SpawnLogged({"ffplay", "-hide_banner", "-loglevel", "error", "-window_title",
                                              mdnsRoom.name, "-f", "image2", "-loop", "1", "-framerate", "2", latest},
                                             accepting.folder + "/viewer.log");
      if (viewer < 0) show = false;
    }
  }
  if (viewer > 0) beamora::testing::StopChild(viewer, std::chrono::seconds(2));
  room.Stop();
  return 0;
}
