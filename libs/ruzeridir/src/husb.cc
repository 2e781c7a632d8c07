// The host USB manager: sixteen slots (index = device id), the detection
// thread that opens pod interfaces, promotes them after two idle passes and
// reports departures, one read thread per interface, the bottom half that
// hands every report to the work layer, and the channel I/O that writes
// frames back to back.

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "gg_internal.h"
#include "husb_internal.h"

using namespace ruzeridir;

uint32_t config_use_setupcid = 0;
uint32_t config_use_transcid = 0;

namespace {

std::atomic<uint16_t> g_seq{0};
std::atomic<uint16_t> g_seq2{0};

}  // namespace

namespace ruzeridir {
struct Usbio;
}

struct usbio_chain {
  ruzeridir::Usbio* io = nullptr;  // whose pool takes the frames back
  std::vector<std::vector<uint8_t>> frames;
};

namespace ruzeridir {

struct Usbio {
  std::mutex transmit;
  int reportLen = kReportLen;
  std::function<int(const uint8_t*, int)> write;
  std::mutex poolLock;  // chains are allocated and freed on many threads
  uint64_t fill = 0x9E3779B97F4A7C15ull;  // per-channel xorshift for the unused bytes
  // Frames of freed chains, kept for the next chains: a message does not
  // allocate and fault in its frames anew.
  std::vector<std::vector<uint8_t>> pool;
  static constexpr size_t kPoolBytes = 1 << 20;

  uint64_t NextFill() {
    fill ^= fill << 13;
    fill ^= fill >> 7;
    fill ^= fill << 17;
    return fill;
  }
  void Fill(std::vector<uint8_t>& frame) {
    uint8_t* p = frame.data();
    size_t left = frame.size();
    for (; left >= 8; left -= 8, p += 8) {
      const uint64_t word = NextFill();
      std::memcpy(p, &word, 8);
    }
    if (left > 0) {
      const uint64_t word = NextFill();
      std::memcpy(p, &word, left);
    }
  }
};

// Only once no chain of it is left: freed chains give their frames back to it.
void usbio_exit(std::unique_ptr<Usbio>& io) { io.reset(); }

struct Interface {
  ~Interface() { usbio_exit(io); }
  hid_context_t* hid = nullptr;  // guarded by `lock`
  char location[128] = {};
  int reportLen = kReportLen;
  husb_slot_t* slot = nullptr;
  int kind = 0;
  std::unique_ptr<Usbio> io;
  std::atomic<int> run{0};
  std::thread reader;
  std::mutex lock;
};

// The channel I/O object of `owner`: its transmit lock, frame pool, report
// length and write function. 0, or -14 without a write function or a report
// length (-12 when memory runs out).
int usbio_init(std::unique_ptr<Usbio>& out, int reportLen, const Interface* owner,
               std::function<int(const uint8_t*, int)> write) {
  if (!write || reportLen <= 0) return GG_EFAULT;
  auto io = std::unique_ptr<Usbio>(new (std::nothrow) Usbio);
  if (!io) return GG_ENOMEM;
  io->reportLen = reportLen;
  io->fill ^= reinterpret_cast<uintptr_t>(owner->slot);
  io->write = std::move(write);
  out = std::move(io);
  return 0;
}

}  // namespace ruzeridir

struct husb_slot {
  std::atomic<int> devid{-1};
  int index = 0;
  ruzeridir::Interface main;
  std::atomic<ruzeridir::Interface*> active{nullptr};  // read by senders on their own threads
  int step = 0;
  // Each pod's arrival runs apart, so a silent pod holds up no other.
  std::thread arrival;
  std::atomic<bool> arriving{false};
};

