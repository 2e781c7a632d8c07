/*
 * Carries messages between callers and a HID device. Opening finds the device, sets up the buffers
 * and, when there are message classes (uids), starts a receive thread that repeats RecvPass. Each
 * report read goes to RAW_Recv; MSG_Done takes a message by uid and gives it to the hook
 * registered there, or queues it for Recv while a Send on that uid is pending. With no uids there
 * is no thread or queue, and the direct functions serve the caller. MSG_Lock and MSG_Unlock
 * bracket use of the device. Where both mutexes are needed, m_HookCallMutex comes before
 * m_StateMutex.
 */
#include "usblink/hid_channel.h"

#include <pthread.h>

#include <chrono>
#include <cstring>
#include <string>

#include "beamora/os/device_backend.h"
#include "usblink/hid_enum.h"
#include "usblink/os_util.h"
#include "usblink/tracer.h"

namespace NS_USBLINK {

namespace {

constexpr int kReadBufferSize = 1024;
constexpr int kTxPayload = 1024;
// Serves twice: as the longest wait of one read, which bounds how late the receive thread notices
// a stop, and as the pause after a failed read.
constexpr int kPassReadMs = 20;
constexpr int kLockPollMs = 10;
constexpr auto kStartWait = std::chrono::seconds(1);

bool DevicePresent(beamora::os::DeviceBackend& backend, const std::string& path) {
  for (const auto& info : backend.Hid().Enumerate(0, 0)) {
    if (info.path == path) return true;
  }
  return false;
}

}  // namespace

// A negative uid count becomes 0, which selects the direct mode without queues and receive thread.
HidChannel::HidChannel(unsigned short id, int uidCount, int)
    : HidChannelBasePrivate(id), m_UidCount(uidCount < 0 ? 0 : uidCount), m_ReadBuffer(new uint8_t[kReadBufferSize]()) {
  MQCreate();
}

HidChannel::~HidChannel() {
  // Owners close first; a thread still running would read freed buffers.
  OSThread::CloseThread(true);
  {
    // Taking the lock and dropping it at once waits for a pass still running on another thread,
    // before the queues go.
    OSAutoLock guard(m_RecvLock);
  }
  MQDelete();
}

void HidChannel::MQCreate() {
  std::lock_guard<std::recursive_mutex> lock(m_StateMutex);
  if (m_MQ_Hsize > 0) {
    const int header = m_MQ_Hsize;
    m_MQ_Hsize = 0;  // forces the allocation
    MQResize(header);
  }
  // Hooks, receive queues and send queues grow together, so one uid indexes all three.
  for (int uid = 0; uid < m_UidCount; ++uid) {
    m_MQ_Qhook.push_back(nullptr);
    m_MQ_Qrecv.push_back(std::make_unique<OSMessageQ>(m_MQ_Qcap, m_MQ_Msize, false));
    m_MQ_Qsend.push_back(std::make_unique<OSMessageQ>(m_MQ_Qcap, m_MQ_Msize, false));
  }
}

// Hooks are collected under the state lock but released after it is dropped. Taking
// m_HookCallMutex inside it would reverse the order MSG_Hook uses and could deadlock; waiting for
// it lets an OnMessage in progress finish before OnRelease.
void HidChannel::MQDelete() {
  std::vector<OSMessageH*> hooks;
  {
    std::lock_guard<std::recursive_mutex> lock(m_StateMutex);
    Tracer::Instance().Print(LOG_INFO, "[%s()]:Qrecv delete", "MQDelete");
    m_MQ_Qrecv.clear();
    Tracer::Instance().Print(LOG_INFO, "[%s()]:Qsend delete", "MQDelete");
    m_MQ_Qsend.clear();
    Tracer::Instance().Print(LOG_INFO, "[%s()]:Qhook delete", "MQDelete");
    for (auto*& hook : m_MQ_Qhook) {
      if (hook) hooks.push_back(std::exchange(hook, nullptr));
    }
    Tracer::Instance().Print(LOG_INFO, "[%s()]:buffer delete", "MQDelete");
    m_MQ_Rxbuffer.reset();
    m_MQ_Txbuffer.reset();
  }
  std::lock_guard<std::recursive_mutex> calls(m_HookCallMutex);
  for (auto* hook : hooks) hook->OnRelease();
}

// Answers the header size in force; a negative request just asks for it. Buffers only grow: after
// 8, a request for 4 keeps 8. Growing discards the old contents, and OnSetup must follow because
// the earlier pointers are freed.
int HidChannel::MQResize(int headerSize) {
  if (headerSize < 0) return m_MQ_Hsize;
  std::lock_guard<std::recursive_mutex> lock(m_StateMutex);
  if (m_MQ_Rxbuffer && m_MQ_Txbuffer && m_MQ_Hsize >= headerSize) return m_MQ_Hsize;
  if (m_MQ_Msize > 0) {
    m_MQ_Hsize = headerSize;
    m_MQ_Rxbuffer.reset(new uint8_t[static_cast<size_t>(headerSize + m_MQ_Msize + 16)]());
    // For a header of 8 this is 8 + 1024 + 16 = 1048 bytes; the last 16 are spare and are not
    // announced in OnSetup.
    m_MQ_Txbuffer.reset(new uint8_t[static_cast<size_t>(headerSize + kTxPayload + 16)]());
    OnSetup();
  }
  return m_MQ_Hsize;
}

void HidChannel::OnSetup() {
  USBLINK_LOG(LOG_INFO, "mq setup");
  if (!m_MQ_Txbuffer) {
    USBLINK_LOG(LOG_INFO, "tx buffer is nullptr!");
    return;
  }
  if (!m_MQ_Rxbuffer) {
    USBLINK_LOG(LOG_INFO, "rx buffer is nullptr!");
    return;
  }
  USBLINK_LOG(LOG_INFO, "m_MQ_Rxbuffer size:%d, m_MQ_Rxbuffer size:%d, m_MQ_Hsize:%d , m_MQ_Msize:%ld !",
              static_cast<int>(sizeof(void*)), static_cast<int>(sizeof(void*)), m_MQ_Hsize, static_cast<long>(m_MQ_Msize));
  // Header and payload lie back to back in one allocation, so a header written in front of the
  // payload makes one contiguous block.
  RAW_SendSetup(m_MQ_Txbuffer.get(), m_MQ_Hsize, m_MQ_Txbuffer.get() + m_MQ_Hsize, kTxPayload);
  RAW_RecvSetup(m_MQ_Rxbuffer.get(), m_MQ_Hsize, m_MQ_Rxbuffer.get() + m_MQ_Hsize, m_MQ_Msize);
}

bool HidChannel::Open(const char* path, bool exclusive) {
  if (!path) {
    USBLINK_LOG(LOG_WARNING, "open path is nullptr, open fail");
    return false;
  }
  // Kept for MSG_Lock, which skips the device lock on an exclusively opened channel.
  m_Exclusive = exclusive;
  if (!HidChannelBasePrivate::Open(path, exclusive)) {
    USBLINK_LOG(LOG_WARNING, "open failed");
    return false;
  }
  OnOpen(path, exclusive);
  return true;
}

bool HidChannel::Open(unsigned short vid, unsigned short pid, const char* serial, unsigned short usagePage,
                      unsigned short usage, bool exclusive) {
  USBLINK_LOG(LOG_INFO, "open hid channel, vid:0x%x, pid:0x%x, sn:%s, page:0x%x, usage:0x%x, exclusive:%d", vid, pid,
              serial ? serial : "", usagePage, usage, exclusive ? 1 : 0);
  HidEnumIf enumerator;
  enumerator.Enum(vid, pid, serial);
  std::shared_ptr<HidInfo> match;
  for (int i = 0; i < enumerator.Count() && !match; ++i) {
    auto info = enumerator.Index(i);
    // The first match wins. A usage page of 0 accepts any page, but the usage has no such
    // wildcard: 0 matches only a device whose usage is 0.
    if (info->Usage() == usage && (usagePage == 0 || info->UsagePage() == usagePage)) match = info;
  }
  if (!match) return false;
  // MSG_Lock takes the device path from here, both to name the device lock and to check that the
  // device is still present.
  m_HidInfo = match;
  const std::string path = match->Path();
  return Open(path.c_str(), exclusive);
}

bool HidChannel::OnOpen(std::string path, bool exclusive) {
  USBLINK_LOG(LOG_INFO, "hid channel on open");
  OnSetup();
  if (!path.empty() && !exclusive) {
    // Logs only: the lock is this object's mutex plus the device lock.
    const auto slash = path.find_last_of('/');
    // The last path component, cut to 511 characters before the prefix is added: "/dev/hidraw3"
    // gives "Global\hidraw3".
    m_LockName = "Global\\" + (slash == std::string::npos ? path : path.substr(slash + 1)).substr(0, 511);
    // The lines of naming the lock; it needs no creation here.
    Tracer::Instance().Print(LOG_INFO, "[%s()]:create mutex, name : %s", "Create", m_LockName.c_str());
    Tracer::Instance().Print(LOG_INFO, "[%s()]:mutex create success!!\n", "Create");
  }
  if (m_UidCount == 0) return true;
  // Shared with Main, which takes its own copy: a thread that starts after the wait has expired
  // can still fulfil the promise although m_StartPromise is already reset.
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  {
    std::lock_guard<std::recursive_mutex> lock(m_StateMutex);
    m_StartPromise = promise;
  }
  // Must come before the thread starts, or answers left from an earlier opening could be taken for
  // new ones, and fresh messages could be wiped.
  MQReset(false);
  OSThread::Start(0);
  // The result is only logged; a thread slow to start does not make the open fail.
  const int status = future.wait_for(kStartWait) == std::future_status::ready ? 0 : 1;
  USBLINK_LOG(LOG_INFO, "Sync wait for status:%d", status);
  std::lock_guard<std::recursive_mutex> lock(m_StateMutex);
  m_StartPromise.reset();
  return true;
}

bool HidChannel::Main() {
  const auto self = static_cast<unsigned long>(pthread_self());
  // "%lu": the whole thread id (see OSThread::CloseThread).
  USBLINK_LOG(LOG_INFO, "hid recv thread start, handle:%lu", self);
  std::shared_ptr<std::promise<std::string>> promise;
  {
    std::lock_guard<std::recursive_mutex> lock(m_StateMutex);
    promise = m_StartPromise;
  }
  if (promise) {
    // A promise that already has its value throws on a second one; that must not end the thread.
    try {
      promise->set_value("thread start");
    } catch (const std::future_error&) {
    }
  }
  // A removed device closes the channel: nothing more can be read from it.
  while (IsRunning() && IsOpen()) {
    if (!RecvPass(kPassReadMs)) break;
  }
  USBLINK_LOG(LOG_INFO, "hid recv thread finish, handle:%lu", self);
  // False tells OSThread not to run the body again.
  return false;
}

// One pass reads until nothing arrives within the time-out, so a burst is handled in one go under
// m_RecvLock. False means the read buffer is gone and ends the thread; a failed read still answers
// true.
bool HidChannel::RecvPass(int timeoutMs) {
  OSAutoLock guard(m_RecvLock);
  if (!m_ReadBuffer) return false;
  std::memset(m_ReadBuffer.get(), 0, kReadBufferSize);
  while (IsRunning()) {
    const int n = Read(m_ReadBuffer.get(), kReadBufferSize, timeoutMs);
    if (n < 1) {
      // A device that is gone answers at once: do not spin on it.
      if (n < 0) Clock().SleepMs(kPassReadMs);
      break;
    }
    // A negative answer from RAW_Recv ends the pass, except with a time-out below 1, where
    // draining goes on until the device has nothing left.
    if (RAW_Recv(m_ReadBuffer.get(), n) < 0 && timeoutMs >= 1) break;
  }
  return true;
}

// Answers 0 in every case, so the caller cannot tell a delivered message from a dropped one; only
// the log shows it.
int HidChannel::MSG_Done(int uid, const void* data, int length) {
  OSMessageH* hook = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(m_StateMutex);
    if (m_UidCount == 0) {
      const int n = MSG_Recv(uid, data, length);
      USBLINK_LOG(LOG_DEBUG, "MSG_Recv[%d]=%d", uid, n);
      return 0;
    }
    if (uid < 0 || uid >= m_UidCount) {
      USBLINK_LOG(LOG_ERROR, "invalid uid=%d,halt now!", uid);
      return 0;
    }
    hook = m_MQ_Qhook[static_cast<size_t>(uid)];
    if (!hook) {
      USBLINK_LOG(LOG_DEBUG, "m_MQ_Qrecv[%d]=%d", uid, length);
      // With no Send pending on this uid nobody is expected to read the message, so it is dropped.
      // After a Send on uid 2, a message for uid 1 without a hook is lost.
      if (!m_SendPending || m_PendingUid != uid) return 0;
      OSMessageQ& queue = *m_MQ_Qrecv[static_cast<size_t>(uid)];
      if (queue.FreeCount() <= 0) {
        // A caller that stopped reading must not stall the receive thread.
        uint8_t discard;
        // Receiving into one byte removes the whole message, as the queue discards what does not
        // fit.
        queue.Recv(&discard, 1, 0);
        USBLINK_LOG(LOG_WARNING, "m_MQ_Qrecv[%d] full, oldest message dropped", uid);
      }
      if (queue.Send(data, length, 0) != length) {
        USBLINK_LOG(LOG_WARNING, "m_MQ_Qrecv[%d] Send failed, but continue", uid);
        // Three characters for each of up to 100 bytes plus the terminator make 301; each write
        // overlays the previous terminator.
        char text[301] = {};
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (int i = 0; i < std::min(length, 100); ++i) std::snprintf(text + 3 * i, 4, "%.2x ", bytes[i]);
        USBLINK_LOG(LOG_ERROR, "error data:%s", text);
      }
      return 0;
    }
  }
  // The hook runs outside the state lock; a removal waits for this call.
  std::lock_guard<std::recursive_mutex> calls(m_HookCallMutex);
  {
    std::lock_guard<std::recursive_mutex> lock(m_StateMutex);
    // The state lock was free for a moment, so the hook may have been removed and even destroyed;
    // only a slot still holding the same pointer may be called.
    if (m_MQ_Qhook.empty() || m_MQ_Qhook[static_cast<size_t>(uid)] != hook) return 0;  // removed meanwhile
  }
  USBLINK_LOG(LOG_DEBUG, "m_MQ_Qhook[%p][%d]=%d", static_cast<void*>(hook), uid, length);
  const int taken = hook->OnMessage(data, length, -1);
  if (taken != length) {
    USBLINK_LOG(LOG_WARNING, "hook msg uid[%d] Recv failed, continue. ret size[%d], expect size[%d]", uid, taken, length);
  }
  return 0;
}

