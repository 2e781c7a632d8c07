#pragma once
// The camera extension: publishes "Corvane Room Camera" to local readers
// (the camera socket, and a v4l2loopback device where one exists), shows the
// placeholder picture at 30 frames a second while no client feeds the sink,
// and forwards the client's pictures while one does. One process per user.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camext/wire.h"
#include "marl/byod/driver/dal_socket_server.h"

namespace camext {

struct ProviderOptions {
  std::string readerSocket;  // empty: ReaderSocketPath()
  std::string sinkSocket;    // empty: SinkSocketPath()
  std::string placeholder;   // the PNG
  std::string version;
  bool loopbackInUse = false;  // a present loopback device counts as one streaming reader
  std::chrono::milliseconds idleExit{10000};
};

class CameraExtensionProvider {
 public:
  explicit CameraExtensionProvider(ProviderOptions options);
  ~CameraExtensionProvider();

  // Start-up: the placeholder, the reader socket and the sink socket. False
  // with the start-up failure's text in `error`; `alreadyRunning` when
  // another extension of this user answers on the sink socket.
  bool Start(std::string& error, bool& alreadyRunning);
  // Serves until no sink client was connected for the idle limit.
  void Run();

 private:
  struct SinkClient;
  void AcceptSink();
  bool ReadSink(SinkClient& client);
  void SendToSink(SinkClient& client, std::uint32_t command, const std::string& text);
  void StreamingChanged();
  void ArmTimer(bool on);
  void Tick();
  void Forward(const std::uint8_t* picture);
  int StreamingCount() const;
  std::string Property() const { return "sc=" + std::to_string(StreamingCount()); }
  void OpenLoopback();

  ProviderOptions m_options;
  marl::byod::DalSocketServer m_readers;
  std::vector<std::uint8_t> m_placeholder;  // UYVY, kFrameBytes
  int m_sinkFd = -1;
  unsigned long long m_sinkInode = 0;
  int m_timerFd = -1;
  int m_changeFd = -1;
  int m_loopbackFd = -1;
  bool m_timerOn = false;
  int m_lastCount = 0;
  std::vector<std::unique_ptr<SinkClient>> m_sinkClients;
};

// Decodes the placeholder PNG into one UYVY picture of the camera's size;
// none when it cannot be read.
std::optional<std::vector<std::uint8_t>> LoadPlaceholder(const std::string& path, bool& missing);

}  // namespace camext
