// Pod reports into the gadget library's receive path (header checks,
// sequence check, reply matching, reassembly, delivery to tunnel, file,
// command-output and loop users, the event queue): nothing is read outside a
// report, no message grows past 1 MiB, at most 16 partial messages wait.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "hwork_internal.h"

namespace {

using namespace ruzeridir;

constexpr uint32_t kHandles[4] = {0x11223344, 5, 9, 7};  // socket, file, command output, loop

Device* Setup() {
  gagt_log_init("FUZ", 3, 0, nullptr);  // a file output without a file: lines are dropped
  Device* dev = DeviceRecord(0);
  wait_create(&dev->eventWake);
  wait_create(&dev->sendWake);
  for (int t = 0; t < 4; ++t) hwork_user_create(dev->tables[t], kHandles[t], nullptr, nullptr);
  dev->id = 0;
  return dev;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Device* const dev = Setup();
  for (const auto& report : beamora::fuzz::SplitDatagrams(data, size)) {
    // Reports are read into buffers of the report length; a short read is
    // passed with its length.
    std::vector<uint8_t> frame(report.begin(), report.end());
    frame.shrink_to_fit();
    hwork_dev_recvtask(nullptr, 0, 0, frame.data(), static_cast<int>(frame.size()));
  }
  for (auto& table : dev->tables) {
    std::lock_guard<std::mutex> lock(table.lock);
    for (auto& user : table.users) {
      std::lock_guard<std::mutex> q(user->queueLock);
      for (const auto& message : user->queue) BEAMORA_FUZZ_CHECK(message.size() <= kMaxMessage);
      user->queue.clear();
      user->broken = false;
      user->told = false;
    }
  }
  {
    std::lock_guard<std::mutex> lock(dev->eventLock);
    dev->events.clear();
  }
  return 0;
}
