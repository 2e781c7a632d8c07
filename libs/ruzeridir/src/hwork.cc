// The work layer: device records, requests with their send thread and reply
// matching, the receive path (checks, reassembly, delivery to users), user
// delivery threads, pod events and their distribution.

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "husb_internal.h"
#include "hwork_internal.h"

using namespace ruzeridir;

uint32_t config_strict_checks = 1;

namespace ruzeridir {

const char* TypeName(int type) {
  switch (type) {
    case 0: return "RAWDATA";
    case 1: return "SOCKOPEN";
    case 2: return "SOCKCLOSE";
    case 3: return "SOCKCTRL";
    case 4: return "SOCKDATA";
    case 10: return "LEDSET";
    case 11: return "LEDGET";
    case 12: return "UPGRADE";
    case 13: return "REBOOT";
    case 20: return "FILEOPEN";
    case 21: return "FILECLOSE";
    case 22: return "FILEDATA";
    case 30: return "SYSINFO";
    case 31: return "SYSCLR";
    case 32: return "SYSSET";
    case 33: return "SYSCMD";
    case 49: return "DEVDINFO";
    case 100: return "EVENT";
    default: return "unknow";
  }
}

}  // namespace ruzeridir

namespace {

// Never destroyed: the device threads run until the process ends.
Device* const g_devices = new Device[16];
char g_savedSerial[32];
// Held for the process's life: device threads may run while it exits.
std::mutex& g_deviceMutex = *new std::mutex;  // arrivals and removals

struct Work {
  std::mutex mutex;  // a start and a stop run one after the other
  bool zeroed = false;
  bool started = false;
};
Work& ghwork = *new Work;

}  // namespace

namespace ruzeridir {

struct Registration {
  gg_event_cb callback;
  void* user;
  uint32_t connection[16];
  uint32_t network[16];
};

}  // namespace ruzeridir

namespace {

std::mutex& g_regLock = *new std::mutex;
std::list<std::shared_ptr<Registration>>& g_regs = *new std::list<std::shared_ptr<Registration>>;

const char* EventName(uint32_t id) {
  switch (id) {
    case 0: return "SYS_READY";
    case 1: return "SYS_REBOOTING";
    case 2: return "SYS_DISCONNECT";
    case 3: return "SYS_CONNECT";
    case 10: return "NET_DISCONNECT";
    case 11: return "NET_CONNECTED";
    case 13: return "NET_BANDWIDTH";
    case 20: return "ROM_START";
    case 21: return "ROM_CHECK";
    case 22: return "ROM_INSTALL";
    case 30: return "KEYPAD";
    case 40: return "SOCK";
    case 256: return "USB_SEND_ERR";
    case 257: return "USB_SUB_TIMEOUT";
    case 258: return "USB_RES_TIMEOUT";
    case 0x10100: return "SOK_CREATE_ERR";
    default: return "unknow";
  }
}

std::vector<std::shared_ptr<Registration>> Registrations() {
  std::lock_guard<std::mutex> lock(g_regLock);
  return {g_regs.begin(), g_regs.end()};
}

bool Registered(const std::shared_ptr<Registration>& r) {
  std::lock_guard<std::mutex> lock(g_regLock);
  return std::find(g_regs.begin(), g_regs.end(), r) != g_regs.end();
}

}  // namespace

