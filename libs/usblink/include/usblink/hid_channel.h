#pragma once
// The message channel over one HID interface. Queue mode (uid count > 0):
// a receive thread reads reports, hands them to the derived class's framing
// and routes each complete message by uid to a hook or, when a sender awaits
// it, to that uid's queue. Direct mode (uid count 0): no thread; receives
// read reports themselves. MSG_Lock serialises whole exchanges across
// threads and, through the device lock, across processes.

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "beamora/os/hid_backend.h"
#include "usblink/hid_channel_base.h"
#include "usblink/os_lock.h"
#include "usblink/os_message_h.h"
#include "usblink/os_message_q.h"
#include "usblink/os_thread.h"
#include "usblink/usblink_export.h"
#include "usblink/usblink_namespace.h"

namespace beamora::os {
class DeviceBackend;
}

namespace NS_USBLINK {

class USBLINK_EXPORT HidChannel : public HidChannelBasePrivate, public OSThread {
 public:
  HidChannel(unsigned short id, int uidCount, int unused = 0);
  ~HidChannel() override;

  virtual bool Open(const char* path, bool exclusive);
  // The first interface of vid/pid/serial with the usage (and the page unless 0).
  virtual bool Open(unsigned short vid, unsigned short pid, const char* serial, unsigned short usagePage,
                    unsigned short usage, bool exclusive);
  // Queue mode: the next queued message of `uid` (timeout < 1: no limit);
  // direct mode: MSG_RecvDirect.
  virtual int Recv(int uid, void* buffer, int size, int timeoutMs, bool clearPending);
  // Marks `uid` as awaited, then sends through MSG_SendDirect.
  virtual int Send(int uid, const void* data, int length, int reserved, const void* prefix, int prefixLength);
  bool CloseChannel() override;
  virtual bool OnOpen(std::string path, bool exclusive);
  virtual void OnSetup();
  virtual bool RAW_RecvSetup(uint8_t* header, int headerSize, uint8_t* payload, int payloadSize);
  virtual bool RAW_SendSetup(uint8_t* header, int headerSize, uint8_t* payload, int payloadSize);
  virtual int RAW_Recv(const uint8_t* report, int length);
  virtual int RAW_Send(const uint8_t* report, int length);
  // Called by the framing for every complete message, on the receive thread.
  // Never waits: a full queue loses its oldest message.
  virtual int MSG_Done(int uid, const void* data, int length);
  // After a removal returns, the removed hook is never called again.
  virtual bool MSG_Hook(int uid, OSMessageH* hook, bool add);
  virtual int MQResize(int headerSize);
  virtual int MSG_Recv(int uid, const void* data, int length);
  virtual int MSG_RecvDirect(int uid, void* buffer, int size, int timeoutMs, bool clearPending);
  virtual int MSG_SendDirect(int uid, const void* data, int length, int reserved, const void* prefix, int prefixLength);
  // Recursive for its holder; refused after `timeoutMs` (library clock):
  // false with m_LastStatus = 1.
  virtual bool MSG_Lock(int timeoutMs);
  virtual bool MSG_Unlock();
  virtual bool Main();
  bool Run() override { return Main(); }

  bool MQReset(bool verbose);
  std::shared_ptr<HidInfo> GetHidInfo() { return m_HidInfo; }

  uint16_t m_ReplyMs = 1000;
  uint16_t m_LockMs = 1500;
  OSCritical m_SendLock;
  OSCritical m_RecvLock;
  std::recursive_mutex m_StateMutex;
  std::unique_ptr<uint8_t[]> m_MQ_Rxbuffer;
  std::unique_ptr<uint8_t[]> m_MQ_Txbuffer;
  std::shared_ptr<std::promise<std::string>> m_StartPromise;
  std::recursive_timed_mutex m_ChannelLock;
  int m_MQ_Qcap = 10;
  int m_MQ_Msize = 65536;
  int m_UidCount;
  int m_MQ_Hsize = 16;
  bool m_SendPending = false;
  int m_PendingUid = -1;
  bool m_Exclusive = false;
  std::vector<std::unique_ptr<OSMessageQ>> m_MQ_Qrecv;
  std::vector<std::unique_ptr<OSMessageQ>> m_MQ_Qsend;
  std::vector<OSMessageH*> m_MQ_Qhook;
  std::atomic<int> m_LastStatus{0};
  std::unique_ptr<uint8_t[]> m_ReadBuffer;

 protected:
  bool RecvPass(int timeoutMs);
  void MQCreate();
  void MQDelete();
  virtual void OnRelease() {}
  int RxPayloadSize() const { return m_MQ_Msize; }

 private:
  // Held while a hook is called, and by a removal: the removal waits for it.
  std::recursive_mutex m_HookCallMutex;
  // Depth of the exchange lock; at depth 1 it holds the device lock through
  // the locker, kept (with its backend and path) from exchange to exchange.
  int m_LockDepth = 0;
  std::shared_ptr<beamora::os::DeviceBackend> m_LockerBackend;
  std::string m_LockerPath;
  std::unique_ptr<beamora::os::DeviceLocker> m_DeviceLocker;
  std::string m_LockName;
};

}  // namespace NS_USBLINK
