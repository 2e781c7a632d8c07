// Socket tunnels through the pod and loop channels.

#include <cstdio>
#include <mutex>
#include <new>
#include <set>

#include "hwork_internal.h"

using namespace ruzeridir;

namespace {

constexpr uint32_t kMarker1 = 0xA62E9077;
constexpr uint32_t kMarker2 = 0x85A9314B;

struct TunnelHandle {
  uint32_t marker1;
  uint32_t podHandle;
  uint32_t params[4];
  uint32_t devid;
  uint32_t connection;  // of the device record when the tunnel opened
  uint32_t marker2;
};

// Handles given out and not yet destroyed: a caller's pointer is looked up
// here before anything is read through it, so a stale or foreign pointer is
// refused instead of read.
std::mutex& g_liveLock = *new std::mutex;
std::set<TunnelHandle*>& g_live = *new std::set<TunnelHandle*>;

TunnelHandle* Valid(void* handle) {
  auto* h = static_cast<TunnelHandle*>(handle);
  std::lock_guard<std::mutex> lock(g_liveLock);
  if (!h || !g_live.count(h)) return nullptr;
  return h->marker1 == kMarker1 && h->marker2 == kMarker2 ? h : nullptr;
}

// Whether the pod the tunnel was opened on is still the record's pod.
bool SameConnection(const TunnelHandle* h) {
  const Device* dev = hwork_dev_find(static_cast<int>(h->devid));
  return dev && dev->connection.load() == h->connection;
}

// Takes a handle out of the live set; false when it was not there.
bool Retire(TunnelHandle* h) {
  std::lock_guard<std::mutex> lock(g_liveLock);
  return g_live.erase(h) > 0;
}

// SOCKOPEN / SOCKCLOSE: a 288-byte long-header request at the queue's head.
RequestPtr ControlRequest(Device* dev, uint8_t type, uint32_t handle, uint8_t* result) {
  RequestPtr req = hwork_req_alloc(dev, 0, 288 - kLongHeader, kLongHeader, result, 264, true);
  if (!req) return nullptr;
  uint8_t* f = usbio_chain_frame(req->chain, 0);
  FillHeader(f, type, hwork_dev_sid(dev), 288, 288, GG_F_LONG, handle);
  std::memset(f + kLongHeader, 0, 288 - kLongHeader);
  return req;
}

int DataSend(Device* dev, UserTable& table, uint32_t handle, uint8_t type, uint16_t flags, const void* data, int length,
             int kind, gg_sent_cb sent) {
  UserPtr u = hwork_user_get(table, handle);
  if (!u) return GG_ENODEV;
  if (u->broken) return GG_EIO;
  usbio_chain_t* chain = hwork_req_alloc_fast(dev, kind, length, kLongHeader);
  if (!chain) {
    GLOG(kApp, 3, "dev=%d,alloc req(sock data) failed", dev->id.load());
    return GG_ENOMEM;
  }
  FillData(chain, type, hwork_dev_sid(dev), flags, handle, static_cast<const uint8_t*>(data), length, kLongHeader);
  const int r = husb_send(dev->slot.load(), kind, chain);
  if (r < 0) GLOG(kApp, 3, "dev=%d,socketdata send failed,%d", dev->id.load(), r);
  if (sent) sent(u->user, r);
  hwork_req_free_fast(dev, kind, chain);
  return r < 0 ? r : 0;
}

// SOCKCLOSE of `handle` at the record's pod, its user already gone.
int CloseAtPod(Device* dev, int devid, uint32_t handle) {
  uint8_t result[264] = {};
  RequestPtr req = ControlRequest(dev, GG_SOCKCLOSE, handle, result);
  if (!req) return GG_ENOMEM;
  Put32(usbio_chain_frame(req->chain, 0) + 24, handle);
  if (hwork_req_submit(dev, req, true) != 0) {
    GLOG(kApp, 3, "dev=%d,submit req(sock close) failed", devid);
    return GG_EFAULT;
  }
  if (hwork_req_result(dev, req, 3000) != 0) {
    GLOG(kApp, 3, "dev=%d,result req(sock close) failed", devid);
    return GG_EFAULT;
  }
  if (Get32(result) != 0) return GG_EFAULT;
  GLOG(kApp, 6, "dev=%d,sock close success(fd=0x%x)", devid, handle);
  return 0;
}

}  // namespace

