// Pod commands: one request frame each, queued for a reply or sent directly,
// plus the shell command with its output and the file transfers.

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <functional>
#include <vector>

#include "hwork_internal.h"

using namespace ruzeridir;

namespace {

using Fill = std::function<void(uint8_t* frame)>;

constexpr int kControlTotal = 280;

RequestPtr ShortRequest(Device* dev, uint8_t type, uint32_t handle, uint8_t* result, bool sendWait, int kind = 0) {
  RequestPtr req = hwork_req_alloc(dev, kind, kControlTotal - kShortHeader, kShortHeader, result, result ? 264 : 0, sendWait);
  if (!req) return nullptr;
  uint8_t* f = usbio_chain_frame(req->chain, 0);
  FillHeader(f, type, hwork_dev_sid(dev), kControlTotal, kControlTotal, 0, handle);
  std::memset(f + kShortHeader, 0, kControlTotal - kShortHeader);
  return req;
}

// A request that waits for its reply: 0, -19, -12 or -14.
int Queued(int devid, uint8_t type, const Fill& fill, uint8_t* result, int ms, bool urgent, const char* what,
           uint32_t handle = 0, const UserPtr& opener = nullptr, UserTable* openerTable = nullptr) {
  Device* dev = hwork_dev_find(devid);
  if (!dev) return GG_ENODEV;
  RequestPtr req = ShortRequest(dev, type, handle, result, true);
  if (!req) return GG_ENOMEM;
  req->opener = opener;
  req->openerTable = openerTable;
  if (fill) fill(usbio_chain_frame(req->chain, 0));
  // A bracketed name ("[devdinfo]") has its own failure texts.
  const bool bracketed = what[0] == '[';
  if (hwork_req_submit(dev, req, urgent) != 0) {
    GLOG(kWrk, 3, bracketed ? "dev=%d,%s submit req failed" : "dev=%d,submit req(%s) failed", devid, what);
    return GG_EFAULT;
  }
  if (hwork_req_result(dev, req, ms) != 0) {
    GLOG(kWrk, 3, bracketed ? "dev=%d,%s result req timeout" : "dev=%d,result req(%s) failed", devid, what);
    return GG_EFAULT;
  }
  return 0;
}

// A frame sent on the caller's thread; counts as sent when one byte went out.
int Direct(int devid, uint8_t type, const Fill& fill) {
  Device* dev = hwork_dev_find(devid);
  if (!dev) return GG_ENODEV;
  usbio_chain_t* chain = hwork_req_alloc_fast(dev, 0, kControlTotal - kShortHeader, kShortHeader);
  if (!chain) return GG_ENOMEM;
  uint8_t* f = usbio_chain_frame(chain, 0);
  FillHeader(f, type, hwork_dev_sid(dev), kControlTotal, kControlTotal, 0, 0);
  std::memset(f + kShortHeader, 0, kControlTotal - kShortHeader);
  if (fill) fill(f);
  const int r = SendDirect(dev, 0, chain);
  hwork_req_free_fast(dev, 0, chain);
  return r >= 1 ? 0 : GG_EFAULT;
}

template <size_t N>
int Getter(int devid, char* out, char (Device::*field)[N], const char* format) {
  Device* dev = hwork_dev_find(devid);
  if (!dev) return GG_EFAULT;
  std::lock_guard<std::mutex> lock(dev->infoLock);
  char* value = dev->*field;
  value[N - 1] = 0;
  GLOG(kWrk, 6, format, devid, value);
  if (out) std::memcpy(out, value, N);
  return 0;
}

thread_local uint32_t g_fillState = 0x2545F491;
uint8_t Noise() {
  g_fillState ^= g_fillState << 13;
  g_fillState ^= g_fillState >> 17;
  g_fillState ^= g_fillState << 5;
  return static_cast<uint8_t>(g_fillState);
}

}  // namespace