namespace ruzeridir {

Request::~Request() {
  if (chain && dev) hwork_req_free_fast(dev, kind, chain);
  if (resultWait) wait_destroy(resultWait);
  if (sendWait) wait_destroy(sendWait);
}

User::~User() {
  if (wait) wait_destroy(wait);
}

void User::Break(int code) {
  broken = true;
  if (!told.exchange(true) && callback) callback(user, nullptr, code);
}

Device* hwork_dev_find(int id) {
  if (id < 0 || id > 15) return nullptr;
  Device* d = &g_devices[id];
  return d->id.load() == id ? d : nullptr;
}

int hwork_dev_list(void* context, void (*function)(void* context, Device* record)) {
  for (int i = 0; i < 16; ++i) {
    if (Device* dev = hwork_dev_find(i)) function(context, dev);
  }
  return 0;
}

int hwork_dev_setup() {
  for (int i = 0; i < 16; ++i) g_devices[i].id = -1;
  return 0;
}

Device* DeviceRecord(int id) { return id < 0 || id > 15 ? nullptr : &g_devices[id]; }

uint16_t hwork_dev_sid(Device* dev) { return dev->sid.fetch_add(1); }

void DistributeFiltered(int devid, uint32_t eventId, uint32_t size, uint32_t v1, uint32_t v2) {
  if (devid < 0 || devid > 15) return;
  for (const auto& r : Registrations()) {
    {
      std::lock_guard<std::mutex> lock(g_regLock);
      if (eventId == 2 || eventId == 3) {
        if (r->connection[devid] == eventId) continue;
        r->connection[devid] = eventId;
      } else if (eventId == 10 || eventId == 11) {
        if (r->network[devid] == eventId) continue;
        r->network[devid] = eventId;
      }
    }
    GLOG(kEvt, 6, "dev=%d,distribute event by call(%s,evid=%d,evsz=%d)", devid, EventName(eventId), eventId, size);
    const gg_event_t e{eventId, size, static_cast<uint32_t>(devid), v1, v2};
    r->callback(r->user, &e);
  }
}

void FillHeader(uint8_t* f, uint8_t type, uint16_t sid, uint32_t total, uint16_t length, uint16_t flags,
                uint32_t handle) {
  f[0] = 1;
  f[1] = type;
  Put16(f + 2, sid);
  Put32(f + 4, total);
  Put16(f + 8, length);
  Put16(f + 10, flags);
  Put32(f + 12, handle);
}

usbio_chain_t* hwork_req_alloc_fast(Device* dev, int kind, int total, int header) {
  return husb_hwalloc(dev->slot.load(), kind, total, header);
}

void hwork_req_free_fast(Device* dev, int kind, usbio_chain_t* chain) { husb_hwfree(dev->slot.load(), kind, chain); }

int SendDirect(Device* dev, int kind, usbio_chain_t* chain) {
  const int r = husb_send(dev->slot.load(), kind, chain);
  if (r < 0) GLOG(kDev, 3, "dev=%d,host usb direct send failed", dev->id.load());
  return r;
}

void FillData(usbio_chain_t* chain, uint8_t type, uint16_t sid, uint16_t flags, uint32_t handle, const uint8_t* data,
              int length, int header) {
  const int capacity = kReportLen - header;
  int at = 0;
  for (int i = 0; i < usbio_chain_count(chain); ++i) {
    uint8_t* f = usbio_chain_frame(chain, i);
    const int n = std::min(capacity, length - at);
    FillHeader(f, type, sid, static_cast<uint32_t>(length), static_cast<uint16_t>(n), flags, handle);
    if (n > 0) std::memcpy(f + header, data + at, static_cast<size_t>(n));
    at += n;
  }
}

RequestPtr hwork_req_alloc(Device* dev, int kind, int total, int header, uint8_t* result, int resultSize, bool sendWait) {
  auto req = std::make_shared<Request>();
  req->dev = dev;
  req->kind = kind;
  req->chain = hwork_req_alloc_fast(dev, kind, total, header);
  if (!req->chain) {
    GLOG(kWrk, 3, "husb alloc hw failed");
    return nullptr;
  }
  req->result = result;
  req->resultSize = resultSize;
  if (result && resultSize > 0 && wait_create(&req->resultWait) != 0) {
    GLOG(kWrk, 3, "wait result failed");
    return nullptr;
  }
  if (sendWait && wait_create(&req->sendWait) != 0) {
    GLOG(kWrk, 3, "wait send failed");
    return nullptr;
  }
  return req;
}

int hwork_req_submit(Device* dev, const RequestPtr& req, bool urgent) {
  if (!req) return GG_EFAULT;
  const uint8_t* f = usbio_chain_frame(req->chain, 0);
  req->type = f[1];
  req->sid = Get16(f + 2);
  if (req->resultWait) {
    std::lock_guard<std::mutex> lock(dev->pendingLock);
    dev->pending.push_back(req);
  }
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> lock(dev->sendLock);
    wasEmpty = dev->queue.empty();
    ++dev->queued;
    if (urgent) dev->queue.push_front(req);
    else dev->queue.push_back(req);
  }
  while (dev->queued.load() >= 256) std::this_thread::sleep_for(std::chrono::microseconds(100));
  if (wasEmpty && wait_post(dev->sendWake) != 0) GLOG(kWrk, 3, "wait post failed");
  if (!req->sendWait) return 0;
  int r = wait_wait_timeout(req->sendWait, 3000);
  if (r == 0) return 0;
  bool withdrawn = false;
  {
    std::lock_guard<std::mutex> lock(dev->sendLock);
    if (!req->taken) {
      auto it = std::find(dev->queue.begin(), dev->queue.end(), req);
      if (it != dev->queue.end()) {
        dev->queue.erase(it);
        --dev->queued;
      }
      withdrawn = true;
    }
  }
  if (!withdrawn) {
    while ((r = wait_wait_timeout(req->sendWait, 3000)) != 0) {
    }
    return 0;
  }
  hwork_event_distribute(dev->id.load(), GG_EVENTID_USB_SUB_TIMEOUT);
  GLOG(kWrk, 3, "send wait timeout,%d", r);
  std::lock_guard<std::mutex> lock(dev->pendingLock);
  dev->pending.remove(req);
  return GG_EFAULT;
}

int hwork_req_result(Device* dev, const RequestPtr& req, int ms) {
  if (!req->resultWait) {
    GLOG(kWrk, 6, "No need wait result");
    return 0;
  }
  const int r = wait_wait_timeout(req->resultWait, ms);
  if (r != 0) {
    hwork_event_distribute(dev->id.load(), GG_EVENTID_USB_RES_TIMEOUT);
    GLOG(kWrk, 3, "req(%s) sid=%d result timeout,err=%d", TypeName(req->type), req->sid, r);
    std::lock_guard<std::mutex> lock(dev->pendingLock);
    if (!req->answered) dev->pending.remove(req);
    else return 0;
  }
  return r;
}

UserPtr hwork_user_get(UserTable& table, uint32_t handle) {
  if (handle == 0) return nullptr;
  std::lock_guard<std::mutex> l(table.lock);
  for (auto& u : table.users) {
    if (u->handle == handle && !u->destroyed) return u;
  }
  return nullptr;
}

UserPtr hwork_user_get2(UserTable& table, uint32_t port, uint32_t direct) {
  if (port == 0) return nullptr;
  std::lock_guard<std::mutex> l(table.lock);
  for (auto& u : table.users) {
    if (u->port == port && u->direct == direct && u->handle == 0 && !u->destroyed) return u;
  }
  return nullptr;
}

}  // namespace ruzeridir

