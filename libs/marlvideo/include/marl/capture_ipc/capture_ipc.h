#pragma once

// The capture IPC module's interface: the channel between the main process
// and its capture agent.

#include <string>

#include "marl/base/module/module.h"

namespace marl::capture_ipc {

class __attribute__((visibility("default"))) CaptureIpc : public marl::base::module::Module {
 public:
  // The agent's channel name; empty while none is open.
  virtual std::string GetChannelName() = 0;
  virtual bool IsConnected() = 0;
  virtual void Disconnect() = 0;
  // The agent's process id; 0 while none runs.
  virtual int GetAgentProcessId() = 0;
};

}  // namespace marl::capture_ipc