// A uid has one hook; adding to an occupied slot fails, and removal needs the same pointer.
// Removal waits for a call in progress on another thread, so the owner may destroy the hook
// afterwards. The mutex is recursive, so a hook may also remove itself from within OnMessage.
bool HidChannel::MSG_Hook(int uid, OSMessageH* hook, bool add) {
  if (uid < 0 || uid >= m_UidCount) return false;
  if (add) {
    std::lock_guard<std::recursive_mutex> lock(m_StateMutex);
    auto& slot = m_MQ_Qhook[static_cast<size_t>(uid)];
    if (slot) return false;
    slot = hook;
    return true;
  }
  std::lock_guard<std::recursive_mutex> calls(m_HookCallMutex);
  std::lock_guard<std::recursive_mutex> lock(m_StateMutex);
  auto& slot = m_MQ_Qhook[static_cast<size_t>(uid)];
  if (slot != hook) return false;
  slot = nullptr;
  return true;
}

int HidChannel::Recv(int uid, void* buffer, int size, int timeoutMs, bool clearPending) {
  int n;
  if (m_UidCount > 0) {
    if (uid < 0 || uid >= m_UidCount) return -1;
    // With queues, a time-out below 1 waits without limit, so 0 does not poll. The state lock must
    // not be held here: MSG_Done needs it to deliver the awaited message.
    n = m_MQ_Qrecv[static_cast<size_t>(uid)]->Recv(buffer, size, timeoutMs < 1 ? -1 : timeoutMs);
    // Passing false keeps the Send pending, so further messages of the same answer are still
    // queued.
    if (clearPending) {
      std::lock_guard<std::recursive_mutex> lock(m_StateMutex);
      m_SendPending = false;
    }
  } else {
    n = MSG_RecvDirect(uid, buffer, size, timeoutMs, clearPending);
  }
  USBLINK_LOG(LOG_DEBUG, "recv uid[%d]=%d", uid, n);
  return n;
}