namespace {

void DeliveryThread(UserPtr u) {
  while (u->run) {
    wait_wait_timeout(u->wait, 100);
    while (u->run && !u->broken) {
      std::vector<uint8_t> message;
      {
        std::lock_guard<std::mutex> lock(u->queueLock);
        if (u->queue.empty()) break;
        message = std::move(u->queue.front());
        u->queue.pop_front();
      }
      u->callback(u->user, message.data(), static_cast<int>(message.size()));
    }
    if (u->broken) break;
    if (u->destroyed) {
      // Unlinked from its table while it ran: the lookup of the next round fails.
      GLOG(kApp, 6, "thread exit1(%p)", static_cast<void*>(u.get()));
      u->state = -1;
      return;
    }
  }
  GLOG(kApp, 6, "thread exit2(%p)", static_cast<void*>(u.get()));
  u->state = -1;
}

}  // namespace

namespace ruzeridir {

namespace {

UserPtr NewUser(uint32_t handle, uint32_t port, uint32_t direct, uint32_t sockBits, void* user, gg_recv_cb callback) {
  auto u = std::make_shared<User>();
  if (wait_create(&u->wait) != 0) {
    GLOG(kWrk, 3, "wait buff create failed");
    return nullptr;
  }
  u->handle = handle;
  u->port = port;
  u->direct = direct;
  u->sockBits = sockBits;
  u->user = user;
  u->callback = callback;
  return u;
}

}  // namespace

int hwork_user_create(UserTable& table, uint32_t handle, void* user, gg_recv_cb callback) {
  if (handle == 0) return GG_EINVAL;
  UserPtr u = NewUser(handle, 0, 0, 0, user, callback);
  if (!u) return GG_ENOMEM;
  {
    std::lock_guard<std::mutex> lock(table.lock);
    for (auto& existing : table.users) {
      if (existing->handle == handle && !existing->destroyed) {
        GLOG(kWrk, 6, "user(fd=0x%x, %p)live,reuse", handle, static_cast<void*>(existing.get()));
        return 0;
      }
    }
    table.users.push_back(u);
  }
  GLOG(kWrk, 6, "user create (0x%x,%p)", handle, static_cast<void*>(u.get()));
  if (callback) {
    try {
      StartDelivery(u);
    } catch (...) {
      GLOG(kWrk, 3, "thread user create failed");
      std::lock_guard<std::mutex> lock(table.lock);
      table.users.remove(u);
      return GG_EFAULT;
    }
  }
  return 0;
}

void StartDelivery(const UserPtr& u) { u->thread = std::thread(DeliveryThread, u); }

UserPtr hwork_user_create2(UserTable& table, uint32_t port, uint32_t direct, uint32_t sockBits, void* user,
                           gg_recv_cb callback) {
  UserPtr u = NewUser(0, port, direct, sockBits, user, callback);
  if (!u) return nullptr;
  {
    std::lock_guard<std::mutex> lock(table.lock);
    table.users.push_back(u);
  }
  GLOG(kWrk, 6, "user create (port=%d,socket type=%d,%p)", port, direct, static_cast<void*>(u.get()));
  if (callback) StartDelivery(u);
  return u;
}

void hwork_user_destroy(UserTable& table, const UserPtr& u) {
  if (!u) return;
  if (u->port != 0 && u->handle == 0) {
    GLOG(kWrk, 6, "user destroy (port=%d directio=%d,%p)", u->port, u->direct, static_cast<void*>(u.get()));
  } else {
    GLOG(kWrk, 6, "user destroy (0x%x,%p)", u->handle, static_cast<void*>(u.get()));
  }
  bool linked;
  {
    std::lock_guard<std::mutex> lock(table.lock);
    auto it = std::find(table.users.begin(), table.users.end(), u);
    linked = it != table.users.end();
    if (linked) table.users.erase(it);
  }
  // Whoever unlinks a user ends its thread: one forgotten at a reconnection
  // was detached there.
  if (linked) hwork_user_release(u);
}

UserPtr hwork_user_take(int devid, uint32_t connection, TableKind kind, uint32_t handle) {
  Device* dev = DeviceRecord(devid);
  if (!dev || handle == 0) return nullptr;
  // The record's connection cannot move on meanwhile: a later pod's user of
  // the same number is never the one taken.
  std::lock_guard<std::mutex> held(dev->connectionLock);
  if (dev->connection.load() != connection) return nullptr;
  UserTable& table = dev->tables[kind];
  std::lock_guard<std::mutex> lock(table.lock);
  for (auto it = table.users.begin(); it != table.users.end(); ++it) {
    if ((*it)->handle != handle || (*it)->destroyed) continue;
    UserPtr u = *it;
    table.users.erase(it);
    GLOG(kWrk, 6, "user destroy (0x%x,%p)", u->handle, static_cast<void*>(u.get()));
    return u;
  }
  return nullptr;
}

void hwork_user_release(const UserPtr& u) {
  u->destroyed = true;
  if (u->thread.joinable()) {
    u->broken = true;
    u->run = false;
    wait_post(u->wait);
    if (u->thread.get_id() == std::this_thread::get_id()) {
      u->thread.detach();  // destroyed from its own callback: it ends after the callback returns
    } else {
      u->thread.join();
    }
  }
  GLOG(kWrk, 6, "user real destroy (%p) done", static_cast<void*>(u.get()));
}

int hwork_user_list(UserTable& table, void* context, void (*function)(void* context, const UserPtr& user)) {
  if (!function) return GG_EINVAL;
  std::vector<UserPtr> users;
  {
    std::lock_guard<std::mutex> lock(table.lock);
    users.assign(table.users.begin(), table.users.end());
  }
  for (const auto& u : users) function(context, u);
  return 0;
}

void hwork_user_disable(UserTable& table) {
  hwork_user_list(table, nullptr, [](void*, const UserPtr& u) {
    GLOG(kWrk, 6, "user disable (%p)", static_cast<void*>(u.get()));
    u->Break(0);
  });
}

// Drops the users of an earlier connection (broken and told at its end):
// the pod's handle numbers start again with the next one. Their delivery
// threads hold their own references and end by themselves.
void UserForget(UserTable& table) {
  std::list<UserPtr> users;
  {
    std::lock_guard<std::mutex> lock(table.lock);
    users.swap(table.users);
  }
  for (auto& u : users) {
    u->destroyed = true;
    u->broken = true;
    u->run = false;
    if (u->wait) wait_post(u->wait);
    if (u->thread.joinable()) u->thread.detach();
  }
}

Comb::Status comb_process(Comb& comb, const uint8_t* f, int reportLen, std::vector<uint8_t>* out) {
  const uint16_t flags = Get16(f + 10);
  const int header = (flags & GG_F_LONG) ? kLongHeader : kShortHeader;
  const uint32_t total = Get32(f + 4);
  const int length = Get16(f + 8);
  const uint8_t type = f[1];
  if (header + length > reportLen) {
    GLOG(kMem, 3, "invalid comb buffer(%d,%d)", header + length, reportLen);
    return Comb::kDropped;
  }
  if (total < static_cast<uint32_t>(length) || type >= 101) {
    GLOG(kMem, 3, "invalid usbhdr buffer(%d,%d,%d)", static_cast<int>(total), length, type);
    return Comb::kDropped;
  }
  if (total > kMaxMessage) return Comb::kTooLarge;
  if (total == static_cast<uint32_t>(length)) {
    out->assign(f + header, f + header + length);
    return Comb::kComplete;
  }
  const auto key = std::make_tuple(Get16(f + 2), type, Get32(f + 12));
  std::lock_guard<std::mutex> lock(comb.m_mutex);
  auto it = std::find_if(comb.m_partials.begin(), comb.m_partials.end(), [&](const auto& p) { return p.first == key; });
  if (it != comb.m_partials.end() && it->second.fill + static_cast<size_t>(length) > it->second.data.size()) {
    GLOG(kMem, 3, "invalid offset(%d+%d>%d),id(%d,%d) ", static_cast<int>(it->second.fill), length,
         static_cast<int>(it->second.data.size()), std::get<0>(key), std::get<0>(key));
    comb.m_partials.erase(it);
    it = comb.m_partials.end();
  }
  if (it == comb.m_partials.end()) {
    if (comb.m_partials.size() >= kMaxPartials) {
      GLOG(kMem, 3, "comb full, oldest partial (sid=%d) dropped", std::get<0>(comb.m_partials.front().first));
      comb.m_partials.pop_front();
    }
    Comb::Partial p;
    p.data.resize(total);
    std::memcpy(p.data.data(), f + header, static_cast<size_t>(length));
    p.fill = static_cast<size_t>(length);
    comb.m_partials.emplace_back(key, std::move(p));
    return Comb::kPending;
  }
  std::memcpy(it->second.data.data() + it->second.fill, f + header, static_cast<size_t>(length));
  it->second.fill += static_cast<size_t>(length);
  if (it->second.fill < it->second.data.size()) return Comb::kPending;
  *out = std::move(it->second.data);
  comb.m_partials.erase(it);
  return Comb::kComplete;
}

}  // namespace ruzeridir

