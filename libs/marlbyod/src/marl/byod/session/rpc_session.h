#pragma once

// BYOD through the RPC client's login to a room host: control travels as the
// little-endian channel messages on the BYOD channel (rpc_channel.h), the
// media on the base's channels and sessions. The channel's bytes are cut
// into messages on the receiving thread and each message is handled on the
// logic executor.

#include <memory>
#include <mutex>
#include <string>

#include "marl/byod/session/byod_session.h"
#include "marl/byod/session/rpc_channel.h"

namespace marl::rpc_client {
class RpcClient;
}

namespace marl::byod {

class RpcSession : public ByodSession {
 public:
  RpcSession(long long clientHandle, const std::string& hostIp);

  void Init() override;
  void UnInit() override;
  void StartByod() override;
  void StopByod(int reason) override;
  void OnRequest(const ByodMessage& message) override;
  void ControlByod(const ByodStatusInfo& status) override;
  void Reconnected() override;
  void ControlByodVideo(const ByodStatusInfo& status) override;
  void ControlByodAudio(const ByodStatusInfo& status) override;
  void OpenByodCamera() override;
  void OpenByodVideo() override { OpenByodCamera(); }
  void OnTelStateChanged(TelState state, int value) override;
  void OnMicVol(int /*volume*/) override {}
  void OnSpkVol(int volume) override;
  void OnAudioDriverState(AudioDriverType type, bool open) override;
  void OnSpkMute(bool mute) override;
  void OnRecvChannelData(int channelId, const std::vector<int8_t>& data) override;
  void SetByodChannelId(int channelId) override;
  int GetByodChannelId() override { return m_byodChannelId; }
  std::string OnStartByod(const std::string& body) override;

  void CreateByodChannel();
  void SendDeviceEvent(std::uint32_t code, int value);
  void SendVideoControl(bool start);
  // A message of the room, on the logic executor.
  void OnRecvHdr(const rpc_channel::Message& message);
  void HostDevKeyEvent(int key, int amount);
  void StartByodUacAndUvc(std::uint32_t event, int state, int port, const std::string& keyText);

 private:
  bool OverGadget() const;
  void AnnounceDevices(bool withEntry);
  void RestartCameraVideo();

  std::atomic<int> m_byodChannelId{0};
  std::shared_ptr<rpc_client::RpcClient> m_rpcClient;
  // The receiving thread's reassembly of the BYOD channel.
  std::mutex m_streamMutex;
  rpc_channel::Reassembler m_stream;
  std::uint64_t m_skipsLogged = 0;
};

}  // namespace marl::byod
