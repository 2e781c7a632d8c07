#pragma once
// The library's start-up object: loads the process-wide device table from an
// XML file and routes the USB library's messages to the tracer. Init is
// called once at start-up, before any look-up; the table has no lock.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "usblink/usblink_export.h"
#include "usblink/usblink_namespace.h"

namespace NS_USBLINK {

// One row of the device table; a row whose vid is 0 is empty.
struct USBDeviceCfg {
  int32_t type = -1;
  uint32_t vid = 0;
  uint32_t pid = 0;
  uint32_t pid_dfu = 0;
  uint32_t page = 0;
  uint32_t page_dfu = 0;
  int32_t fwid = 0;
  int32_t interface_num = 0;
  char name[64] = {};
  char desc[4160] = {};
};

// What a look-up hands out: a copy of a row's public fields.
struct USBLINK_EXPORT DevCfgInfo {
  uint32_t vid = 0;
  uint32_t pid = 0;
  int32_t fwid = 0;
  int32_t interface_num = 0;
  char name[64] = {};
  char desc[64] = {};  // the row's first 63 characters
};

class UsblinkMgrPrivate;

class USBLINK_EXPORT UsblinkMgr {
 public:
  UsblinkMgr();
  UsblinkMgr(const UsblinkMgr&) = delete;
  UsblinkMgr& operator=(const UsblinkMgr&) = delete;
  virtual ~UsblinkMgr();
  // True when this call initialised the library; false for a second call
  // on this object (nothing is reloaded).
  bool Init(const char* xmlPath);
  bool Init(const wchar_t* xmlPath);
  bool Uninit();
  std::string GetUsblinkVersion() const;
  // Append to `out` the non-empty rows of `pid` and `vid` (any vid when
  // vid <= 0) / of `fwid`; answer out's size afterwards.
  int GetDevCfgInfo(int vid, int pid, std::vector<std::shared_ptr<DevCfgInfo>>& out);
  int GetDevCfgInfo(int fwid, std::vector<std::shared_ptr<DevCfgInfo>>& out);
  // Rows in the table, empty ones included.
  int GetDevCfgSize();

 private:
  UsblinkMgrPrivate* m_private;
};

// Device kind code of a "type" text; -1 for any other text or null.
USBLINK_EXPORT int DeviceKindCode(const char* text);

}  // namespace NS_USBLINK

// Replaces the device table with the devices of the XML file at `path`;
// false (one all-zero row stored) when it has none or cannot be read.
USBLINK_EXPORT bool LoadXML(const char* path);