namespace {

// The next queued request, marked taken; null when the queue is empty.
RequestPtr TakeQueued(Device* dev) {
  std::lock_guard<std::mutex> lock(dev->sendLock);
  if (dev->queue.empty()) return nullptr;
  RequestPtr req = dev->queue.front();
  dev->queue.pop_front();
  req->taken = true;
  return req;
}

// Tells a taken request's submitter how its transmission went.
void Sent(Device* dev, const RequestPtr& req, int result) {
  req->sendResult = result;
  if (req->sent) req->sent(req->sentUser, result);
  if (req->sendWait) wait_post(req->sendWait);
  --dev->queued;
}

void SendThread(Device* dev, int myId) {
  while (dev->sendRun) {
    if (dev->id.load() != myId) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    wait_wait_timeout(dev->sendWake, 100);
    while (dev->sendRun) {
      RequestPtr req = TakeQueued(dev);
      if (!req) break;
      const int r = husb_send(dev->slot.load(), req->kind, req->chain);
      if (r < 0) GLOG(kWrk, 3, "host usb send failed");
      Sent(dev, req, r);
    }
  }
}

void JoinOrLeave(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) thread.detach();  // a stop from an event callback
  else thread.join();
}

// A stopped library keeps no device thread; a record's next arrival makes
// its threads anew. Requests still queued fail as a failed transmission
// does, and events not yet handled go: nothing of a departed pod reaches the
// pods of a later start.
void StopDeviceThreads() {
  for (int i = 0; i < 16; ++i) {
    Device* dev = &g_devices[i];
    dev->sendRun = false;
    dev->eventRun = false;
    if (dev->sendWake) wait_post(dev->sendWake);
    if (dev->eventWake) wait_post(dev->eventWake);
    JoinOrLeave(dev->sendThread);
    JoinOrLeave(dev->eventThread);
    while (RequestPtr req = TakeQueued(dev)) Sent(dev, req, GG_EFAULT);
    std::lock_guard<std::mutex> lock(dev->eventLock);
    dev->events.clear();
  }
}