extern "C" {

GG_API int hwork_sysinfo_get(int devid, uint8_t* info) {
  uint8_t r[264] = {};
  const int rc = Queued(devid, GG_SYSINFO, [](uint8_t* f) {
    Put16(f + 16, 1);
    Put16(f + 18, 0);
    std::memcpy(f + 20, "1.3.1.61", 8);
  }, r, 500, false, "sys info");
  if (rc != 0) return rc;
  if (Get32(r + 20) != 0) return GG_EFAULT;
  Device* dev = hwork_dev_find(devid);
  if (!dev) return GG_ENODEV;
  {
    std::lock_guard<std::mutex> lock(dev->infoLock);
    dev->link = Get32(r + 24);
    std::memcpy(dev->hwver, r + 28, 32);
    std::memcpy(dev->swver, r + 60, 16);
    std::memcpy(dev->devip, r + 76, 16);
    std::memcpy(dev->hostip, r + 92, 16);
    std::memcpy(dev->mac, r + 108, 16);
    dev->hwver[31] = dev->swver[15] = dev->devip[15] = dev->hostip[15] = dev->mac[15] = 0;
    dev->discovery = Get32(r + 128);
    GLOG(kWrk, 6, "sysinfo(%s,%s,%s,%s,%s,%d,%d)", dev->hostip, dev->devip, dev->hwver, dev->swver, dev->mac,
         dev->link, dev->discovery);
  }
  if (info) std::memcpy(info, r, sizeof r);
  return 0;
}

GG_API int hwork_sys_clr(int devid, uint32_t mask) {
  GLOG(kWrk, 6, "dev=%d,sys clr (mask=0x%x)", devid, mask);
  uint8_t r[264];
  const int rc = Queued(devid, GG_SYSCLR, [mask](uint8_t* f) { Put32(f + 16, mask); }, r, 1000, false, "sys clr");
  if (rc == 0) GLOG(kWrk, 6, "dev=%d,sys clr success(mask=0x%x)", devid, mask);
  return rc;
}

GG_API int hwork_sys_set(int devid, uint32_t mask) {
  GLOG(kWrk, 6, "dev=%d,sys set (mask=0x%x)", devid, mask);
  return Direct(devid, GG_SYSSET, [mask](uint8_t* f) { Put32(f + 16, mask); });
}

GG_API int gmisc_bootram(int devid) { return hwork_sys_set(devid, 0x80000000u); }

GG_API int hwork_errflag_set(int devid, uint32_t flag) {
  GLOG(kWrk, 6, "dev=%d,set_errflag:%d", devid, flag);
  const int rc = Direct(devid, GG_ERRFLAGSET, [flag](uint8_t* f) { Put32(f + 140, flag); });
  GLOG(kWrk, 6, "dev=%d,set_errflag success", devid);
  return rc;
}

GG_API int gmisc_led_set(int devid, uint32_t led, uint32_t mode, uint32_t value, uint32_t value2) {
  GLOG(kWrk, 6, "dev=%d,led set(led=%d,m=%d,v=%d,v2=%d)", devid, led, mode, value, value2);
  return Direct(devid, GG_LEDSET, [=](uint8_t* f) {
    Put32(f + 20, led);
    Put32(f + 24, mode);
    Put32(f + 28, value);
    Put32(f + 32, value2);
  });
}

GG_API int gmisc_led_get(int devid, uint32_t led, uint32_t* mode, uint32_t* value, uint32_t* value2) {
  GLOG(kWrk, 6, "dev=%d,led get(led=%d)", devid, led);
  uint8_t r[264] = {};
  const int rc = Queued(devid, GG_LEDGET, [led](uint8_t* f) { Put32(f + 20, led); }, r, 1000, false, "led get");
  if (rc != 0) return rc;
  if (mode) *mode = Get32(r + 8);
  if (value) *value = Get32(r + 12);
  if (value2) *value2 = Get32(r + 16);
  GLOG(kWrk, 6, "dev=%d, led get success(led=%d,m=%d,v=%d,v2=%d)", devid, led, Get32(r + 8), Get32(r + 12),
       Get32(r + 16));
  return 0;
}

GG_API int gmisc_upgrade(int devid, const char* image) {
  if (!image || !*image) return GG_EINVAL;
  GLOG(kWrk, 6, "dev=%d,upgrade(%s)", devid, image);
  const int rc = Direct(devid, GG_UPGRADE, [image](uint8_t* f) { PutText(f + 16, 64, image); });
  GLOG(kWrk, 6, "dev=%d,upgrade success(%s)", devid, image);
  return rc;
}

GG_API int gmisc_upgrade_check(int devid, const char* image, uint32_t* value) {
  if (!image || !*image) return GG_EINVAL;
  GLOG(kWrk, 6, "dev=%d,upgrade_check(%s)", devid, image);
  uint8_t r[264] = {};
  const int rc = Queued(devid, GG_UPGCHECK, [image](uint8_t* f) { PutText(f + 16, 64, image); }, r, 500, false,
                        "upgrade_check");
  if (rc != 0) return rc;
  if (value) *value = Get32(r + 132);
  GLOG(kWrk, 6, "get upgrade_check=%d", Get32(r + 132));
  return 0;
}

GG_API int gmisc_errflag_get(int devid, uint32_t* flag) {
  GLOG(kWrk, 6, "dev=%d,get_errflag!", devid);
  uint8_t r[264] = {};
  const int rc = Queued(devid, GG_ERRFLAGGET, nullptr, r, 500, false, "errflag");
  if (rc != 0) return rc;
  if (flag) *flag = Get32(r + 124);
  GLOG(kWrk, 6, "get_errflag=%d", Get32(r + 124));
  return 0;
}

GG_API int gmisc_devdinfo(int devid, const char* key, uint32_t service, uint32_t option, uint8_t* info) {
  GLOG(kWrk, 6, "dev=%d,[devdinfo] datakey:%.63s srv:%d optDevd:%d", devid, key ? key : "", service, option);
  Device* dev = hwork_dev_find(devid);
  if (!dev) return GG_ENODEV;
  {
    std::lock_guard<std::mutex> lock(dev->infoLock);
    if (dev->discovery != 1) {
      GLOG(kWrk, 3, "dev=%d,[devdinfo] devd unable", devid);
      return GG_EFAULT;
    }
  }
  uint8_t r[264] = {};
  const int rc = Queued(devid, GG_DEVDINFO, [&](uint8_t* f) {
    if (key) std::memcpy(f + 16, key, strnlen(key, 63));
    Put32(f + 80, service);
    Put32(f + 84, option);
  }, r, 500, false, "[devdinfo]");
  if (rc != 0) return rc;
  if (info) std::memcpy(info, r + 72, 128);
  const int retval = static_cast<int>(Get32(r + 200));
  GLOG(kWrk, 6, "dev=%d,[devdinfo] success!retval:[%d]", devid, retval);
  return retval;
}

GG_API int gmisc_env_set(int devid, uint32_t kind, const char* name, const char* value) {
  // The value may be a secret: only its length is logged.
  GLOG(kWrk, 6, "dev=%d,[set_env] type:%d name:%s val:(%d bytes)", devid, kind, name ? name : "",
       value ? static_cast<int>(std::strlen(value)) : 0);
  const int rc = Direct(devid, GG_ENVSET, [&](uint8_t* f) {
    Put32(f + 16, kind);
    PutText(f + 20, 64, name);
    PutText(f + 84, 128, value);
  });
  GLOG(kWrk, 6, "dev=%d,[set_env] success", devid);
  return rc;
}

GG_API int gmisc_env_get(int devid, uint32_t kind, const char* name, char* value) {
  GLOG(kWrk, 6, "dev=%d,[get_env] type:%d name:%s", devid, kind, name ? name : "");
  uint8_t r[264] = {};
  const int rc = Queued(devid, GG_ENVGET, [&](uint8_t* f) {
    Put32(f + 16, kind);
    PutText(f + 20, 64, name);
  }, r, 500, false, "env get");
  if (rc != 0) return rc;
  if (value) {
    std::memcpy(value, r + 68, 128);
    value[127] = 0;
  }
  GLOG(kWrk, 6, "dev=%d,[get_env] success", devid);
  return 0;
}

GG_API int gmisc_reboot(int devid, uint32_t timeout) {
  GLOG(kWrk, 6, "dev=%d,reboot(timeout=%d)", devid, timeout);
  const int rc = Direct(devid, GG_REBOOT, [timeout](uint8_t* f) { Put32(f + 16, timeout); });
  GLOG(kWrk, 6, "dev=%d,reboot success(timeout=%d)", devid, timeout);
  return rc;
}

GG_API int gmisc_factory_reset(int devid) {
  GLOG(kWrk, 6, "dev=%d,factory_reset!", devid);
  const int rc = Direct(devid, GG_FACTRESET, nullptr);
  if (rc != 0) GLOG(kWrk, 3, "dev=%d,host usb factory_reset send failed", devid);
  GLOG(kWrk, 6, "dev=%d,factory_reset success", devid);
  return rc;
}

GG_API int gmisc_wifiinfo(int devid, uint8_t* info) {
  GLOG(kWrk, 6, "dev=%d,wifi info get", devid);
  uint8_t r[264] = {};
  const int rc = Queued(devid, GG_WIFIINFO, [](uint8_t* f) {
    Put32(f + 12, 0);
    Put32(f + 16, 0xFFFFFFFFu);
    Put32(f + 20, 0xFFFFFFFFu);
    for (int i = 24; i < 128; ++i) f[i] = Noise();
  }, r, 1000, false, "wifi info get");
  if (rc != 0) return rc;
  if (info) std::memcpy(info, r, 112);
  GLOG(kWrk, 6, "dev=%d,wifi info get success", devid);
  return 0;
}

GG_API int gmisc_wificonn_set(int devid, int on) {
  GLOG(kWrk, 6, "dev=%d,wifi conn(%d)", devid, on);
  uint8_t r[264];
  const int rc = Queued(devid, on ? GG_WIFION : GG_WIFIOFF, nullptr, r, 2000, true, "wifi conn");
  if (rc == 0) GLOG(kWrk, 6, "dev=%d,wifi conn success", devid);
  return rc;
}

GG_API int gmisc_wifidiag_get(int devid, uint8_t* info) {
  uint8_t r[264] = {};
  const int rc = Queued(devid, GG_WIFIDIAG, [](uint8_t* f) {
    Put32(f + 12, 0);
    Put32(f + 16, 0xFFFFFFFFu);
    Put32(f + 20, 0xFFFFFFFFu);
    for (int i = 24; i < 280; ++i) f[i] = Noise();
  }, r, 2000, false, "wifi diag get");
  if (rc == 0 && info) std::memcpy(info, r, 264);
  return rc;
}

GG_API int gmisc_byodmode_set(int devid, uint32_t state) {
  GLOG(kWrk, 6, "dev=%d,[byodmode_set] state:%d", devid, state);
  const int rc = Direct(devid, GG_BYODSET, [state](uint8_t* f) { Put32(f + 16, state); });
  GLOG(kWrk, 6, "dev=%d,[byodmode_set] success", devid);
  return rc;
}

GG_API int gmisc_byodmode_get(int devid) {
  GLOG(kWrk, 6, "dev=%d,[byodmode_get]", devid);
  const int rc = Direct(devid, GG_BYODGET, nullptr);
  GLOG(kWrk, 6, "dev=%d,[byodmode_get] success", devid);
  return rc;
}

GG_API int hwork_mac(int devid, char* out) { return Getter(devid, out, &Device::mac, "dev=%d,mac(%s)"); }
GG_API int hwork_devip(int devid, char* out) { return Getter(devid, out, &Device::devip, "dev=%d,dev ip(%s)"); }
GG_API int hwork_hstip(int devid, char* out) { return Getter(devid, out, &Device::hostip, "dev=%d,host ip(%s)"); }
GG_API int hwork_swver(int devid, char* out) {
  return Getter(devid, out, &Device::swver, "dev=%d,software version(%s)");
}
GG_API int hwork_hwver(int devid, char* out) {
  return Getter(devid, out, &Device::hwver, "dev=%d,hardware version(%s)");
}
GG_API int hwork_sn(int devid, char* out) { return Getter(devid, out, &Device::sn, "dev=%d,sn(%s)"); }
GG_API int gmisc_mac(int devid, char* out) { return hwork_mac(devid, out); }
GG_API int gmisc_devip(int devid, char* out) { return hwork_devip(devid, out); }
GG_API int gmisc_hstip(int devid, char* out) { return hwork_hstip(devid, out); }
GG_API int gmisc_swver(int devid, char* out) { return hwork_swver(devid, out); }
GG_API int gmisc_hwver(int devid, char* out) { return hwork_hwver(devid, out); }
GG_API int gmisc_sn(int devid, char* out) { return hwork_sn(devid, out); }

}  // extern "C"

