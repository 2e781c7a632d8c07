#pragma once
// Holds the computer's sound on the room during a share through a pod that
// needs the audio driver, or during BYOD. Two requests (bit 0 share audio,
// bit 1 BYOD); raising either one switches the default output to the room
// audio device via the BYOD library, unless it is the default already.
// UI thread only.

#include <QObject>

class DriverAudioMgr : public QObject {
  Q_OBJECT

 public:
  static constexpr int kShareAudioBit = 1;
  static constexpr int kByodBit = 2;

  static DriverAudioMgr* Instance();

  // A raise from the cleared bit switches; a lowering only clears the bit.
  void SetShareAudioRequest(bool raise);
  void SetByodRequest(bool raise);
  // Clears both requests without switching.
  void ResetRequests();
  // With the share request set, switches when the room device is not the default.
  void EnsureRoomAudio();

  int Requests() const { return m_requests; }

  // The same requests under the names the pages call them by.
  void SetShareAudio(bool share) { SetShareAudioRequest(share); }
  void SetByodOpen(bool open) { SetByodRequest(open); }
  void CheckAudioDevice() { EnsureRoomAudio(); }
  void ClearState() { ResetRequests(); }

  // The BYOD library's share sound on or off, except on the pod's hardware
  // BYOD link: queued on the logic executor behind what is queued there (a
  // stop queued before it has run by then); the caller does not wait, as the
  // synchronous calls froze the window while the module answered.
  static void QueueShareAudioEnable(bool enable);

 private:
  DriverAudioMgr() = default;
  void SetRequest(int bit, bool raise);
  void SwitchAudio();

  int m_requests = 0;
};
