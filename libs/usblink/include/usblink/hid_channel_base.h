#pragma once
// Device access under every HID channel: the report reader/writer over the
// device seam, the channel's device part, the process-wide channel pipe
// (which keeps nothing: every channel opens its own reader/writer), and two
// small exported channels on the same device part.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "beamora/os/hid_backend.h"
#include "usblink/hid_info.h"
#include "usblink/os_lock.h"
#include "usblink/usblink_export.h"
#include "usblink/usblink_namespace.h"

namespace NS_USBLINK {

inline constexpr int kIorwClosed = -14;

class USBLINK_EXPORT HIDIorw : public OSCritical {
 public:
  HIDIorw();
  ~HIDIorw() override;
  // Four attempts in all, 10 ms apart on the library clock.
  bool Open(const char* path, bool exclusive);
  // The first interface of vid and pid with `serial` (null or empty: any);
  // four attempts, 20 ms apart.
  bool Open(unsigned short vid, unsigned short pid, const char* serial, bool exclusive);
  bool Close();
  // False once the device is gone: a failed read (the device answers reads
  // with a failure only when it is removed or broken) or MarkGone. The device
  // object stays until Close, as another thread may be inside a call on it.
  bool IsOpen() const { return m_device != nullptr && !m_gone.load(); }
  void MarkGone();
  // Bytes moved, 0 on a read time-out, negative on failure; -14 when closed.
  int Write(const void* data, int length);
  int Read(void* buffer, int size, int timeoutMs);
  int WriteFeatureReport(const void* data, int length);
  int ReadFeatureReport(void* buffer, int size);
  // The descriptor stays valid until the next call or the close; -1 when closed.
  int GetReportDescriptors(const unsigned char** out, int* length);
  // Strings and report length of the open device; untouched when closed.
  bool GetDevInfo(HidInfoPrivate* record);
  const char* GetError();
  const std::string& Path() const { return m_path; }

 private:
  std::unique_ptr<beamora::os::HidDevice> m_device;
  std::string m_path;
  std::vector<uint8_t> m_descriptor;
  std::string m_error;
  std::atomic<bool> m_gone{false};
};

class USBLINK_EXPORT ChannelPipe : public OSCritical {
 public:
  static ChannelPipe& Instance();
  bool Insert(const std::string& path, const std::shared_ptr<HIDIorw>& iorw);
  bool Remove(const std::string& path, const std::shared_ptr<HIDIorw>& iorw);
  std::shared_ptr<HIDIorw> Find(const std::string& path);
};

class USBLINK_EXPORT HidChannelBasePrivate {
 public:
  explicit HidChannelBasePrivate(unsigned short id);
  HidChannelBasePrivate(const HidChannelBasePrivate&) = delete;
  HidChannelBasePrivate& operator=(const HidChannelBasePrivate&) = delete;
  virtual ~HidChannelBasePrivate();
  // A null path opens the path kept in the HidInfo.
  bool Open(const char* path, bool exclusive);
  bool Open(unsigned short vid, unsigned short pid, const char* serial, bool exclusive);
  virtual bool IsOpen();
  virtual bool CloseChannel();
  virtual int Write(const void* data, int length);
  virtual int Read(void* buffer, int size, int timeoutMs);

  std::list<unsigned short> m_IdList;
  std::shared_ptr<HIDIorw> m_Iorw;
  std::shared_ptr<HidInfo> m_HidInfo;
  bool m_Reuse = false;

 protected:
  void RefreshInfo();
};

class USBLINK_EXPORT HidChannelBase {
 public:
  explicit HidChannelBase(unsigned short id);
  HidChannelBase(const HidChannelBase&) = delete;
  HidChannelBase& operator=(const HidChannelBase&) = delete;
  virtual ~HidChannelBase();
  bool Open(unsigned short vid, unsigned short pid, const char* serial, bool exclusive);
  bool Open(const char* path, bool exclusive);
  bool IsOpen();
  bool Close();
  virtual int Write(const void* data, int length);
  virtual int Read(void* buffer, int size, int timeoutMs);
  int WriteFeatureReport(const void* data, int length);
  int ReadFeatureReport(void* buffer, int size);
  int GetReportDescriptors(const unsigned char** out, int* length);
  const char* GetError();
  int ReportInit();
  int SetUsage(unsigned short page, unsigned short usage, char value);
  int ParseReport(void* data, int length, int (*onUsage)(void*, unsigned short, unsigned short, int, bool), void* owner);
  int CheckUsage(unsigned short page, unsigned short usage);

 private:
  HidChannelBasePrivate* m_private;
};

class HidChannelRefsPrivate : public HidChannelBasePrivate {
 public:
  HidChannelRefsPrivate() : HidChannelBasePrivate(0) {}
};

class USBLINK_EXPORT HidChannelRefs {
 public:
  HidChannelRefs();
  HidChannelRefs(const HidChannelRefs&) = delete;
  HidChannelRefs& operator=(const HidChannelRefs&) = delete;
  virtual ~HidChannelRefs();
  // The first interface of vid and pid on usage page 0xFF11 that opens.
  bool Open(unsigned short vid, unsigned short pid, const char* serial, bool exclusive);
  bool Close();
  // `length` bytes (at most 4096) in reports of the interface's length R
  // (R >= 13): a 12-byte header, then R - 12 data bytes each.
  bool Feed(int first, unsigned short second, unsigned short third, void* data, int length);

 private:
  HidChannelRefsPrivate* m_private;
};

}  // namespace NS_USBLINK