namespace {

struct CommandOutput {
  char* out = nullptr;
  uint32_t space = 0;
  uint32_t offset = 0;
  bool complete = false;
  gg_wait_t* wait = nullptr;
  uint32_t handle = 0;
};

void OnCommandOutput(void* user, const uint8_t* data, int length) {
  auto* c = static_cast<CommandOutput*>(user);
  GLOG(kWrk, 3, "sys_cmd ack done(handle=0x%x,len=%d,off=%u,size=%u)", c->handle, length, c->offset, c->space);
  if (!data || length <= 0 || c->complete) return;
  const uint32_t n = std::min<uint32_t>(c->space - c->offset, static_cast<uint32_t>(length));
  std::memcpy(c->out + c->offset, data, n);
  c->offset += n;
  if (c->offset >= c->space || (n > 0 && c->out[c->offset - 1] == 0)) {
    c->complete = true;
    wait_post(c->wait);
  }
}

struct Transfer {
  std::mutex mutex;  // size, received and posted: data may come before the open's answer is read
  FILE* file = nullptr;
  uint32_t size = UINT32_MAX;
  uint64_t received = 0;
  void* user = nullptr;
  gg_recv_cb callback = nullptr;
  std::atomic<bool> failed{false};
  std::atomic<bool> posted{false};
  gg_wait_t* wait = nullptr;
  ~Transfer() {
    if (wait) wait_destroy(wait);
  }
};

void OnFileData(void* user, const uint8_t* data, int length) {
  auto* t = static_cast<Transfer*>(user);
  std::lock_guard<std::mutex> lock(t->mutex);
  if (t->posted) return;
  if (!data) {  // a frame failed its check: the transfer fails rather than write it
    t->failed = true;
    if (!t->posted.exchange(true)) wait_post(t->wait);
    return;
  }
  if (t->file && std::fwrite(data, 1, static_cast<size_t>(length), t->file) != static_cast<size_t>(length)) {
    t->failed = true;
  }
  if (t->callback) t->callback(t->user, data, length);
  t->received += static_cast<uint64_t>(length);
  if (t->received >= t->size && !t->posted.exchange(true)) wait_post(t->wait);
}

int WholeFileMs(uint32_t size) { return static_cast<int>(size / 1048576u) * 2000 + 5000; }

// FILEOPEN: the pod's handle (0 on failure) and its size for the file. A
// pull's user takes the handle as the reply is matched, before the data.
uint32_t FileOpen(int devid, const char* path, uint32_t* size, const UserPtr& user = nullptr,
                  UserTable* table = nullptr) {
  if (!hwork_dev_find(devid)) {
    GLOG(kWrk, 3, "hwork file open find dev failed(%d)", devid);
    return 0;
  }
  GLOG(kWrk, 6, "dev=%d,file open(%s,%d)", devid, path, static_cast<int>(*size));
  uint8_t r[264] = {};
  const uint32_t want = *size;
  if (Queued(devid, GG_FILEOPEN, [&](uint8_t* f) {
        Put32(f + 20, want);
        PutText(f + 24, 64, path);
      }, r, 5000, false, "file open", 0, user, table) != 0) {
    return 0;
  }
  const uint32_t handle = Get32(r);
  *size = Get32(r + 4);
  if (handle) GLOG(kWrk, 6, "dev=%d,file open success(%s,%d,fd=0x%x)", devid, path, static_cast<int>(*size), handle);
  return handle;
}

int FileClose(int devid, uint32_t handle) {
  if (handle == 0) return GG_EINVAL;
  GLOG(kWrk, 6, "dev=%d,file close(fd=0x%x)", devid, handle);
  uint8_t r[264] = {};
  const int rc = Queued(devid, GG_FILECLOSE, [handle](uint8_t* f) { Put32(f + 16, handle); }, r, 5000, false,
                        "file close", handle);
  if (rc != 0) return rc;
  if (Get32(r) != 0) {
    GLOG(kWrk, 3, "dev=%d,file close failed(fd=0x%x)", devid, handle);
    return GG_EFAULT;
  }
  GLOG(kWrk, 6, "dev=%d,file close success(fd=0x%x)", devid, handle);
  return 0;
}

// One FILEDATA message through the send thread: its length or an error.
int FileData(int devid, uint32_t handle, const uint8_t* data, int length) {
  Device* dev = hwork_dev_find(devid);
  if (!dev) return GG_ENODEV;
  const int kind = LoadWord(config_use_transcid) == 1 ? 1 : 0;
  RequestPtr req = hwork_req_alloc(dev, kind, length, kShortHeader, nullptr, 0, true);
  if (!req) return GG_ENOMEM;
  FillData(req->chain, GG_FILEDATA, hwork_dev_sid(dev), GG_F_FILE, handle, data, length, kShortHeader);
  if (hwork_req_submit(dev, req, false) != 0) {
    GLOG(kWrk, 3, "dev=%d,submit req(file data) failed", devid);
    return GG_EFAULT;
  }
  return length;
}

int EndCheck(int devid, uint32_t handle, uint32_t size) {
  uint8_t r[264] = {};
  const int rc = Queued(devid, GG_FILEDATA, [handle](uint8_t* f) { Put32(f + 16, handle); }, r, WholeFileMs(size),
                        false, "file data", handle);
  if (rc != 0) return rc;
  if (Get32(r) != handle) {
    GLOG(kWrk, 3, "dev=%d,file data failed(fd=0x%x)", devid, handle);
    return GG_EFAULT;
  }
  return 0;
}

int Pull(int devid, const char* podPath, Transfer& t) {
  if (wait_create(&t.wait) != 0) {
    GLOG(kWrk, 3, "dev=%d,hfile wait create failed", devid);
    return GG_EFAULT;
  }
  Device* dev = hwork_dev_find(devid);
  if (!dev) return GG_ENODEV;
  UserTable& table = dev->tables[kFiles];
  UserPtr user = hwork_user_create2(table, 0, 0, 0, &t, &OnFileData);
  if (!user) {
    GLOG(kWrk, 3, "dev=%d,hwork file user create failed", devid);
    return GG_EFAULT;
  }
  uint32_t size = 0;
  const uint32_t handle = FileOpen(devid, podPath, &size, user, &table);
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    t.size = size;
    if (t.received >= size && size > 0 && !t.posted.exchange(true)) wait_post(t.wait);
  }
  if (handle == 0 || size == 0) {
    GLOG(kWrk, 3, t.file ? "dev=%d,hwork open %s failed,%d" : "dev=%d,hwork open %s failed,fsize=%d", devid, podPath,
         static_cast<int>(size));
    hwork_user_destroy(table, user);
    if (handle) FileClose(devid, handle);
    return GG_EFAULT;
  }
  int rc = wait_wait_timeout(t.wait, WholeFileMs(size));
  if (rc == 0 && t.failed) rc = GG_EFAULT;
  hwork_user_destroy(table, user);
  if (FileClose(devid, handle) != 0) GLOG(kWrk, 3, "dev=%d,hwork close(0x%x) failed", devid, handle);
  return rc;
}

}  // namespace