void HandleEvent(Device* dev, const std::vector<uint8_t>& p, uint16_t sid, uint32_t handle) {
  const int devid = dev->id.load() >= 0 ? dev->id.load() : dev->threadId;
  if (p.size() < 8) return;
  auto word = [&](size_t at) -> uint32_t { return at + 4 <= p.size() ? Get32(p.data() + at) : 0; };
  const uint32_t id = word(0), size = word(4);
  GLOG(kEvt, 6, "dev=%d,event process(sid=%d,fd=0x%x,%s)", devid, sid, handle, EventName(id));
  switch (id) {
    case 0: {
      GLOG(kEvt, 6, "dev=%d,notify device system ready", devid);
      // Through the MAC's 16 bytes at 108: a shorter payload would be read past its end.
      if (p.size() >= 124) {
        std::lock_guard<std::mutex> lock(dev->infoLock);
        dev->link = word(24);
        std::memcpy(dev->hwver, p.data() + 28, 32);
        std::memcpy(dev->swver, p.data() + 60, 16);
        std::memcpy(dev->devip, p.data() + 76, 16);
        std::memcpy(dev->hostip, p.data() + 92, 16);
        std::memcpy(dev->mac, p.data() + 108, 16);
        dev->hwver[31] = dev->swver[15] = dev->devip[15] = dev->hostip[15] = dev->mac[15] = 0;
      }
      return;
    }
    case 1:
      GLOG(kEvt, 6, "dev=%d,device system reboot", devid);
      DistributeFiltered(devid, id, size, 0, 0);
      return;
    case 10: {
      GLOG(kEvt, 6, "dev=%d,device net disconnect", devid);
      bool was;
      {
        std::lock_guard<std::mutex> lock(dev->infoLock);
        was = dev->link != 0;
        dev->link = 0;
      }
      if (was) DistributeFiltered(devid, id, size, word(8), 0);
      return;
    }
    case 11: {
      GLOG(kEvt, 6, "dev=%d,device net connect", devid);
      bool was;
      {
        std::lock_guard<std::mutex> lock(dev->infoLock);
        was = dev->link == 1;
        dev->link = 1;
      }
      if (!was) DistributeFiltered(devid, id, size, word(8), 0);
      return;
    }
    case 13:
      GLOG(kEvt, 6, "dev=%d,device net bandwidth:%d", devid, static_cast<int>(word(12)));
      DistributeFiltered(devid, id, size, 0, word(12));
      return;
    case 20:
    case 21:
    case 22:
      GLOG(kEvt, 6, id == 20 ? "dev=%d,device rom upgrade start"
                    : id == 21 ? "dev=%d,device rom upgrade check"
                               : "dev=%d,device rom upgrade install",
           devid);
      DistributeFiltered(devid, id, size, word(8), 0);
      return;
    case 30: {
      const uint16_t a = p.size() >= 10 ? Get16(p.data() + 8) : 0, b = p.size() >= 12 ? Get16(p.data() + 10) : 0;
      GLOG(kEvt, 6, "dev=%d,device keypad(%d,%d,%d)", devid, a, b, static_cast<int>(word(12)));
      DistributeFiltered(devid, id, size, word(8), word(12));
      return;
    }
    case 40: {
      const uint32_t err = word(8), link = word(12);
      GLOG(kEvt, 6, "dev=%d,sock event(fd=0x%x,sid=%d,err=%d,link=%d,%d)", devid, handle, sid, err, link, word(16));
      if (link) {
        GLOG(kEvt, 6, "dev=%d,socket(0x%x) create success,no report", devid, handle);
        return;
      }
      if (UserPtr u = hwork_user_get(dev->tables[kSockets], handle)) {
        u->Break(0);
        GLOG(kEvt, 6, "dev=%d,report socket breaked(fd=0x%x,err=%d)", devid, handle, err);
      } else {
        GLOG(kEvt, 6, "dev=%d,socket(0x%x) no exist,no report", devid, handle);
      }
      return;
    }
    case 50:
    case 51:
    case 52:
    case 53:
      GLOG(kEvt, 6, "dev=%d,device byod_mode event:%d", devid, id);
      DistributeFiltered(devid, id, size, 0, 0);
      return;
    default:
      if ((id & ~0xFFFu) == 0x11000) GLOG(kEvt, 6, "dev=%d,device neterr event:0x%x", devid, id);
      DistributeFiltered(devid, id, size, 0, 0);
  }
}

void EventThread(Device* dev) {
  while (dev->eventRun) {
    wait_wait_timeout(dev->eventWake, 100);
    for (;;) {
      std::vector<uint8_t> message;
      {
        std::lock_guard<std::mutex> lock(dev->eventLock);
        if (dev->events.empty()) break;
        message = std::move(dev->events.front());
        dev->events.pop_front();
      }
      // The block carries sid and handle ahead of the event payload.
      const uint16_t sid = Get16(message.data());
      const uint32_t handle = Get32(message.data() + 2);
      HandleEvent(dev, std::vector<uint8_t>(message.begin() + 6, message.end()), sid, handle);
    }
  }
}