namespace {

struct Block {
  int devid;
  int kind;
  std::vector<uint8_t> data;
};

struct BottomHalf {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Block> queue;
  bool run = false;
  std::thread thread;
};

struct HostUsb {
  bool setUp = false;
  uintptr_t value = 0;
  std::mutex slotLock;
  std::list<husb_slot*> pre, running;
  husb_slot slots[16];
  BottomHalf bottom;
  std::atomic<int> detectRun{0};
  std::thread detect;
};

HostUsb& Host() {
  static HostUsb* host = new HostUsb;
  return *host;
}

// A transmit chain of frames for `total` payload bytes behind `header`-byte
// headers; null when out of memory.
usbio_chain* usbio_alloc(Usbio* io, int total, int header) {
  auto* chain = new (std::nothrow) usbio_chain;
  if (!chain) return nullptr;
  const int capacity = io->reportLen - header;
  const size_t frames = static_cast<size_t>(total <= capacity ? 1 : (total + capacity - 1) / capacity);
  const size_t reportLen = static_cast<size_t>(io->reportLen);
  chain->io = io;
  chain->frames.reserve(frames);
  std::lock_guard<std::mutex> lock(io->poolLock);
  while (chain->frames.size() < frames) {
    if (io->pool.empty()) {
      chain->frames.emplace_back(reportLen);
    } else {
      chain->frames.push_back(std::move(io->pool.back()));
      io->pool.pop_back();
    }
    io->Fill(chain->frames.back());
  }
  return chain;
}

void usbio_free(usbio_chain* chain) {
  Usbio* io = chain->io;
  if (!io) {
    delete chain;
    return;
  }
  std::lock_guard<std::mutex> lock(io->poolLock);
  const size_t keep = Usbio::kPoolBytes / static_cast<size_t>(std::max(io->reportLen, 1));
  for (auto& f : chain->frames) {
    if (io->pool.size() >= keep) break;
    if (f.size() == static_cast<size_t>(io->reportLen)) io->pool.push_back(std::move(f));
  }
  delete chain;
}

// `second`: the form of a second interface, without the data CRC and on
// the second sequence counter.
int usbio_xmit(Usbio* io, usbio_chain* chain, bool second) {
  if (!io) return GG_EIO;
  if (!chain || chain->frames.empty()) return 0;
  std::lock_guard<std::mutex> lock(io->transmit);
  int sent = 0;
  for (auto& f : chain->frames) {
    uint8_t* p = f.data();
    if (Get16(p + 10) & GG_F_LONG) {
      const int length = std::min<int>(Get16(p + 8), io->reportLen - kLongHeader);
      if (!second) Put32(p + 16, xcrc32(0, p + kLongHeader, static_cast<size_t>(length)));
      Put16(p + 20, second ? global_seq_inc2() : global_seq_inc());
      Put16(p + 22, xsum16(0, p, 22));
    }
    const int n = io->write(p, io->reportLen);
    if (n <= 0) return n < 0 ? n : GG_EIO;
    sent += n;
  }
  return sent;
}

void StopReader(Interface& itf) {
  if (itf.run.load() > 0) itf.run = 0;
  if (itf.reader.joinable() && itf.reader.get_id() != std::this_thread::get_id()) itf.reader.join();
}

// Takes the HID context away and closes it; the slot then counts as dead.
void CloseInterface(Interface& itf) {
  hid_context_t* hid;
  {
    std::lock_guard<std::mutex> lock(itf.lock);
    hid = itf.hid;
    itf.hid = nullptr;
  }
  if (hid) {
    GLOG(kUsb, 3, "HW=%d,close fd(%p)", itf.slot->index, static_cast<void*>(hid));
    hid_close(hid);
  }
}

void usbbp_submit(BottomHalf& bp, Block block);

void ReadThread(Interface* itf) {
  HostUsb& host = Host();
  std::vector<uint8_t> block(static_cast<size_t>(itf->reportLen));
  hid_context_t* hid = nullptr;
  {
    std::lock_guard<std::mutex> lock(itf->lock);
    hid = itf->hid;
  }
  while (itf->run.load() > 0) {
    {
      // A writer holds the lock while the device takes its report, and the
      // device may wait for this thread to drain its input: then the context
      // read before stays (the writer's lock keeps it from being closed).
      std::unique_lock<std::mutex> lock(itf->lock, std::try_to_lock);
      if (lock.owns_lock()) hid = itf->hid;
    }
    if (!hid) break;
    const int n = hid_read_timeout(hid, block.data(), block.size(), 50);
    if (n < 0) {
      GLOG(kUsb, 3, "HW=%d,read failed,disable fd=%p,retval=%d", itf->slot->index, static_cast<void*>(hid), n);
      CloseInterface(*itf);
      break;
    }
    if (n == 0) continue;
    usbbp_submit(host.bottom, Block{itf->slot->devid, itf->kind, std::vector<uint8_t>(block.begin(), block.begin() + n)});
  }
  itf->run = -1;
  GLOG(kUsb, 6, "HW=%d,read thread quit(0x%lx)", itf->slot->index, 0UL);
  HidNotifyChange();
}

void usbbp_thread(BottomHalf* bp) {
  HostUsb& host = Host();
  std::unique_lock<std::mutex> lock(bp->mutex);
  while (bp->run) {
    if (bp->queue.empty()) {
      bp->wake.wait_for(lock, std::chrono::milliseconds(100));
      continue;
    }
    Block b = std::move(bp->queue.front());
    bp->queue.pop_front();
    lock.unlock();
    hwork_dev_recvtask(&host, b.devid, b.kind, b.data.data(), static_cast<int>(b.data.size()));
    lock.lock();
  }
  GLOG(kUsb, 6, "usbbp thread quit(0x%lx)", 0UL);
}

void usbbp_init(BottomHalf& bp) {
  {
    std::lock_guard<std::mutex> lock(bp.mutex);
    bp.run = true;
  }
  bp.thread = std::thread(usbbp_thread, &bp);
}

void usbbp_submit(BottomHalf& bp, Block block) {
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> lock(bp.mutex);
    bp.queue.push_back(std::move(block));
    wasEmpty = bp.queue.size() == 1;
  }
  // Outside the lock: the bottom half takes the block without blocking on it again.
  if (wasEmpty) bp.wake.notify_one();
}

