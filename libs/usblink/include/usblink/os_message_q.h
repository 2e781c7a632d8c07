#pragma once
// A bounded FIFO of byte messages, each stored as a copy of at most
// maximum + 23 bytes. Send and Recv may run on different threads; waiting
// happens outside the queue lock.

#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "usblink/os_lock.h"
#include "usblink/usblink_export.h"

class USBLINK_EXPORT OSMessageQ {
 public:
  OSMessageQ(int capacity, int maxMessageSize, bool unused = false);
  OSMessageQ(const OSMessageQ&) = delete;
  OSMessageQ& operator=(const OSMessageQ&) = delete;
  virtual ~OSMessageQ();
  virtual void Reset();
  // The bytes copied (a longer message loses the rest), 0 when nothing came
  // within the time-out (0: do not wait; negative: no limit).
  virtual int Recv(void* buffer, int size, int timeoutMs);
  // The bytes stored (cut to the message size), 0 when the queue stayed full.
  virtual int Send(const void* data, int length, int timeoutMs);
  virtual int Count();
  virtual int FreeCount();
  virtual void ClearEvents();

  int MessageSize() const { return m_messageSize; }

 private:
  int m_capacity;
  int m_messageSize;
  std::list<std::vector<uint8_t>> m_messages;
  OSSemaphore m_notFull;
  OSSemaphore m_notEmpty;
  std::recursive_mutex m_lock;
};