// Header sum and data CRC of a long-header frame; answers whether the data
// CRC held.
bool HeaderCheck(Device* dev, const uint8_t* f, int reportLen) {
  const uint16_t flags = Get16(f + 10);
  const int length = Get16(f + 8);
  const uint16_t sum = xsum16(0, f, 22);
  auto fields = [&](const char* what, unsigned computed, unsigned received) {
    GLOG(kDev, 3, "%s mismatch(F=0x%x,0x%x,0x%x),type=%s,sid=%d,tota=%d,s=%d,h=0x%x", what, flags, computed, received,
         TypeName(f[1]), Get16(f + 2), static_cast<int>(Get32(f + 4)), length, Get32(f + 12));
  };
  if (sum != Get16(f + 22)) {
    ++dev->headerMismatches;
    fields("hdrchk", sum, Get16(f + 22));
  }
  const bool fits = kLongHeader + length <= reportLen;
  const uint32_t crc = fits ? xcrc32(0, f + kLongHeader, static_cast<size_t>(length)) : 0;
  if (!fits || crc != Get32(f + 16)) {
    ++dev->dataMismatches;
    fields("datchk", crc, Get32(f + 16));
    return false;
  }
  return true;
}

void Deliver(Device* dev, UserTable& table, const uint8_t* f, int reportLen, bool dataSound) {
  UserPtr u = hwork_user_get(table, Get32(f + 12));
  if (!u) return;
  if (!dataSound && LoadWord(config_strict_checks)) {
    u->Break(-1);
    return;
  }
  std::vector<uint8_t> message;
  const Comb::Status s = comb_process(table.comb, f, reportLen, &message);
  if (s == Comb::kTooLarge) {
    GLOG(kDev, 3, "dev=%d,message of %u bytes for fd=0x%x exceeds %u, broken", dev->id.load(), Get32(f + 4),
         Get32(f + 12), static_cast<unsigned>(kMaxMessage));
    u->Break(-1);
    return;
  }
  if (s != Comb::kComplete || u->broken) return;
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> lock(u->queueLock);
    wasEmpty = u->queue.empty();
    u->queue.push_back(std::move(message));
  }
  if (wasEmpty) wait_post(u->wait);
}

void FreeRecordLocked(Device* dev) {
  dev->id = -1;
  for (auto& table : dev->tables) hwork_user_disable(table);
}

}  // namespace