void usbbp_exit(BottomHalf& bp) {
  {
    std::lock_guard<std::mutex> lock(bp.mutex);
    bp.run = false;
    bp.wake.notify_all();
  }
  if (bp.thread.joinable()) bp.thread.join();
  // Reports of the departed pods must not reach the pods of a later start.
  std::lock_guard<std::mutex> lock(bp.mutex);
  bp.queue.clear();
}

bool StartInterface(husb_slot* slot, hid_context_t* hid) {
  Interface& itf = slot->main;
  StopReader(itf);
  {
    std::lock_guard<std::mutex> lock(itf.lock);
    itf.hid = hid;
  }
  itf.reportLen = hid_get_report_length(hid);
  hid_get_location(hid, itf.location, sizeof itf.location);
  itf.slot = slot;
  itf.kind = 0;
  if (!itf.io) {
    Interface* self = &itf;
    auto write = [self](const uint8_t* data, int size) -> int {
      std::unique_lock<std::mutex> lock(self->lock);
      if (!self->hid) return GG_ENODEV;
      int done = 0;
      while (done < size) {
        const int n = hid_write(self->hid, data + done, static_cast<size_t>(size - done));
        if (n == 0) {
          GLOG(kUsb, 3, "HW=%d,write ret=0 break,%u", self->slot->index, static_cast<unsigned>(size));
          return GG_EIO;
        }
        if (n < 0) {
          GLOG(kUsb, 3, "HW=%d,write(size=%d) failed=%d,close hw=%p", self->slot->index, size, n,
               static_cast<void*>(self->hid));
          hid_context_t* hid = self->hid;
          self->hid = nullptr;
          lock.unlock();
          self->run = 0;
          GLOG(kUsb, 3, "HW=%d,close fd(%p)", self->slot->index, static_cast<void*>(hid));
          hid_close(hid);
          return GG_EFAULT;
        }
        done += n;
      }
      return done;
    };
    if (usbio_init(itf.io, itf.reportLen, &itf, std::move(write)) != 0) return false;
  }
  itf.run = 1;
  itf.reader = std::thread(ReadThread, &itf);
  slot->active = &itf;
  return true;
}

void FreeSlotLocked(HostUsb& host, husb_slot* slot) {
  host.pre.remove(slot);
  host.running.remove(slot);
  slot->devid = -1;
  slot->step = 0;
  slot->active = nullptr;
}

bool Alive(husb_slot* slot) {
  Interface* itf = slot->active.load();
  if (!itf) return false;
  std::lock_guard<std::mutex> lock(itf->lock);
  return itf->hid != nullptr;
}