int HidChannel::Send(int uid, const void* data, int length, int reserved, const void* prefix, int prefixLength) {
  if (m_UidCount > 0) {
    std::lock_guard<std::recursive_mutex> lock(m_StateMutex);
    // Set before sending, because the answer can arrive on the receive thread before
    // MSG_SendDirect returns. There is one pending uid per channel: a Send on another uid replaces
    // it.
    m_SendPending = true;
    m_PendingUid = uid;
  }
  const int n = MSG_SendDirect(uid, data, length, reserved, prefix, prefixLength);
  // Success means exactly the payload length; the prefix is not counted. Anything else cancels the
  // pending state.
  if (n == length) {
    USBLINK_LOG(LOG_DEBUG, "MSG_SendDirect(%d) %d ok", uid, n);
  } else {
    USBLINK_LOG(LOG_DEBUG, "MSG_SendDirect(%d) failed, %d != %d", uid, n, length);
    std::lock_guard<std::recursive_mutex> lock(m_StateMutex);
    m_SendPending = false;
    m_PendingUid = -1;
  }
  return n;
}

// Verbose mode logs and clears just the queues that hold something; otherwise all are cleared.
// False means the queues have been deleted.
bool HidChannel::MQReset(bool verbose) {
  std::lock_guard<std::recursive_mutex> lock(m_StateMutex);
  m_SendPending = false;
  if (m_UidCount > 0 && (m_MQ_Qrecv.empty() || m_MQ_Qsend.empty())) {
    USBLINK_LOG(LOG_WARNING, "mq reset, mq is nullptr. m_MQ_Qrecv:%p m_MQ_Qsend:%p", static_cast<void*>(m_MQ_Qrecv.data()),
                static_cast<void*>(m_MQ_Qsend.data()));
    return false;
  }
  for (int uid = 0; uid < m_UidCount; ++uid) {
    for (int kind = 0; kind < 2; ++kind) {
      OSMessageQ& queue = kind == 0 ? *m_MQ_Qrecv[static_cast<size_t>(uid)] : *m_MQ_Qsend[static_cast<size_t>(uid)];
      if (verbose) {
        if (queue.Count() == 0 && queue.FreeCount() > 0) continue;
        if (kind == 0) {
          USBLINK_LOG(LOG_INFO, "recv MQ reset, proto:%d, recv pending:%d, send remaining:%d", uid, queue.Count(),
                      queue.FreeCount());
        } else {
          USBLINK_LOG(LOG_INFO, "send MQ reset, proto:%d, recv pending:%d, send remaining:%d", uid, queue.Count(),
                      queue.FreeCount());
        }
      }
      queue.Reset();
    }
  }
  return true;
}