extern "C" {

GG_API uint32_t xcrc32(uint32_t seed, const void* data, size_t length) {
  return static_cast<uint32_t>(::crc32(seed, static_cast<const Bytef*>(data), static_cast<uInt>(length)));
}

GG_API uint16_t xsum16(uint16_t seed, const void* data, size_t length) {
  auto* p = static_cast<const int8_t*>(data);
  uint32_t sum = seed;
  for (size_t i = 0; i < length; ++i) sum += static_cast<uint32_t>(static_cast<int32_t>(p[i]));
  return static_cast<uint16_t>(sum);
}

GG_API int hwork_init(void) {
  return Guard(GG_EFAULT, [] {
    std::lock_guard<std::mutex> lock(ghwork.mutex);
    if (ghwork.started) return 0;
    if (!ghwork.zeroed) {
      hwork_dev_setup();
      ghwork.zeroed = true;
    }
    ghwork.started = true;
    husb_setup(0);
    return 0;
  });
}

// Leaves the layer as a new process finds it, so that a later start finds
// pods anew: the USB side takes every pod down (they depart as if unplugged)
// before the device threads go, and the HID side forgets its device backend.
GG_API int hwork_exit(void) {
  return Guard(0, [] {
    std::lock_guard<std::mutex> lock(ghwork.mutex);
    if (!ghwork.started) return 0;
    husb_close();
    StopDeviceThreads();
    HidShutdown();
    ghwork.started = false;
    return 0;
  });
}

GG_API int hwork_dev_sn_temp_save(const char* serial) {
  if (!serial) return GG_EINVAL;
  std::lock_guard<std::mutex> lock(g_deviceMutex);
  PutText(reinterpret_cast<uint8_t*>(g_savedSerial), sizeof g_savedSerial, serial);
  return 0;
}

GG_API int hwork_dev_notify(void*, int id, husb_slot_t* slot, int connect, int kind) {
  if (id < 0 || id > 15) return GG_EINVAL;
  return Guard(GG_EFAULT, [&] {
    Device* dev = &g_devices[id];
    std::unique_lock<std::mutex> lock(g_deviceMutex);
    GLOG(kDev, 6, "dev=%d,change device %s,kind=%d", id, connect ? "connect" : "disconnect", kind);
    if (!connect) {
      if (dev->id.load() == id) FreeRecordLocked(dev);
      return 0;
    }
    if (dev->id.load() == id) {
      GLOG(kDev, 3, "dev[%d] already exist", id);
      FreeRecordLocked(dev);
    }
    dev->slot = slot;
    auto setUpFailed = [&] {
      GLOG(kDev, 3, "dev=%d,new failed", id);
      GLOG(kDev, 3, "dev=%d,dev new2 failed", id);
      return GG_EFAULT;
    };
    if (!dev->eventWake && wait_create(&dev->eventWake) != 0) {
      GLOG(kDev, 3, "event init failed");
      GLOG(kDev, 3, "grou/event/send init failed");
      return setUpFailed();
    }
    if (!dev->sendWake && wait_create(&dev->sendWake) != 0) {
      GLOG(kDev, 3, "grou/event/send init failed");
      return setUpFailed();
    }
    dev->threadId = id;
    dev->ready = 0;
    dev->expectSeq = 0;
    // Each thread is made once and kept for the pods that take this record later.
    dev->eventRun = true;
    if (dev->eventThread.joinable()) {
      GLOG(kDev, 6, "dev=%d,reuse device event thread(0x%lx)", id, 0UL);
    } else {
      try {
        dev->eventThread = std::thread(EventThread, dev);
      } catch (...) {
        GLOG(kDev, 3, "dev=%d,event thread create failed", id);
        return setUpFailed();
      }
      GLOG(kDev, 6, "dev=%d,create device event thread(0x%lx)", id, 0UL);
    }
    dev->sendRun = true;
    if (dev->sendThread.joinable()) {
      GLOG(kDev, 6, "dev=%d,reuse device send thread(0x%lx)", id, 0UL);
    } else {
      try {
        dev->sendThread = std::thread(SendThread, dev, id);
      } catch (...) {
        GLOG(kDev, 3, "dev=%d,create hwork thread failed", id);
        return setUpFailed();
      }
      GLOG(kDev, 6, "dev=%d,create device send thread(0x%lx)", id, 0UL);
    }
    {
      std::lock_guard<std::mutex> info(dev->infoLock);
      dev->link = 0;
      std::memset(dev->hwver, 0, sizeof dev->hwver);
      std::memset(dev->swver, 0, sizeof dev->swver);
      std::memset(dev->devip, 0, sizeof dev->devip);
      std::memset(dev->hostip, 0, sizeof dev->hostip);
      std::memset(dev->mac, 0, sizeof dev->mac);
      dev->discovery = 0;
    }
    {
      std::lock_guard<std::mutex> forget(dev->connectionLock);
      for (auto& table : dev->tables) UserForget(table);
      dev->connection.fetch_add(1);
    }
    dev->id = id;
    auto fail = [&] {
      GLOG(kDev, 3, "dev=%d,new failed", id);
      GLOG(kDev, 3, "dev=%d,dev new2 failed", id);
      FreeRecordLocked(dev);
      return GG_EFAULT;
    };
    if (!husb_dev_alive(id)) return fail();
    lock.unlock();  // the SYSINFO tries of one pod hold up no other
    uint8_t info[264];
    bool got = false;
    for (int attempt = 0; attempt < 51 && !got; ++attempt) {
      if (attempt > 0) SleepMs(100);
      if (!husb_dev_alive(id)) {
        lock.lock();
        return fail();
      }
      got = hwork_sysinfo_get(id, info) == 0;
    }
    lock.lock();
    if (dev->id.load() != id) return GG_EFAULT;
    if (got) {
      std::lock_guard<std::mutex> l(dev->infoLock);
      GLOG(kDev, 6, "dev=%d,mac=%s,ip=%s,%s", id, dev->mac, dev->hostip, dev->devip);
      GLOG(kDev, 6, "dev=%d,ver=%s,%s,link=%d", id, dev->hwver, dev->swver, dev->link);
      std::memcpy(dev->sn, g_savedSerial, sizeof dev->sn);
      dev->sn[31] = 0;
    } else {
      GLOG(kDev, 3, "system getinfo failed");
    }
    lock.unlock();
    if (hwork_sys_clr(id, 0xFFFFFFFFu) != 0) GLOG(kDev, 4, "system clear failed");
    GLOG(kDev, 6, "dev=%d,device real new done", id);
    return 0;
  });
}

GG_API int hwork_dev_ready(int id, int connected) {
  Device* dev = hwork_dev_find(id);
  if (!dev) return GG_ENODEV;
  uint32_t link;
  {
    std::lock_guard<std::mutex> lock(dev->infoLock);
    link = dev->link;
  }
  GLOG(kDev, 6, "dev=%d,distribute device %s,event(%d,%d)", id, connected ? "connect" : "disconnect",
       connected ? 3 : 10, connected ? (link == 1 ? 11 : 10) : 2);
  dev->ready = connected ? 1 : 0;
  if (connected) {
    dev->ready = 1;
    DistributeFiltered(id, 3, 0, 0, 0);
    DistributeFiltered(id, link == 1 ? 11 : 10, 0, 0, 0);
  } else {
    DistributeFiltered(id, 10, 0, 0, 0);
    DistributeFiltered(id, 2, 0, 0, 0);
  }
  return 0;
}

GG_API int hwork_dev_recvtask(void*, int id, int, const uint8_t* frame, int length) {
  return Guard(GG_EFAULT, [&] {
    Device* dev = hwork_dev_find(id);
    if (!dev || !frame || length < kShortHeader) return 0;
    const int reportLen = std::min(length, kReportLen);
    const uint16_t flags = Get16(frame + 10);
    const int header = (flags & GG_F_LONG) ? kLongHeader : kShortHeader;
    if (reportLen < header) return 0;
    bool sound = true;
    if (flags & GG_F_LOOP) {
      if (flags & GG_F_LONG) sound = HeaderCheck(dev, frame, reportLen);
      Deliver(dev, dev->tables[kLoops], frame, reportLen, sound);
      return 0;
    }
    const uint8_t type = frame[1];
    if (flags & GG_F_LONG) {
      sound = HeaderCheck(dev, frame, reportLen);
      const uint16_t seq = Get16(frame + 20);
      const uint16_t expected = dev->expectSeq.load();
      if (seq != 0 && seq != expected && expected != 0) {
        ++dev->sequenceGaps;
        GLOG(kDev, 3, "seq mismatch(F=0x%x,%d,%d),type=%s,sid=%d,tota=%d,s=%d,h=0x%x", flags, seq, expected,
             TypeName(type), Get16(frame + 2), static_cast<int>(Get32(frame + 4)), Get16(frame + 8), Get32(frame + 12));
        if (type == GG_SOCKDATA) {
          if (UserPtr u = hwork_user_get(dev->tables[kSockets], Get32(frame + 12))) u->Break(-1);
        }
      }
      dev->expectSeq = seq == 0 ? 1 : static_cast<uint16_t>(seq + 1);
    }
    if (flags & GG_F_REPLY) {
      const uint8_t* payload = frame + header;
      if (type == GG_SOCKOPEN && reportLen >= header + 20) {
        const uint32_t port = Get32(payload + 8);
        const uint32_t direct = Get32(payload + 12) == 1 ? 1 : 0;
        UserPtr u = hwork_user_get2(dev->tables[kSockets], port, direct);
        const uint32_t handle = Get32(payload);
        if (u) {
          GLOG(kApp, 6, "port=%d,type=%d,handle=0x%p,user=0x%p", port, Get32(payload + 12),
               reinterpret_cast<void*>(static_cast<uintptr_t>(handle)), static_cast<void*>(u.get()));
        } else {
          GLOG(kApp, 6, "port=%d,type=%d,handle=0x%p,no exist user", port, Get32(payload + 12),
               reinterpret_cast<void*>(static_cast<uintptr_t>(handle)));
        }
      }
      // The SOCKOPEN reply's handle reaches its opener through the result
      // buffer, matched by sid, so two opens of one port stay apart.
      hwork_req_ack(id, frame, payload, reportLen - header);
      return 0;
    }
    switch (type) {
      case GG_SOCKDATA: Deliver(dev, dev->tables[kSockets], frame, reportLen, sound); break;
      case GG_FILEDATA: Deliver(dev, dev->tables[kFiles], frame, reportLen, sound); break;
      case GG_CMDOUT: Deliver(dev, dev->tables[kCmdOut], frame, reportLen, true); break;
      case GG_EVENT: {
        std::vector<uint8_t> message;
        if (comb_process(dev->eventComb, frame, reportLen, &message) != Comb::kComplete) break;
        std::vector<uint8_t> block(6);
        Put16(block.data(), Get16(frame + 2));
        Put32(block.data() + 2, Get32(frame + 12));
        block.insert(block.end(), message.begin(), message.end());
        {
          std::lock_guard<std::mutex> lock(dev->eventLock);
          dev->events.push_back(std::move(block));
        }
        wait_post(dev->eventWake);
        break;
      }
      default: GLOG(kDev, 4, "invalid type=%s", TypeName(type));
    }
    return 0;
  });
}

GG_API int hwork_req_ack(int id, const uint8_t* frame, const uint8_t* payload, int length) {
  Device* dev = hwork_dev_find(id);
  if (!dev || !frame) return GG_EFAULT;
  const uint16_t sid = Get16(frame + 2);
  const uint8_t type = frame[1];
  std::lock_guard<std::mutex> lock(dev->pendingLock);
  for (auto it = dev->pending.begin(); it != dev->pending.end(); ++it) {
    const RequestPtr& req = *it;
    if (req->sid != sid || req->type != type) continue;
    req->answered = true;
    if (req->opener && payload && length >= 4) {
      std::lock_guard<std::mutex> tl(req->openerTable->lock);
      req->opener->handle = Get32(payload);
    }
    if (req->result && payload && length > 0) {
      std::memcpy(req->result, payload, static_cast<size_t>(std::min(req->resultSize, length)));
    }
    wait_post(req->resultWait);
    dev->pending.erase(it);
    return 0;
  }
  GLOG(kDev, 4, "dev=%d,result find failed(sid=%d,%s)", id, sid, TypeName(type));
  return GG_EFAULT;
}

GG_API int hwork_event_register(gg_event_cb callback, void* user) {
  if (!callback) return GG_EFAULT;
  GLOG(kEvt, 6, "event register(%p)", reinterpret_cast<void*>(callback));
  auto r = std::make_shared<Registration>();
  r->callback = callback;
  r->user = user;
  for (int i = 0; i < 16; ++i) r->connection[i] = r->network[i] = 0xFFFFFFFFu;
  {
    std::lock_guard<std::mutex> lock(g_regLock);
    g_regs.push_back(r);
  }
  hwork_dev_list(&r, [](void* context, Device* dev) {
    const auto& reg = *static_cast<std::shared_ptr<Registration>*>(context);
    if (!dev->ready) return;
    const int i = dev->id.load();
    uint32_t link;
    {
      std::lock_guard<std::mutex> lock(dev->infoLock);
      link = dev->link;
    }
    for (uint32_t e : {3u, link == 1 ? 11u : 10u}) {
      {
        std::lock_guard<std::mutex> lock(g_regLock);
        (e == 3 ? reg->connection : reg->network)[i] = e;
      }
      GLOG(kEvt, 6, "dev=%d,distribute event by regiser(evid=%d,evsz=%d)", i, e, 0);
      const gg_event_t ev{e, 0, static_cast<uint32_t>(i), 0, 0};
      if (Registered(reg)) reg->callback(reg->user, &ev);
    }
  });
  return 0;
}

GG_API void hwork_event_canceler(gg_event_cb callback) {
  GLOG(kEvt, 6, "event unregister(%p)", reinterpret_cast<void*>(callback));
  std::lock_guard<std::mutex> lock(g_regLock);
  for (auto it = g_regs.begin(); it != g_regs.end(); ++it) {
    if ((*it)->callback == callback) {
      g_regs.erase(it);
      return;
    }
  }
}

GG_API void hwork_event_distribute(int devid, uint32_t eventId) {
  if (devid < 0 || devid > 15) return;
  for (const auto& r : Registrations()) {
    GLOG(kEvt, 6, "dev=%d,distribute event by call(%s,evid=0x%x,evsz=%d)", devid, EventName(eventId), eventId, 0);
    const gg_event_t e{eventId, 0, static_cast<uint32_t>(devid), 0, 0};
    r->callback(r->user, &e);
  }
}

}  // extern "C"