void HardwareVersionCheck(int id) {
  char hw[33] = {};
  if (hwork_hwver(id, hw) == 0 && hw[0]) {
    int v[7] = {};
    std::sscanf(hw, "%d.%d.%d.%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
    GLOG(kUsb, 6, "dev=%d,hwver=%s->%d:%d:%d:%d:%d:%d:%d", id, hw, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    StoreWord(config_use_setupcid, 0);
    StoreWord(config_use_transcid, 0);
  }
  GLOG(kUsb, 6, "dev=%d,cid(setup=%d,trans=%d)", id, LoadWord(config_use_setupcid), LoadWord(config_use_transcid));
}

// A slot whose interface died: the work layer hears of the pod's departure
// when it had been told of its arrival, and the slot is free again.
void Depart(HostUsb& host, husb_slot& s) {
  const int id = s.devid;
  bool reported;
  {
    std::lock_guard<std::mutex> lock(host.slotLock);
    reported = std::find(host.running.begin(), host.running.end(), &s) != host.running.end();
  }
  GLOG(kUsb, 6, "HW=%d,disconnect success", id);
  if (reported) {
    hwork_dev_ready(id, 0);
    hwork_dev_notify(host.setUp ? &host : nullptr, id, nullptr, 0, 0);
  }
  StopReader(s.main);
  StoreWord(config_use_setupcid, 0);
  StoreWord(config_use_transcid, 0);
  std::lock_guard<std::mutex> lock(host.slotLock);
  FreeSlotLocked(host, &s);
}

void DetectThread() {
  HostUsb& host = Host();
  int idle = 0;
  while (host.detectRun.load() > 0) {
    if (hid_context_t* hid = hid_open(0x6993, 0xB022, nullptr, nullptr)) {
      husb_slot* slot = nullptr;
      {
        std::lock_guard<std::mutex> lock(host.slotLock);
        for (auto& s : host.slots) {
          if (s.devid < 0) {
            slot = &s;
            slot->devid = slot->index;
            break;
          }
        }
      }
      if (!slot) {
        GLOG(kUsb, 3, "alloc husb dev memory failed");
        hid_close(hid);
        idle = 0;
        continue;
      }
      StartInterface(slot, hid);
      {
        std::lock_guard<std::mutex> lock(host.slotLock);
        host.pre.push_back(slot);
      }
      GLOG(kUsb, 6, "HW=%d,dev add2prelist(fd=%p)", slot->index, static_cast<void*>(hid));
      idle = 0;
      continue;
    }
    for (auto& s : host.slots) {
      if (s.devid < 0 || s.arriving || Alive(&s) || s.step != 0) continue;
      Depart(host, s);
    }
    if (idle >= 2) {
      husb_slot* slot = nullptr;
      {
        std::lock_guard<std::mutex> lock(host.slotLock);
        if (!host.pre.empty()) {
          slot = host.pre.front();
          host.pre.pop_front();
          host.running.push_back(slot);
        }
      }
      if (slot) {
        GLOG(kUsb, 6, "HW=%d,dev add2runlist", slot->index);
        hid_open(0, 0, nullptr, nullptr);  // the second interface stays closed
        GLOG(kUsb, 6, "HW=%d,connect success", slot->index);
        if (slot->arrival.joinable()) slot->arrival.join();
        slot->arriving = true;
        slot->arrival = std::thread([slot, &host] {
          const int id = slot->devid;
          if (hwork_dev_notify(&host, id, slot, 1, 0) != 0) {
            StopReader(slot->main);
            CloseInterface(slot->main);
            std::lock_guard<std::mutex> lock(host.slotLock);
            FreeSlotLocked(host, slot);
          } else {
            SleepMs(100);
            HardwareVersionCheck(id);
            hwork_dev_ready(id, 1);
          }
          slot->arriving = false;
        });
        ++idle;
        continue;
      }
    }
    // Passes are 10 ms apart while a pod waits for promotion; otherwise the
    // thread sleeps until a hot-plug event, an interface's end or the 2 s
    // enumeration.
    bool waiting;
    {
      std::lock_guard<std::mutex> lock(host.slotLock);
      waiting = !host.pre.empty();
    }
    if (waiting || idle < 2) SleepMs(10);
    else HidWaitChange(2000);
    ++idle;
  }
  host.detectRun = -1;
  GLOG(kUsb, 6, "usb detect thread quit(0x%lx)", 0UL);
}

}  // namespace

extern "C" {

GG_API uint16_t global_seq_inc(void) { return g_seq.fetch_add(1); }
GG_API uint16_t global_seq_inc2(void) { return g_seq2.fetch_add(1); }

GG_API int husb_setup(uintptr_t value) {
  HostUsb& host = Host();
  if (host.detectRun.load() > 0) return 0;
  if (!host.setUp) {
    host.value = value;
    for (int i = 0; i < 16; ++i) {
      host.slots[i].index = i;
      host.slots[i].devid = -1;
    }
    host.setUp = true;
  }
  usbbp_init(host.bottom);
  host.detectRun = 1;
  host.detect = std::thread(DetectThread);
  GLOG(kUsb, 6, "create usb detect thread success(0x%lx)", 0UL);
  return 0;
}

GG_API void husb_close(void) {
  HostUsb& host = Host();
  if (!host.setUp) return;
  GLOG(kUsb, 6, "husb close start");
  // The detection thread first: no interface is opened or promoted while the
  // pods are taken down.
  if (host.detectRun.load() > 0) host.detectRun = 0;
  HidNotifyChange();
  if (host.detect.joinable()) host.detect.join();
  // With every interface closed, an arrival still reading a pod's identity
  // gives up at its next try, so each arrival ends and is joined. The read
  // threads end by themselves and are joined at the departure (an arrival
  // that gives up joins its own).
  for (auto& slot : host.slots) {
    if (slot.devid >= 0) CloseInterface(slot.main);
  }
  for (auto& slot : host.slots) {
    if (slot.arrival.joinable()) slot.arrival.join();
  }
  // Pods depart as when unplugged: a later start finds every slot free and
  // its pods anew.
  for (auto& slot : host.slots) {
    if (slot.devid >= 0) Depart(host, slot);
  }
  usbbp_exit(host.bottom);
}

GG_API int husb_send(husb_slot_t* slot, int, usbio_chain_t* chain) {
  HostUsb& host = Host();
  { std::lock_guard<std::mutex> lock(host.slotLock); }
  if (!slot || slot < host.slots || slot >= host.slots + 16) return GG_EFAULT;
  Interface* itf = slot->active.load();
  if (!itf || !itf->io) return GG_EFAULT;
  const int r = usbio_xmit(itf->io.get(), chain, false);
  if (r < 0) hwork_event_distribute(slot->devid, GG_EVENTID_USB_SEND_ERR);
  return r;
}

GG_API usbio_chain_t* husb_hwalloc(husb_slot_t* slot, int, int total, int header) {
  HostUsb& host = Host();
  if (!slot || slot < host.slots || slot >= host.slots + 16) return nullptr;
  Interface* itf = slot->active.load();
  if (!itf || !itf->io) return nullptr;
  if (total < 0 || (header != kShortHeader && header != kLongHeader)) return nullptr;
  return usbio_alloc(itf->io.get(), total, header);
}

GG_API void husb_hwfree(husb_slot_t*, int, usbio_chain_t* chain) {
  if (chain) usbio_free(chain);
}

GG_API int usbio_chain_count(const usbio_chain_t* chain) { return chain ? static_cast<int>(chain->frames.size()) : 0; }

GG_API uint8_t* usbio_chain_frame(usbio_chain_t* chain, int index) {
  if (!chain || index < 0 || index >= static_cast<int>(chain->frames.size())) return nullptr;
  return chain->frames[static_cast<size_t>(index)].data();
}

GG_API int husb_get_location(int devid, char* buffer, int size) {
  if (devid < 0 || devid > 15 || !buffer || size < 1) return -1;
  HostUsb& host = Host();
  std::lock_guard<std::mutex> lock(host.slotLock);
  husb_slot& s = host.slots[devid];
  Interface* itf = s.active.load();
  if (s.devid < 0 || !itf) return -1;
  const int n = std::min(size, 128);
  std::memcpy(buffer, itf->location, static_cast<size_t>(n));
  buffer[n - 1] = 0;
  return 0;
}

GG_API int gmisc_get_location(int devid, char* buffer, int size) { return husb_get_location(devid, buffer, size); }

GG_API int husb_dev_alive(int devid) {
  if (devid < 0 || devid > 15) return 0;
  husb_slot& s = Host().slots[devid];
  return s.devid >= 0 && Alive(&s) ? 1 : 0;
}

GG_API int gmisc_hid_scan_dev(void) { return -1; }

}  // extern "C"
