#pragma once

// A meeting room whose user accepts every share, played over a
// RoomSimulator: the room's name in its base-information report
// (PlayShare), its answer to the computer's capability report, a start with
// a fresh SRTP key and its own video port for every "/share/v1/incoming",
// the computer's sound asked for over "/audiorelay/v1/start" when the share
// carries it, and the room's stop on demand. What arrives is checked with
// libsrtp2 and decoded by ffmpeg (ShareVideoReceiver) into the room's
// folder:
//   latest.png     the latest picture, rewritten about once a second
//   share-N.mp4    the N-th share's pictures, written when it stops; N is
//                  the next number no share-N file of the folder has yet
//   share-N.wav    its sound, when it carried any
//   share-N.log    ffmpeg's report of the pictures
// One line per event goes to `onEvent`:
//   connected <address>:<port> "<device name>"
//   share started <uuid> <codec> <width>x<height> <fps> fps
//   first picture <width>x<height> <ms> ms after the start
//   sound started <codec> <rate> Hz <channels> channel(s)
//   share stopped <uuid> <pictures> pictures in <seconds> s
//   disconnected <address>:<port>
// With `byod`, the room also offers BYOD (RoomSimulator::PlayByod): it
// answers the computer's "/byod/v1/capability_notify" with its capability
// and streams its camera (ByodCameraSender, the H.264 pattern) to the video
// port of each start body on "/byod/v1/status/control" until the computer
// switches the video off or goes; with the start body's audio port, its
// microphone (ByodMicSender, a sine of `byodMicHz` whose sign turns at each
// whole second, from the steady time the line gives) and its speaker
// (ByodSpeakerReceiver) through the computer's audio relay ("byod-spk-N",
// "byod-mic-N" on "/audiorelay/v1/start") until the audio is switched off or
// the computer goes; the speaker's sound is then kept as byod-speaker-N.wav
// (N the next number no such file of the folder has):
//   byod offered
//   byod camera started <width>x<height> to port <port>
//   byod camera stopped <frames> frames
//   byod audio started: microphone <hz> Hz to port <port>, speaker at port <port>, the tone from monotonic
//     <ns> ns, its sign turning each second
//   byod audio stopped: the speaker received <packets> packets[, the first <ms> ms after the start[, its first
//     sound <ms> ms after it]][, saved <wav>]
// The room's work runs on a thread of its own; libsrtp2 is initialised in
// this process (see ShareVideoReceiver).

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "beamora/testing/room_simulator.h"

namespace beamora::testing {

inline constexpr char kCapabilityReportPath[] = "/castproxy/v1/capability/report";
inline constexpr char kAudioRelayStart[] = "/audiorelay/v1/start";
inline constexpr char kAudioRelayStop[] = "/audiorelay/v1/stop";
inline constexpr char kByodCapabilityNotify[] = "/byod/v1/capability_notify";
inline constexpr char kByodCapability[] = "/byod/v1/capability";
inline constexpr char kByodStatusControl[] = "/byod/v1/status/control";

struct AcceptingRoomOptions {
  std::string folder;  // made when missing
  std::string name = "Room Simulator";
  std::string mac = "0a1b2c3d4e5f";
  // Each share stops this long after its start; zero: when asked or released.
  std::chrono::milliseconds stopAfter{0};
  // The largest picture the room takes; a smaller request is taken as asked.
  int maxWidth = 1920;
  int maxHeight = 1080;
  int maxFps = 30;
  bool byod = false;
  double byodMicHz = 1000;  // the room microphone's tone
  std::function<void(const std::string&)> onEvent;
};

class AcceptingRoom {
 public:
  // Plays the room on `room` (not started yet), which outlives this object.
  AcceptingRoom(RoomSimulator& room, AcceptingRoomOptions options);
  ~AcceptingRoom();  // a running share ends as stopped (its files written)
  AcceptingRoom(const AcceptingRoom&) = delete;
  AcceptingRoom& operator=(const AcceptingRoom&) = delete;

  // The room's user ends the running share: "/audiorelay/v1/stop" for its
  // sound, "/share/v1/stop" with the reason "Release". Returns once the
  // share's files are written; false when no share ran.
  bool StopShare();
  // Shares stopped so far.
  int Stopped() const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

}  // namespace beamora::testing