extern "C" {

GG_API uint32_t hwork_sock_open(int devid, uint32_t type, uint32_t port, void* user, int kind, gg_recv_cb callback,
                                uint32_t option) {
  return Guard<uint32_t>(0, [&]() -> uint32_t {
    Device* dev = hwork_dev_find(devid);
    if (!dev) return 0;
    UserTable& table = dev->tables[kSockets];
    const uint32_t sockType = type & 0xFF;
    const uint32_t direct = sockType == 1 ? 1 : 0;
    // Every open gets its own user, which the reply's sid finds. A live user
    // of the same port and type is not reused: the second reply's handle
    // would re-key it and the first tunnel's data would find no user.
    UserPtr u = hwork_user_create2(table, port, direct, type >> 28, user, callback);
    if (!u) {
      GLOG(kApp, 3, "dev=%d,create user failed", devid);
      return 0;
    }
    uint8_t result[264] = {};
    RequestPtr req = ControlRequest(dev, GG_SOCKOPEN, 0, result);
    auto fail = [&]() -> uint32_t {
      hwork_user_destroy(table, u);
      return 0;
    };
    if (!req) return fail();
    req->opener = u;
    req->openerTable = &table;
    uint8_t* f = usbio_chain_frame(req->chain, 0);
    Put32(f + 32, port);
    Put32(f + 36, sockType);
    Put32(f + 44, option);
    GLOG(kApp, 6, "dev=%d,sock open(type=0x%x,port=%d,sid=%d, kind=%d, onrecv=%p)", devid, type, port, Get16(f + 2),
         kind, reinterpret_cast<void*>(callback));
    if (hwork_req_submit(dev, req, true) != 0) {
      GLOG(kApp, 3, "dev=%d,submit req(sock open) failed", devid);
      return fail();
    }
    if (hwork_req_result(dev, req, 3000) != 0) {
      GLOG(kApp, 3, "dev=%d,sock open failed(Device not responding)", devid);
      return fail();
    }
    const uint32_t handle = Get32(result);
    if (handle == 0) {
      hwork_event_distribute(devid, GG_EVENTID_SOK_CREATE_ERR);
      GLOG(kApp, 3, "dev=%d,sock open failed(Address unreachable),err=%d", devid, static_cast<int>(Get32(result + 16)));
      return fail();
    }
    GLOG(kApp, 6, "dev=%d,sock open success(type=0x%x,port=%d,fd=0x%x,sid=%d)", devid, type, port, handle,
         Get16(f + 2));
    return handle;
  });
}

GG_API int hwork_sock_close(int devid, uint32_t handle, int) {
  return Guard(GG_EFAULT, [&] {
    Device* dev = hwork_dev_find(devid);
    if (!dev) return GG_ENODEV;
    GLOG(kApp, 6, "dev=%d,sock close(fd=0x%x)", devid, handle);
    hwork_user_destroy(dev->tables[kSockets], hwork_user_get(dev->tables[kSockets], handle));
    return CloseAtPod(dev, devid, handle);
  });
}

GG_API int hwork_sock_send(int devid, uint32_t handle, const void* data, int length, int kind, gg_sent_cb sent) {
  return Guard(GG_EFAULT, [&] {
    Device* dev = hwork_dev_find(devid);
    if (!dev) return GG_ENODEV;
    return DataSend(dev, dev->tables[kSockets], handle, GG_SOCKDATA, GG_F_LONG, data, length, 0 * kind, sent);
  });
}

GG_API int hwork_sock_recv(int devid, uint32_t handle, void* buffer, int size, int timeoutMs) {
  if (!buffer || size <= 0) return GG_EINVAL;
  return Guard(GG_EFAULT, [&] {
    Device* dev = hwork_dev_find(devid);
    if (!dev) return GG_ENODEV;
    UserPtr u = hwork_user_get(dev->tables[kSockets], handle);
    if (!u) return GG_ENODEV;
    if (u->broken) return GG_EIO;
    int remaining = timeoutMs < 0 ? 0 : timeoutMs;
    int copied = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (copied < size) {
      std::unique_lock<std::mutex> lock(u->queueLock);
      if (u->queue.empty()) {
        lock.unlock();
        if (remaining == 0) break;
        const int r = wait_wait_timeout(u->wait, remaining);
        remaining = 0;
        if (r != 0) break;
        continue;
      }
      auto& head = u->queue.front();
      const size_t n = std::min(static_cast<size_t>(size - copied), head.size() - u->readOffset);
      std::memcpy(out + copied, head.data() + u->readOffset, n);
      copied += static_cast<int>(n);
      u->readOffset += n;
      if (u->readOffset == head.size()) {
        u->queue.pop_front();
        u->readOffset = 0;
      }
    }
    return copied;
  });
}

GG_API int ghigh_create(void** handle, const uint32_t* params, void* user, gg_recv_cb callback) {
  if (!handle || !params) return GG_EINVAL;
  auto* h = static_cast<TunnelHandle*>(heap_callocx(1, sizeof(TunnelHandle), __FILE__, __LINE__));
  if (!h) {
    GLOG(kApp, 3, "alloc gh failed");
    return GG_ENOMEM;
  }
  std::memcpy(h->params, params, sizeof h->params);
  h->devid = params[2];
  if (Device* dev = hwork_dev_find(static_cast<int>(params[2]))) h->connection = dev->connection.load();
  const uint32_t pod = hwork_sock_open(static_cast<int>(params[2]), params[0], params[1], user, 0, callback, params[3]);
  if (pod == 0) {
    GLOG(kApp, 3, "sock open failed(devid=%d,type=0x%x,port=%d)", static_cast<int>(params[2]), params[0], params[1]);
    heap_freex(h, __FILE__, __LINE__);
    return GG_EFAULT;
  }
  h->podHandle = pod;
  h->marker1 = kMarker1;
  h->marker2 = kMarker2;
  {
    std::lock_guard<std::mutex> lock(g_liveLock);
    g_live.insert(h);
  }
  *handle = h;
  return 0;
}

GG_API int ghigh_create2(void** handle, const uint32_t* params, void* user, gg_recv_cb callback) {
  return ghigh_create(handle, params, user, callback);
}

GG_API void ghigh_destry(void* handle) {
  TunnelHandle* h = Valid(handle);
  if (!h || !Retire(h)) return;
  if (h->podHandle) {
    // The tunnel's user goes whether its pod is still there or was unplugged
    // since (broken then, its thread ends by itself and is joined here); it
    // is taken by connection, so that a later pod's tunnel of the same number
    // keeps its own. Only the pod that opened the tunnel is asked to close it.
    Guard(GG_EFAULT, [&] {
      const int devid = static_cast<int>(h->devid);
      Device* dev = SameConnection(h) ? hwork_dev_find(devid) : nullptr;
      if (dev) GLOG(kApp, 6, "dev=%d,sock close(fd=0x%x)", devid, h->podHandle);
      if (UserPtr u = hwork_user_take(devid, h->connection, kSockets, h->podHandle)) hwork_user_release(u);
      return dev && SameConnection(h) ? CloseAtPod(dev, devid, h->podHandle) : GG_ENODEV;
    });
  }
  h->marker1 = 0;
  h->podHandle = 0;
  heap_freex(h, __FILE__, __LINE__);
}

GG_API void ghigh_destry2(void* handle) { ghigh_destry(handle); }

GG_API int _ghigh_send(void* handle, const void* data, int length, int kind, gg_sent_cb sent) {
  TunnelHandle* h = Valid(handle);
  if (!h || !data || length <= 0 || !h->podHandle) return GG_EFAULT;
  if (!SameConnection(h)) return GG_ENODEV;
  return hwork_sock_send(static_cast<int>(h->devid), h->podHandle, data, length, kind, sent);
}

GG_API int ghigh_send(void* handle, const void* data, int length, gg_sent_cb sent) {
  return _ghigh_send(handle, data, length, 0, sent);
}

GG_API int ghigh_send2(void* handle, const void* data, int length, gg_sent_cb sent) {
  return _ghigh_send(handle, data, length, 0, sent);
}

GG_API int ghigh_recv(void* handle, void* buffer, int size, int timeoutMs) {
  TunnelHandle* h = Valid(handle);
  if (!h || !buffer || size <= 0) return GG_EFAULT;
  if (!SameConnection(h)) return GG_ENODEV;
  return hwork_sock_recv(static_cast<int>(h->devid), h->podHandle, buffer, size, timeoutMs);
}

GG_API int ghigh_stat(void) { return GG_EFAULT; }

GG_API int gmisc_loop_open(int devid, uint32_t loopid, void* user, gg_recv_cb callback) {
  GLOG(kApp, 6, "loop open(devid=%d,loopid=%d,onrecv=%p)", devid, loopid, reinterpret_cast<void*>(callback));
  return Guard(GG_EFAULT, [&] {
    Device* dev = hwork_dev_find(devid);
    if (!dev) return GG_ENODEV;
    if (hwork_user_create(dev->tables[kLoops], loopid, user, callback) != 0) {
      GLOG(kApp, 3, "dev=%d,create loop failed", devid);
      return GG_EFAULT;
    }
    return 0;
  });
}

GG_API int gmisc_loop_close(int devid, uint32_t loopid) {
  GLOG(kApp, 6, "dev=%d,loop close(fd=0x%x)", devid, loopid);
  return Guard(GG_EFAULT, [&] {
    Device* dev = hwork_dev_find(devid);
    if (!dev) return GG_ENODEV;
    UserPtr u = hwork_user_get(dev->tables[kLoops], loopid);
    if (!u) return GG_ENODEV;
    hwork_user_destroy(dev->tables[kLoops], u);
    return 0;
  });
}

GG_API int gmisc_loop_send(int devid, uint32_t loopid, const void* data, int length, gg_sent_cb sent) {
  if (!data || length <= 0) return GG_EINVAL;  // a loop frame of no bytes has no form
  return Guard(GG_EFAULT, [&] {
    Device* dev = hwork_dev_find(devid);
    if (!dev) return GG_ENODEV;
    const int r = DataSend(dev, dev->tables[kLoops], loopid, GG_RAWDATA, GG_F_LONG | GG_F_LOOP, data, length, 0, sent);
    return std::min(r, 0);
  });
}

}  // extern "C"
