// HID access over the device seam: up to eight open pod interfaces, each
// with a thread that reads reports from the seam into a ring of 1024 slots,
// so that a slow consumer never holds up the device.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beamora/os/device_backend.h"
#include "beamora/os/hid_report_size.h"
#include "gg_internal.h"

using namespace ruzeridir;

namespace ruzeridir {
void HidNotifyChange();
}  // namespace ruzeridir

namespace {

constexpr int kContexts = 8;
constexpr int kRing = 1024;
constexpr uint16_t kProducts[] = {0xB022, 0xB06D, 0xB090, 0xB0AA, 0xB0BC, 0xB0BD, 0xB0BE, 0xB0BF, 0xB0C0, 0xB0C1};

}  // namespace

struct hid_context {
  std::mutex mutex;
  std::condition_variable arrived;
  bool inUse = false;
  std::unique_ptr<beamora::os::HidDevice> device;
  std::string path;
  std::string location;
  uint16_t vid = 0, pid = 0;
  int inputSize = kReportLen;
  std::vector<std::vector<uint8_t>> slots;
  std::vector<int> lengths;
  int writeIndex = 0, readIndex = 0;
  bool disconnected = false, shutdown = false, exited = true;
  std::thread thread;
  uint64_t overflows = 0;
};

namespace {

struct HidTable {
  std::mutex mutex;
  hid_context contexts[kContexts];
  int open = 0;
  bool started = false;
  std::shared_ptr<beamora::os::DeviceBackend> backend;
  std::unique_ptr<beamora::os::HotplugSource> hotplug;
  std::atomic<bool> changed{true};
  std::mutex wakeMutex;
  std::condition_variable wake;
  bool woken = false;  // a wake-up not yet taken by a wait
  std::chrono::steady_clock::time_point lastScan{};
  std::vector<beamora::os::HidInterfaceInfo> candidates;
};

HidTable& Table() {
  static HidTable* table = new HidTable;
  return *table;
}

bool IsPodInterface(const beamora::os::HidInterfaceInfo& info, uint16_t vendor, uint16_t product) {
  if (info.usagePage != 0xFFFF || info.vid != vendor) return false;
  if (info.pid == product) return true;
  for (uint16_t p : kProducts) {
    if (info.pid == p) return true;
  }
  return false;
}

// The context's reader: reports go into the ring only, so the read never
// waits on anything of the work layer.
void ReadLoop(hid_context* c) {
  std::vector<uint8_t> buffer(static_cast<size_t>(c->inputSize));
  for (;;) {
    {
      // A full ring holds the device back instead of overwriting a report:
      // bytes of a tunnel are never lost here.
      std::unique_lock<std::mutex> lock(c->mutex);
      if (c->lengths[c->writeIndex] > 0) {
        ++c->overflows;
        if (c->overflows == 1) GLOG(kUsb, 4, "HID CB overflow %d", c->writeIndex);
        c->arrived.wait(lock, [&] { return c->shutdown || c->lengths[c->writeIndex] == 0; });
      }
      if (c->shutdown) break;
    }
    const int n = c->device->Read(buffer.data(), buffer.size(), 100);
    std::unique_lock<std::mutex> lock(c->mutex);
    if (n < 0) {
      GLOG(kUsb, 6, "user plugout cause remove start");
      GLOG(kUsb, 3, "user plugout cause remove(%p, %ld),disconnected=1", static_cast<void*>(c), 0L);
      c->disconnected = true;
      c->arrived.notify_all();
      GLOG(kUsb, 6, "user plugout cause remove done");
      break;
    }
    if (n == 0) continue;
    const int slot = c->writeIndex;
    std::memcpy(c->slots[slot].data(), buffer.data(), static_cast<size_t>(n));
    c->lengths[slot] = n;
    c->writeIndex = (slot + 1) % kRing;
    lock.unlock();
    // After the unlock: the woken reader does not block again on the mutex
    // (contexts live as long as the process).
    c->arrived.notify_all();
  }
  std::lock_guard<std::mutex> lock(c->mutex);
  if (c->disconnected) GLOG(kUsb, 6, "hidreadexit(%p, %ld),finish,disconnected=1", static_cast<void*>(c), 0L);
  else if (c->shutdown) GLOG(kUsb, 6, "hidreadexit(%p, %ld),break,shutdown_thread=1", static_cast<void*>(c), 0L);
  c->exited = true;
  c->arrived.notify_all();
  GLOG(kUsb, 6, "hidreadexit(%p, %ld),%d,%d", static_cast<void*>(c), 0L, c->disconnected ? 1 : 0, c->shutdown ? 1 : 0);
}

}  // namespace

