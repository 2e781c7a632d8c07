// The room's BYOD media as a program of its own (room_simulator byod-media)
// and the test's handle on it.

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "beamora/testing/byod_media.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"

namespace beamora::testing {

namespace {

using namespace std::chrono_literals;

}  // namespace

// Starts speaker, camera and mic in that order, each only when its key option is given, then
// publishes counters until SIGINT or SIGTERM and writes the recorded data last. Options are read
// as pairs from argv[2] on: a last option without a value is dropped, and a repeated one keeps its
// later value. Returns 2 without a folder, 1 when a part fails to start, 0 after a signal.
int RunByodMedia(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 2; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  const std::string folder = args["--folder"];
  if (folder.empty()) {
    std::fprintf(stderr, "byod-media needs --folder\n");
    return 2;
  }
  // Blocked signals stay pending until sigtimedwait takes them, and threads created later inherit
  // the mask. Otherwise a signal could end the process before the files at the end are written.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the threads start

  std::string detail;
  std::unique_ptr<ByodSpeakerReceiver> speaker;
  if (args.count("--speaker-key")) {
    speaker = std::make_unique<ByodSpeakerReceiver>();
    if (!speaker->Start(args["--speaker-key"], &detail)) {
      std::fprintf(stderr, "speaker: %s\n", detail.c_str());
      return 1;
    }
    std::printf("speaker %u\n", speaker->Port());
  }
  std::unique_ptr<ByodCameraSender> camera;
  if (args.count("--camera-key")) {
    ByodCameraOptions options;
    options.keyLine = args["--camera-key"];
    // A missing option reads as an empty string, which atoi turns into 0, so port 0 stands for
    // "not given" below.
    options.port = static_cast<uint16_t>(std::atoi(args["--camera-port"].c_str()));
    if (args.count("--width")) options.width = std::atoi(args["--width"].c_str());
    if (args.count("--height")) options.height = std::atoi(args["--height"].c_str());
    if (args.count("--lost-frame")) options.lostFrame = std::atoi(args["--lost-frame"].c_str());
    // Raises the bitrate with the picture size, at 4.5 per pixel: 1280 x 720 gives at least
    // 4147200. A higher default in the options stays.
    options.bitrate = std::max(options.bitrate, options.width * options.height * 9 / 2);
    camera = std::make_unique<ByodCameraSender>();
    if (options.port == 0 || !camera->Start(options, &detail)) {
      std::fprintf(stderr, "camera: %s\n", options.port == 0 ? "no --camera-port" : detail.c_str());
      return 1;
    }
  }
  std::unique_ptr<ByodMicSender> mic;
  if (args.count("--mic-key")) {
    ByodMicOptions options;
    options.keyLine = args["--mic-key"];
    options.port = static_cast<uint16_t>(std::atoi(args["--mic-port"].c_str()));
    if (args.count("--mic-hz")) options.frequency = std::atof(args["--mic-hz"].c_str());
    mic = std::make_unique<ByodMicSender>();
    if (options.port == 0 || !mic->Start(options, &detail)) {
      std::fprintf(stderr, "mic: %s\n", options.port == 0 ? "no --mic-port" : detail.c_str());
      return 1;
    }
  }
  std::printf("ready\n");
  // Output to a log file is buffered in full, so without the flush ByodMediaPeer::Start would not
  // see "ready" or the speaker's port.
  std::fflush(stdout);

  // Only parts that run write lines, so the names in the file depend on the options.
  auto writeCounters = [&](long long update) {
    {
      std::ofstream out(folder + "/counters.new");
      if (camera) {
        out << "camera.frames " << camera->Frames() << "\ncamera.key_frames " << camera->KeyFrames()
            << "\ncamera.packets " << camera->Packets() << "\ncamera.plis " << camera->Plis() << "\ncamera.nacks "
            << camera->Nacks() << "\ncamera.idrs_for_pli " << camera->IdrsForPli() << "\ncamera.unauthentic "
            << camera->Unauthentic() << "\ncamera.rtcp " << camera->Rtcp() << '\n';
      }
      if (mic) out << "mic.packets " << mic->Packets() << '\n';
      if (speaker) {
        out << "speaker.packets " << speaker->Packets() << "\nspeaker.unauthentic " << speaker->Unauthentic()
            << "\nspeaker.other_types " << speaker->OtherPayloadTypes() << "\nspeaker.first_sequence "
            << speaker->FirstSequence() << "\nspeaker.hz " << std::lround(speaker->Frequency()) << '\n';
      }
      out << "update " << update << '\n';
    }
    // The inner block has closed the stream by now, so the data is complete. The rename swaps the
    // file in one step, and a reader finds either the old counters or the new ones, never half a
    // file.
    std::rename((folder + "/counters.new").c_str(), (folder + "/counters").c_str());
  };
  const timespec tick{0, 50 * 1000 * 1000};
  for (long long update = 1;; ++update) {
    writeCounters(update);
    // Doubles as the 50 ms pause between rewrites: on a timeout it returns -1 and the loop goes
    // on, while a signal ends the wait at once.
    const int received = sigtimedwait(&signals, nullptr, &tick);
    if (received == SIGINT || received == SIGTERM) break;
  }
  if (camera) {
    // Stopped before its send times are read and written.
    camera->Stop();
    std::ofstream out(folder + "/camera.sends");
    for (const long long at : camera->SendTimes()) out << at << '\n';
  }
  if (mic) mic->Stop();
  if (speaker) {
    speaker->Stop();
    const auto samples = speaker->Samples();
    std::ofstream out(folder + "/speaker.raw", std::ios::binary);
    // Two bytes for each sample, without a header: 480 samples make 960 bytes.
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    std::ofstream arrivals(folder + "/speaker.arrivals");
    for (const long long at : speaker->ArrivalTimes()) arrivals << at << '\n';
  }
  return 0;
}

ByodMediaPeer::~ByodMediaPeer() {
  // The program must be gone before its folder is removed, as it rewrites the counters there until
  // it ends. The error_code overload keeps a failed removal from throwing out of the destructor.
  Stop();
  if (!m_folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }
}

bool ByodMediaPeer::Start(const std::string& program, const std::vector<std::string>& arguments, std::string* detail) {
  char pattern[] = "/tmp/byod_media_XXXXXX";
  if (!mkdtemp(pattern)) {
    if (detail) *detail = "no temporary folder";
    return false;
  }
  m_folder = pattern;
  std::vector<std::string> argv{program, "byod-media", "--folder", m_folder};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  m_pid = SpawnLogged(argv, m_folder + "/program.log");
  // Reads the whole log again on each poll and picks up the speaker's port on the way. The program
  // prints that port before "ready", so it is set by the time this returns true.
  auto ready = [&] {
    std::istringstream lines(Log());
    std::string word;
    while (lines >> word) {
      if (word == "speaker") {
        int port = 0;
        lines >> port;
        m_speakerPort = static_cast<uint16_t>(port);
      }
      if (word == "ready") return true;
    }
    return false;
  };
  // The wait also ends when the program exits early, which saves the full 15 s after a bad option.
  // The second ready() tells that case from a real start.
  if (m_pid > 0 && WaitUntil([&] { return ready() || WaitForExit(m_pid, 0ms); }, 15s) && ready()) return true;
  if (detail) *detail = "the room's media did not start: " + Log();
  Stop();
  return false;
}

void ByodMediaPeer::Stop() {
  if (m_pid > 0) StopChild(m_pid, 5s);
  // Makes a second Stop harmless, such as the destructor's after an explicit one.
  m_pid = -1;
}

std::string ByodMediaPeer::Log() const { return ReadFile(m_folder + "/program.log"); }

// Gives 0 for a name that is not in the file, so a part that does not run looks the same as one
// that has counted nothing.
long long ByodMediaPeer::Counter(const std::string& name) const {
  std::istringstream in(ReadFile(m_folder + "/counters"));
  std::string key;
  long long value = 0;
  while (in >> key >> value) {
    if (key == name) return value;
  }
  return 0;
}

namespace {

std::vector<long long> ReadTimes(const std::string& path) {
  std::istringstream in(ReadFile(path));
  std::vector<long long> times;
  for (long long at; in >> at;) times.push_back(at);
  return times;
}

}  // namespace

// The program writes this file only as it ends, so read it after Stop and before the destructor
// removes the folder.
std::vector<long long> ByodMediaPeer::CameraSendTimes() const { return ReadTimes(m_folder + "/camera.sends"); }

std::vector<long long> ByodMediaPeer::SpeakerArrivalTimes() const { return ReadTimes(m_folder + "/speaker.arrivals"); }

// Waits until the counters cover everything counted before the call. One new update is not enough:
// if 7 is read here, update 8 may already have taken its values, but 9 starts only after 8 is
// published. Returns false if the program no longer writes.
bool ByodMediaPeer::Settle() const {
  const long long now = Counter("update");
  return WaitUntil([&] { return Counter("update") >= now + 2; }, 5s);
}

}  // namespace beamora::testing
