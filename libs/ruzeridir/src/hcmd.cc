// Pod commands: one request frame each, queued for a reply or sent directly,
// plus the shell command with its output and the file transfers.

#include <sys/stat.h>

#include <cstdio>
#include <functional>

#include "hwork_internal.h"

using namespace ruzeridir;

namespace {

using Fill = std::function<void(uint8_t* frame)>;

constexpr int kControlTotal = 280;

RequestPtr ShortRequest(Device* dev, uint8_t type, uint32_t handle, uint8_t* result, bool sendWait, int kind = 0) {
  RequestPtr req = NewRequest(dev, kind, kControlTotal - kShortHeader, kShortHeader, result, result ? 264 : 0, sendWait);
  if (!req) return nullptr;
  uint8_t* f = usbio_chain_frame(req->chain, 0);
  FillHeader(f, type, NextSid(dev), kControlTotal, kControlTotal, 0, handle);
  std::memset(f + kShortHeader, 0, kControlTotal - kShortHeader);
  return req;
}

// A request that waits for its reply: 0, -19, -12 or -14.
int Queued(int devid, uint8_t type, const Fill& fill, uint8_t* result, int ms, bool urgent, const char* what,
           uint32_t handle = 0) {
  Device* dev = FindDevice(devid);
  if (!dev) return GG_ENODEV;
  RequestPtr req = ShortRequest(dev, type, handle, result, true);
  if (!req) return GG_ENOMEM;
  if (fill) fill(usbio_chain_frame(req->chain, 0));
  if (Submit(dev, req, urgent) != 0) {
    GLOG(kWrk, 3, "dev=%d,submit req(%s) failed", devid, what);
    return GG_EFAULT;
  }
  if (AwaitResult(dev, req, ms) != 0) {
    GLOG(kWrk, 3, "dev=%d,result req(%s) failed", devid, what);
    return GG_EFAULT;
  }
  return 0;
}

// A frame sent on the caller's thread; counts as sent when one byte went out.
int Direct(int devid, uint8_t type, const Fill& fill) {
  Device* dev = FindDevice(devid);
  if (!dev) return GG_ENODEV;
  usbio_chain_t* chain = AllocChain(dev, 0, kControlTotal - kShortHeader, kShortHeader);
  if (!chain) return GG_ENOMEM;
  uint8_t* f = usbio_chain_frame(chain, 0);
  FillHeader(f, type, NextSid(dev), kControlTotal, kControlTotal, 0, 0);
  std::memset(f + kShortHeader, 0, kControlTotal - kShortHeader);
  if (fill) fill(f);
  const int r = SendDirect(dev, 0, chain);
  FreeChain(dev, 0, chain);
  return r >= 1 ? 0 : GG_EFAULT;
}

template <size_t N>
int Getter(int devid, char* out, char (Device::*field)[N], const char* format) {
  Device* dev = FindDevice(devid);
  if (!dev) return GG_EFAULT;
  std::lock_guard<std::mutex> lock(dev->infoLock);
  char* value = dev->*field;
  value[N - 1] = 0;
  GLOG(kWrk, 6, format, devid, value);
  if (out) std::memcpy(out, value, N);
  return 0;
}

uint32_t g_fillState = 0x2545F491;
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
  Device* dev = FindDevice(devid);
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
  Device* dev = FindDevice(devid);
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
  }, r, 500, false, "devdinfo");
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
