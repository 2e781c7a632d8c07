#pragma once
// The bridge to the room-audio stand-in (the virtual audio device's peer):
// a Unix-domain stream socket of this user in "$XDG_RUNTIME_DIR/beamora"
// carrying little-endian messages of a 16-byte header (send time in ms,
// kind, total length) and their payload. Playback arrives as 16-bit PCM and
// is handed on in 640-byte frames; capture requests are answered with the
// current talk's audio as 32-bit floats at 32000 Hz, mono; mutes and
// volumes travel both ways.
//
// One bridge per process, reached only through the entry functions; while
// none exists each does nothing or answers its default.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace marl::byod {

using PlaybackCallback = std::function<void(const char* data, int bytes, void* user)>;
using StreamCallback = std::function<void(int stream, int active, void* user)>;
using TelCallback = std::function<void(int type, int value, void* user)>;
using VolumeCallback = std::function<void(int volume, void* user)>;
using MuteCallback = std::function<void(bool muted, void* user)>;

// Message kinds.
enum BridgeKind : std::uint32_t {
  kBToEPlaybackNotification = 0,
  kBToECaptureNotification = 1,
  kBToECaptureData = 2,
  kBToEStartCallNotification = 4,
  kBToEEndCallNotification = 5,
  kBToEMac2DevMuteSPK = 6,
  kBToEMac2DevMuteMic = 7,
  kBToEDev2MacMuteSPK = 8,
  kBToEDev2MacMuteMic = 9,
  kBToEMac2DevSPKVolume = 10,
  kBToEMac2DevMIcVolume = 11,
  kBToEDev2MacSPKVolume = 12,
  kBToEAudioDataSwitch = 14,
};

struct AudioDeviceConfig {
  int sampleRate = 32000;
};

// "$XDG_RUNTIME_DIR/beamora/room-audio.sock"; empty without a private runtime folder.
std::string RoomAudioSocketPath();

// Where and whether the bridge starts (tests name their own socket and skip
// the installation check).
struct BridgeOptions {
  std::string socketPath;  // empty: RoomAudioSocketPath()
  bool checkInstalled = true;
  int retryMs = 2000;      // the first wait after a failed connect, doubled on each further one
  int maxRetryMs = 10000;  // up to this
};

bool AudioDriverInit(const AudioDeviceConfig& config);
bool AudioDriverInitWith(const BridgeOptions& options);
void AudioDriverQuit();
void AudioDriverSetUserData(void* user);
void AudioDriverSetPlaybackCallback(const PlaybackCallback& callback);
void AudioDriverSetStreamCallback(const StreamCallback& callback);
void AudioDriverSetTelCallback(const TelCallback& callback);
void AudioDriverSetSpkVolumeCallback(const VolumeCallback& callback);
void AudioDriverSetMicVolumeCallback(const VolumeCallback& callback);
void AudioDriverSetSpkMuteCallback(const MuteCallback& callback);
void AudioDriverClearPlaybackCallback();
void AudioDriverClearStreamCallback();
void AudioDriverClearTelCallback();
void AudioDriverClearSpkVolumeCallback();
void AudioDriverClearMicVolumeCallback();
void AudioDriverClearSpkMuteCallback();
void AudioDriverSendMicMute(bool mute);
void AudioDriverSpkVolumeUp(int step);
void AudioDriverSpkVolumeDown(int step);
void AudioDriverSendSpkMute();
bool AudioDriverGetSpkMute();
int AudioDriverGetSpkVolume();
int AudioDriverGetMicVolume();
bool AudioDriverGetMute(int type);
int AudioDriverGetPlaybackActive();
int AudioDriverGetCaptureActive();
bool AudioDriverStartAudio();
bool AudioDriverStopAudio();
bool AudioDriverStartShareAudio();
bool AudioDriverStopShareAudio();
void AudioDriverSetByodState(bool byod);
bool AudioDriverDebugPlayback(bool enable);
bool AudioDriverDebugCapture(bool enable);
void AudioDriverSetCurrentTalkId(int talkId);
// The room-audio service has just come up: a bridge waiting to retry its
// connect tries at once instead of at the end of its back-off (up to
// maxRetryMs), during which the room's sound would be lost.
void AudioDriverServiceUp();
// Whether the bridge's socket connection is up (tests).
bool AudioDriverConnected();
// Hands `size` bytes to the bridge as if its socket had read them: cached
// and processed on the calling thread under the reader's lock (benchmarks).
// False without a bridge or on a protocol error, which empties the cache as
// a lost connection does.
bool AudioDriverReceive(const std::uint8_t* data, std::size_t size);

}  // namespace marl::byod
