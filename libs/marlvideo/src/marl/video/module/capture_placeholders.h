#pragma once

#include <string>
#include <vector>

#include "marl/capture/capture.h"
#include "marl/capture_ipc/capture_ipc.h"

namespace marl::business::talk::media::capture {

// The capture module where no capture agent exists: it opens nothing and
// never emits. Safe on any thread, before and after OnStart/OnStop.
class CaptureMock final : public marl::capture::Capture {
 public:
  marl::capture::CaptureSignals& GetSignals() override { return m_signals; }
  bool OpenWindows(const marl::video::ShareWindow&) override { return false; }
  void CloseWindows() override {}
  void ConnectMainProcess(int) override {}
  void SetEnableCursorSplit(bool) override {}
  void SetIncludeWindows(const std::vector<long long>&) override {}
  void SetNotNecessaryWindows(const std::vector<long long>&) override {}
  void SetNotFilterProcess(const std::vector<long long>&) override {}
  void SetFilterProcess(const std::vector<long long>&) override {}
  void StartAgentProcess() override {}
  void ReleaseAgentProcess() override {}
  void SetYuv444Enable(bool) override {}
  void UpdateCaptureFrameRate(int) override {}
  void ReleaseFrame(long long) override {}

 private:
  marl::capture::CaptureSignals m_signals;
};

}  // namespace marl::business::talk::media::capture

namespace marl::capture_ipc {

class CaptureIpcMock final : public CaptureIpc {
 public:
  std::string GetChannelName() override { return {}; }
  bool IsConnected() override { return false; }
  void Disconnect() override {}
  int GetAgentProcessId() override { return 0; }
};

}  // namespace marl::capture_ipc
