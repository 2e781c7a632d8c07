#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "marl/cast_transfer/cast_transfer_parts.h"

namespace marl::base::threading {
class Executor;
}

namespace marl::cast_transfer::gadget {

// The module's gadget part over libruzeridir. Must be owned by a
// std::shared_ptr (the library's event callback reaches it through a weak
// reference, so a late event after the wrapper is gone finds nothing).
//
// Every library call runs on one "gadget worker" thread, in call order; each
// operation waits for its task at most the library's own time-out plus 2 s
// and answers its failure value when that bound passes (the task still runs
// to its end on the worker): a pod that stops answering must not hold the
// caller, often the logic executor, for good. Operations may be called from any thread; a
// fiber that waits is suspended, a plain thread blocks.
//
// Pod events arrive on the library's threads: each is logged, and those of
// device 0 raise the part's gadget signals (2/3 system, 10/11 network, 30
// key pad) without waiting for their handlers.
class GadgetWrapperImpl final : public GadgetWrapper, public std::enable_shared_from_this<GadgetWrapperImpl> {
 public:
  // Sets the library's log to all areas at level 7 into
  // `<logFolder>/gadget/ruzeridir.log` (the framework's log folder when
  // empty; no file when neither is known).
  explicit GadgetWrapperImpl(const std::string& logFolder = {});
  ~GadgetWrapperImpl() override;
  GadgetWrapperImpl(const GadgetWrapperImpl&) = delete;
  GadgetWrapperImpl& operator=(const GadgetWrapperImpl&) = delete;

  // Opens the library and registers the event handler; true only when both
  // succeeded. Success also installs the gadget stream transport as the UCP
  // library's socket type 2.
  bool GadgetInit() override;
  // Unregisters the handler while a pod is connected, closes the library and
  // removes socket type 2.
  void GadgetExit() override;
  bool GadgetSetLed(const GadgetLedParams& params) override;
  bool GadgetFactoryReset() override;
  // Packs the pod's logs and pulls the archive to the local `path`.
  bool GadgetExportLog(const std::string& path) override;
  bool GetGadgetLibInitState() override { return m_bInit.load(); }
  // Refuses a `localFile` that is not a regular file; pushes it to
  // `podFile` and, only when that succeeded, starts the upgrade from it.
  bool UpgradeDevice(const std::string& localFile, const std::string& podFile) override;
  std::string GadgetGetSwVer() override;
  std::string GadgetGetHwVer() override;
  std::string GadgetGetMac() override;
  int GadgetGetUpgradeId() override;
  bool GadgetIsSupportTls() override;

  bool IsPodConnected() const { return m_bDevConnected.load(); }

 private:
  struct Event {
    uint32_t id, size, devid, value1, value2;
  };
  static void DeliverEvent(void* receiver, const uint8_t* data, int count);
  void HandleEvent(const Event& event);

  // Runs `task` on the worker and waits at most `bound`; `fallback` when the
  // bound passed or the task could not run.
  template <typename T, typename F>
  T RunBounded(const char* name, std::chrono::milliseconds bound, T fallback, F task);
  // Reads up to the kept size of a pod file; false when the pull failed.
  bool PullText(const char* podPath, std::string* text);
  bool Usable(const char* operation);

  std::shared_ptr<marl::base::threading::Executor> m_worker;
  std::atomic<bool> m_bInit{false};
  std::atomic<bool> m_bDevConnected{false};
  std::atomic<bool> m_bNetConnected{false};
  uint64_t m_receiverId = 0;  // the event context; Init and Exit, one caller at a time
};

}  // namespace marl::cast_transfer::gadget