extern "C" {

GG_API int gmisc_runcmd(int devid, char* output, int size, const char* command) {
  if (!command || !*command) return GG_EINVAL;
  return Guard(GG_EFAULT, [&] {
    const uint32_t handle = static_cast<uint32_t>(std::rand()) + 0x12345678u;
    GLOG(kWrk, 6, "dev=%d,sys cmd(cmd=%s)handle=0x%x", devid, command, handle);
    Device* dev = hwork_dev_find(devid);
    if (!dev) return GG_ENODEV;
    CommandOutput out;
    out.handle = handle;
    const bool collect = output && size >= 2;
    if (collect) {
      output[size - 1] = 0;
      out.out = output;
      out.space = static_cast<uint32_t>(size - 1);
      if (wait_create(&out.wait) != 0 ||
          hwork_user_create(dev->tables[kCmdOut], handle, &out, &OnCommandOutput) != 0) {
        GLOG(kWrk, 3, "dev=%d,syscmd wait/user create failed", devid);
        if (out.wait) wait_destroy(out.wait);
        return GG_ENOMEM;
      }
    }
    auto finish = [&](int rc) {
      if (collect) {
        hwork_user_destroy(dev->tables[kCmdOut], hwork_user_get(dev->tables[kCmdOut], handle));
        wait_destroy(out.wait);
      }
      return rc;
    };
    RequestPtr req = ShortRequest(dev, GG_SYSCMD, handle, nullptr, true);
    if (!req) return finish(GG_ENOMEM);
    PutText(usbio_chain_frame(req->chain, 0) + 20, 128, command);
    if (hwork_req_submit(dev, req, false) != 0) {
      GLOG(kWrk, 3, "dev=%d,submit req(sys cmd) failed", devid);
      return finish(GG_EIO);
    }
    if (!collect) return 0;
    return finish(wait_wait_timeout(out.wait, 15000));
  });
}

GG_API int gmisc_file_pull(int devid, const char* localPath, const char* podPath) {
  if (!localPath || !*localPath || !podPath || !*podPath) return GG_EINVAL;
  return Guard(GG_EFAULT, [&] {
    if (!hwork_dev_find(devid)) return GG_ENODEV;
    GLOG(kWrk, 6, "dev=%d,file pull(%s->%s)", devid, podPath, localPath);
    Transfer t;
    t.file = std::fopen(localPath, "wb");
    if (!t.file) {
      GLOG(kWrk, 3, "dev=%d,fopen %s failed", devid, localPath);
      return GG_EINVAL;
    }
    int rc = Pull(devid, podPath, t);
    if (std::fclose(t.file) != 0 && rc == 0) rc = GG_EFAULT;
    if (rc == 0 && t.failed) rc = GG_EFAULT;
    return rc;
  });
}

GG_API int gmisc_file_pull2(int devid, const char* podPath, void* user, gg_recv_cb callback) {
  if (!podPath || !*podPath || !callback) return GG_EINVAL;
  return Guard(GG_EFAULT, [&] {
    if (!hwork_dev_find(devid)) return GG_ENODEV;
    GLOG(kWrk, 6, "dev=%d,file pull2(%s->buffer)", devid, podPath);
    Transfer t;
    t.user = user;
    t.callback = callback;
    return Pull(devid, podPath, t);
  });
}

GG_API int gmisc_file_push(int devid, const char* podPath, const char* localPath) {
  if (!localPath || !*localPath || !podPath || !*podPath) return GG_EINVAL;
  return Guard(GG_EFAULT, [&] {
    GLOG(kWrk, 6, "dev=%d,file push(%s->%s)", devid, localPath, podPath);
    if (!hwork_dev_find(devid)) return GG_ENODEV;
    FILE* file = std::fopen(localPath, "rb");
    if (!file) {
      GLOG(kWrk, 3, "dev=%d,fopen %s failed", devid, localPath);
      return GG_EINVAL;
    }
    struct stat st {};
    const uint32_t local = ::fstat(fileno(file), &st) == 0 ? static_cast<uint32_t>(st.st_size) : 0;
    uint32_t size = local;
    const uint32_t handle = FileOpen(devid, podPath, &size);
    if (handle == 0) {
      GLOG(kWrk, 3, "dev=%d,hwork open %s failed", devid, podPath);
      std::fclose(file);
      return GG_EFAULT;
    }
    std::vector<uint8_t> block(4032);
    size_t n;
    while ((n = std::fread(block.data(), 1, block.size(), file)) > 0) {
      if (FileData(devid, handle, block.data(), static_cast<int>(n)) < 0) {
        GLOG(kWrk, 3, "dev=%d,hwork write fd=0x%x,size=%d failed", devid, handle, static_cast<int>(n));
        break;
      }
    }
    int rc = EndCheck(devid, handle, local) == 0 ? 0 : GG_EFAULT;
    if (rc != 0) GLOG(kWrk, 3, "dev=%d,wait write fd=0x%x,size=%d failed", devid, handle, static_cast<int>(local));
    else GLOG(kWrk, 6, "dev=%d,file push data success fd=0x%x,filesize=%d(%s->%s)", devid, handle,
              static_cast<int>(local), localPath, podPath);
    if (FileClose(devid, handle) != 0) GLOG(kWrk, 3, "dev=%d,hwork close(0x%x) failed", devid, handle);
    else GLOG(kWrk, 6, "dev=%d,file push success(%s->%s,fp=%p,handle=0x%x)", devid, localPath, podPath,
              static_cast<void*>(file), handle);
    std::fclose(file);
    return rc;
  });
}

GG_API int gmisc_file_push2(int devid, const char* podPath, const void* data, int length) {
  if (!podPath || !*podPath || !data || length <= 0) return GG_EINVAL;
  return Guard(GG_EFAULT, [&] {
    GLOG(kWrk, 6, "dev=%d,file push(%p,%d->%s)", devid, data, length, podPath);
    if (!hwork_dev_find(devid)) return GG_ENODEV;
    uint32_t size = static_cast<uint32_t>(length);
    const uint32_t handle = FileOpen(devid, podPath, &size);
    if (handle == 0) {
      GLOG(kWrk, 3, "dev=%d,hwork open %s failed", devid, podPath);
      return GG_EIO;
    }
    auto* bytes = static_cast<const uint8_t*>(data);
    for (int at = 0; at < length; at += 1008) {
      const int n = std::min(1008, length - at);
      const int r = FileData(devid, handle, bytes + at, n);
      if (r < 0) {
        GLOG(kWrk, 3, "dev=%d,hwork write fd=0x%x,size=%d,%d failed", devid, handle, n, r);
        break;
      }
    }
    const int rc = EndCheck(devid, handle, static_cast<uint32_t>(length)) == 0 ? 0 : GG_EFAULT;
    if (rc != 0) GLOG(kWrk, 3, "dev=%d,wait write fd=0x%x,size=%d failed", devid, handle, length);
    else GLOG(kWrk, 6, "dev=%d,file push data success fd=0x%x,filesize=%d(->%s)", devid, handle, length, podPath);
    if (FileClose(devid, handle) != 0) GLOG(kWrk, 3, "dev=%d,hwork close(0x%x) failed", devid, handle);
    else GLOG(kWrk, 6, "dev=%d,file push2 success(%s,handle=0x%x)", devid, podPath, handle);
    return rc;
  });
}

}  // extern "C"