extern "C" {

GG_API hid_context_t* hid_open(uint16_t vendor, uint16_t product, const char*, int*) {
  if (vendor == 0) {
    GLOG(kUsb, 6, "new version delete cid open!");
    return nullptr;
  }
  return Guard<hid_context_t*>(nullptr, [&]() -> hid_context_t* {
    HidTable& t = Table();
    std::unique_lock<std::mutex> lock(t.mutex);
    if (!t.started) {
      t.backend = beamora::os::CurrentDeviceBackend();
      if (!t.backend) {
        GLOG(kUsb, 3, "libusb_init() failed");
        return nullptr;
      }
      GLOG(kUsb, 6, "libusb_init() ok");
      GLOG(kUsb, 5, "exclusive open is advisory on this system");
      t.hotplug = t.backend->NewHotplugSource();
      if (t.hotplug) {
        HidTable* table = &t;
        t.hotplug->Start([table](const beamora::os::HotplugEvent&) {
          table->changed = true;
          HidNotifyChange();
        });
      }
      for (auto& c : t.contexts) {
        std::lock_guard<std::mutex> cl(c.mutex);
        if (!c.slots.empty()) continue;  // kept from an earlier start
        c.slots.assign(kRing, std::vector<uint8_t>(kReportLen));
        c.lengths.assign(kRing, 0);
      }
      t.started = true;
    }
    // One enumeration per hot-plug event and one every 2 s; the candidates
    // found are tried one per call until used up.
    const auto now = std::chrono::steady_clock::now();
    if (t.changed.exchange(false) || now - t.lastScan >= std::chrono::seconds(2)) {
      t.lastScan = now;
      t.candidates.clear();
      for (auto& info : t.backend->Hid().Enumerate(vendor, 0)) {
        if (IsPodInterface(info, vendor, product)) t.candidates.push_back(info);
      }
    }
    while (!t.candidates.empty()) {
      const beamora::os::HidInterfaceInfo info = t.candidates.front();
      t.candidates.erase(t.candidates.begin());
      bool held = false;
      hid_context* freeContext = nullptr;
      for (auto& c : t.contexts) {
        std::lock_guard<std::mutex> cl(c.mutex);
        if (c.inUse && c.path == info.path) held = true;
        if (!c.inUse && !freeContext) freeContext = &c;
      }
      if (held || !freeContext) continue;
      std::string error;
      auto device = t.backend->Hid().Open(info.path, true, &error);
      if (!device) continue;
      if (beamora::os::MaxInputReportSize(device->ReportDescriptor()) != static_cast<size_t>(kReportLen)) continue;
      hid_context* c = freeContext;
      {
        std::lock_guard<std::mutex> cl(c->mutex);
        c->inUse = true;
        c->device = std::move(device);
        c->path = info.path;
        c->location = std::to_string(info.locationId);
        c->vid = info.vid;
        c->pid = info.pid;
        c->inputSize = kReportLen;
        std::fill(c->lengths.begin(), c->lengths.end(), 0);
        c->writeIndex = c->readIndex = 0;
        c->disconnected = c->shutdown = false;
        c->exited = false;
        c->overflows = 0;
      }
      ++t.open;
      GLOG(kUsb, 6, "[%s %d] VID: 0x%x PID: 0x%x usagePage:0x%x", __func__, __LINE__, info.vid, info.pid, info.usagePage);
      GLOG(kUsb, 6, "hidopen(%p, %ld)", static_cast<void*>(c), 0L);
      c->thread = std::thread(ReadLoop, c);
      GLOG(kUsb, 6, "hidopen(%p, %ld) done", static_cast<void*>(c), 0L);
      return c;
    }
    return nullptr;
  });
}

GG_API int hid_write(hid_context_t* c, const uint8_t* data, size_t length) {
  if (!c || !data) return -1;
  std::unique_lock<std::mutex> lock(c->mutex);
  if (c->disconnected || !c->device) {
    GLOG(kUsb, 3, "set_report but dev has been disconnected(%d,%p)", c->disconnected ? 1 : 0, static_cast<void*>(c));
    return -1;
  }
  beamora::os::HidDevice* device = c->device.get();
  lock.unlock();  // the device takes a reader and a writer at once
  const int n = device->Write(data, length);
  if (n < 0) {
    GLOG(kUsb, 3, "set_report failed,0x%x", static_cast<unsigned>(-n));
    return -1;
  }
  return static_cast<int>(length);
}

GG_API int hid_read_timeout(hid_context_t* c, uint8_t* buffer, size_t size, int ms) {
  if (!c || !buffer) return -1;
  std::unique_lock<std::mutex> lock(c->mutex);
  auto take = [&]() -> int {
    const int n = std::min(c->lengths[c->readIndex], static_cast<int>(size));
    std::memcpy(buffer, c->slots[c->readIndex].data(), static_cast<size_t>(n));
    c->lengths[c->readIndex] = 0;
    c->readIndex = (c->readIndex + 1) % kRing;
    c->arrived.notify_all();
    return n;
  };
  if (c->lengths[c->readIndex] > 0) return take();
  if (c->disconnected || c->shutdown || !c->inUse) return -1;
  if (ms < 1) return 0;
  c->arrived.wait_for(lock, std::chrono::milliseconds(ms),
                      [&] { return c->lengths[c->readIndex] > 0 || c->disconnected || c->shutdown; });
  if (c->lengths[c->readIndex] > 0) return take();
  return c->disconnected || c->shutdown ? -1 : 0;
}

GG_API void hid_close(hid_context_t* c) {
  if (!c) return;
  GLOG(kUsb, 6, "hidclose(%p, %ld),%d,%d", static_cast<void*>(c), 0L, c->disconnected ? 1 : 0, c->shutdown ? 1 : 0);
  std::unique_lock<std::mutex> lock(c->mutex);
  if (!c->inUse) return;
  // The reader thread stands where a run loop serves the device elsewhere.
  GLOG(kUsb, 6, "hidclose(%p, %ld),runloop=%p", static_cast<void*>(c), 0L, static_cast<void*>(c->device.get()));
  c->shutdown = true;
  c->arrived.notify_all();
  const bool started = c->thread.joinable();
  GLOG(kUsb, 6, "hidclose(%p, %ld),thread=%d,%d", static_cast<void*>(c), 0L, started ? 1 : 0, c->exited ? 1 : 0);
  bool ended = c->exited;
  if (started && !ended) {
    GLOG(kUsb, 6, "hidclose(%p, %ld),thread runing", static_cast<void*>(c), 0L);
    GLOG(kUsb, 6, "hidclose(%p, %ld),wait thread exit", static_cast<void*>(c), 0L);
    // The reader wakes within its 100 ms read; a device that never answers is
    // left to it rather than hanging the caller.
    ended = c->arrived.wait_for(lock, std::chrono::seconds(2), [&] { return c->exited; });
  }
  std::thread thread = std::move(c->thread);
  std::unique_ptr<beamora::os::HidDevice> device;
  if (ended) {
    device = std::move(c->device);
  } else {
    GLOG(kUsb, 3, "hidclose(%p, %ld),reader did not end in 2 s, device left open", static_cast<void*>(c), 0L);
    (void)c->device.release();
  }
  c->inUse = false;
  c->path.clear();
  const int disconnected = c->disconnected ? 1 : 0, shutdown = c->shutdown ? 1 : 0;
  lock.unlock();
  if (thread.joinable()) {
    if (ended) {
      GLOG(kUsb, 6, "hidclose(%p, %ld),thread need join", static_cast<void*>(c), 0L);
      thread.join();
      GLOG(kUsb, 6, "hidclose(%p, %ld),thread join done", static_cast<void*>(c), 0L);
    } else {
      thread.detach();
    }
  }
  GLOG(kUsb, 6, "hidclose(%p, %ld),thread done", static_cast<void*>(c), 0L);
  if (device) {
    device.reset();
    GLOG(kUsb, 6, "hidclose(%p, NULL),%d,%d,device close", static_cast<void*>(c), disconnected, shutdown);
  }
  {
    std::lock_guard<std::mutex> tl(Table().mutex);
    --Table().open;
  }
  GLOG(kUsb, 6, "hidclose(%p, %ld),done", static_cast<void*>(c), 0L);
}

GG_API int hid_get_report_length(hid_context_t* c) { return c ? kReportLen : 0; }

GG_API int hid_get_location(hid_context_t* c, char* buffer, int size) {
  if (!c || !buffer || size < 1) return -1;
  std::lock_guard<std::mutex> lock(c->mutex);
  const int n = std::min(size, 128);
  std::memset(buffer, 0, static_cast<size_t>(n));
  std::memcpy(buffer, c->location.data(), std::min(c->location.size(), static_cast<size_t>(n - 1)));
  return 0;
}

}  // extern "C"

namespace ruzeridir {

void HidNotifyChange() {
  HidTable& t = Table();
  std::lock_guard<std::mutex> lock(t.wakeMutex);
  t.woken = true;
  t.wake.notify_all();
}

void HidWaitChange(int ms) {
  HidTable& t = Table();
  std::unique_lock<std::mutex> lock(t.wakeMutex);
  t.wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return t.woken; });
  t.woken = false;
}

// The library's stop: the hot-plug source stops and the next open starts
// afresh, with the device backend current then (the contexts are closed by
// then; their rings stay for reuse).
void HidShutdown() {
  HidTable& t = Table();
  std::shared_ptr<beamora::os::DeviceBackend> backend;  // outlives its hot-plug source
  std::unique_ptr<beamora::os::HotplugSource> hotplug;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    hotplug = std::move(t.hotplug);
    backend = std::move(t.backend);
    t.started = false;
    t.candidates.clear();
    t.changed = true;
  }
  if (hotplug) hotplug->Stop();
}
}  // namespace ruzeridir