// Takes m_ChannelLock against other threads, then the device lock against other processes, and
// keeps both on success; each success needs one MSG_Unlock. At least one attempt is made, even
// with a time-out of 0. The pause is not shortened to the deadline: 25 ms gives attempts at about
// 0, 10, 20 and 30 ms.
bool HidChannel::MSG_Lock(int timeoutMs) {
  if (!IsOpen()) return false;
  const int64_t deadline = Clock().NowUs() + static_cast<int64_t>(timeoutMs < 0 ? 0 : timeoutMs) * 1000;
  const std::string path = m_HidInfo ? m_HidInfo->Path() : std::string();
  const auto backend = beamora::os::CurrentDeviceBackend();
  bool presenceChecked = false;
  for (;;) {
    // Removed meanwhile: the answer of a closed channel.
    if (!IsOpen()) return false;
    if (m_ChannelLock.try_lock()) {
      // A nested request by the holder is granted at once.
      if (m_LockDepth > 0 || m_Exclusive) {
        ++m_LockDepth;
        return true;
      }
      // The locker is reused until the backend or the path changes, as after reopening on another
      // device.
      if (!m_DeviceLocker || m_LockerBackend != backend || m_LockerPath != path) {
        m_DeviceLocker.reset();
        m_DeviceLocker = backend->Hid().NewDeviceLocker(path);
        m_LockerBackend = backend;
        m_LockerPath = path;
      }
      if (m_DeviceLocker->TryLock()) {
        ++m_LockDepth;
        return true;
      }
      // Released before the pause so that other threads of this process get their turn.
      m_ChannelLock.unlock();
      // The device lock is refused for a removed device too; that is no other process.
      if (!presenceChecked && !path.empty()) {
        // Enumerating is done at most once per call, not on every poll.
        presenceChecked = true;
        if (!DevicePresent(*backend, path)) {
          if (m_Iorw) m_Iorw->MarkGone();
          return false;
        }
      }
    }
    if (Clock().NowUs() >= deadline) break;
    Clock().SleepMs(kLockPollMs);
  }
  m_LastStatus = 1;
  USBLINK_LOG(LOG_WARNING, "other process is communication now! lock sync timeout=%d", timeoutMs);
  return false;
}

