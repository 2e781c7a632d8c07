#pragma once

// Process-wide manager of local UDP ports, one fixed range per media purpose.
// A port is free if, when taken, the cast-transfer module can bind a UDP
// channel to it on every interface; another socket may grab it between that
// probe and the caller's use, and a taken port is never given back. Each
// range walks forward from where the last take ended and wraps once to its
// start.

#include <map>
#include <memory>
#include <mutex>

namespace marl::cast_transfer {
class CastTransfer;
}
namespace marl::base::log {
class Logger;
}

namespace marl::cast {

enum PortModule : int {
  PortModuleVideo = 0,
  PortModuleAudio = 1,
  PortModuleRdp = 2,
  PortModuleRecord = 3,
  PortModuleRecordLocal = 4,
  PortModuleRecordRemote = 5,
  PortModulePing = 6,
  PortModuleClientUpd = 7,
  PortModuleCooperateUpload = 8,
};

class PortMng {
 public:
  // Made on first use with the cast-transfer module then filed.
  static PortMng& GetInstance();

  // For tests: a manager over the given module (may be empty).
  explicit PortMng(std::shared_ptr<marl::cast_transfer::CastTransfer> castTransfer);

  // Takes a free port from the module's range; 0 if it has none or no range
  // exists.
  // Any thread; one take at a time, its probes included.
  int TakePort(PortModule module);
  // Whether a UDP channel can be bound to the port now; takes no lock.
  bool CheckAvailablePort(int port);
  void AddPortRange(PortModule module, int first, int last);

 private:
  struct Range {
    int first = 0;
    int last = 0;
    int next = 0;  // 0: no search yet
  };

  std::mutex m_mutex;
  std::map<int, Range> m_ranges;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::shared_ptr<marl::cast_transfer::CastTransfer> m_castTransfer;
};

}  // namespace marl::cast