// The try_lock proves ownership but adds one level, hence two unlocks. After two nested locks the
// depth goes from 2 to 1 and the device lock stays; the next call brings it to 0 and releases it.
// An unheld lock answers false.
bool HidChannel::MSG_Unlock() {
  if (!m_ChannelLock.try_lock()) return false;  // held by another thread: not ours to release
  const bool held = m_LockDepth > 0;
  // The device lock goes first, while m_ChannelLock still keeps other threads away from the
  // locker.
  if (held && --m_LockDepth == 0 && m_DeviceLocker) m_DeviceLocker->Unlock();  // none when exclusive
  m_ChannelLock.unlock();  // the try_lock above
  if (held) m_ChannelLock.unlock();
  return held;
}

bool HidChannel::CloseChannel() {
  USBLINK_LOG(LOG_INFO, "hid close");
  // The thread ends before the device is closed, so it cannot read from a handle being released.
  OSThread::CloseThread(true);
  USBLINK_LOG(LOG_INFO, "Term done");
  const bool closed = HidChannelBasePrivate::CloseChannel();
  // The locker's descriptor goes with the device, unless a holder still has the lock.
  if (m_ChannelLock.try_lock()) {
    if (m_LockDepth == 0) {
      m_DeviceLocker.reset();
      m_LockerBackend.reset();
    }
    m_ChannelLock.unlock();
  }
  USBLINK_LOG(LOG_INFO, "hid close done");
  return closed;
}

// Defaults for a channel that adds no protocol: received reports are refused, and Send and Recv in
// direct mode answer -1.
bool HidChannel::RAW_RecvSetup(uint8_t*, int, uint8_t*, int) { return false; }
bool HidChannel::RAW_SendSetup(uint8_t*, int, uint8_t*, int) { return false; }
int HidChannel::RAW_Recv(const uint8_t*, int) { return -1; }
int HidChannel::RAW_Send(const uint8_t*, int) { return -1; }
int HidChannel::MSG_Recv(int, const void*, int) { return 0; }
int HidChannel::MSG_RecvDirect(int, void*, int, int, bool) { return -1; }
int HidChannel::MSG_SendDirect(int, const void*, int, int, const void*, int) { return -1; }

}  // namespace NS_USBLINK
