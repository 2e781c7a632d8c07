// Intrusive reference counts: an atomic counter where threads share the
// object, a plain one where a single thread owns it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "CmDefines.h"
#include "CmThreadUtil.h"

class CCmMutexThread;
class CCmMutexNullSingleThread;

// Carries the count for code that holds only an interface pointer, such as ICmTransport. An
// implementing class supplies both methods, and each returns the count after the change.
class ICmReferenceControl {
 public:
  virtual uint32_t AddReference() = 0;
  virtual uint32_t ReleaseReference() = 0;

 protected:
  // Protected, so a holder of this interface cannot delete the object and has to give up its
  // reference instead.
  virtual ~ICmReferenceControl() = default;
};

template <class MutexType>
class CCmReferenceControlT;

template <>
class CCmReferenceControlT<CCmMutexThread> {
 public:
  CCmReferenceControlT() = default;
  virtual ~CCmReferenceControlT() = default;
  virtual uint32_t AddReference() { return m_Atomic.fetch_add(1, std::memory_order_seq_cst) + 1; }
  virtual uint32_t ReleaseReference() {
    // fetch_sub returns the value before the subtraction, so with two releases racing from 2, one
    // gets 1 and the other 0. Just the one that gets 0 destroys the object.
    const uint32_t count = m_Atomic.fetch_sub(1, std::memory_order_seq_cst) - 1;
    if (count == 0) OnReferenceDestory();
    // The object may already be deleted here, so the result comes from the local copy and not from
    // m_Atomic.
    return count;
  }
  virtual uint32_t GetReferenceCount() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return m_Atomic.load(std::memory_order_seq_cst);
  }

 protected:
  virtual void OnReferenceDestory() { delete this; }

 private:
  // Starts at zero, not one: a new object belongs to nobody until its first AddReference, which
  // CCmComAutoPtr makes when it is given the raw pointer.
  std::atomic<uint32_t> m_Atomic{0};
};

template <>
class CCmReferenceControlT<CCmMutexNullSingleThread> {
 public:
  CCmReferenceControlT() = default;
  virtual ~CCmReferenceControlT() = default;
  virtual uint32_t AddReference() {
    m_Est.EnsureSingleThread();
    return static_cast<uint32_t>(++m_nCount);
  }
  virtual uint32_t ReleaseReference() {
    m_Est.EnsureSingleThread();
    --m_nCount;
    // Copied before the destroy hook runs, because that hook may delete the object and m_nCount
    // with it.
    const uint32_t low = static_cast<uint32_t>(m_nCount);
    if (low == 0) OnReferenceDestory();
    return low;
  }
  virtual uint32_t GetReferenceCount() {
    m_Est.EnsureSingleThread();
    return static_cast<uint32_t>(m_nCount);
  }

 protected:
  // Runs when the count falls to zero. A subclass can override it to put off the deletion, as
  // CCmReferenceControlTimerDeleteT does.
  virtual void OnReferenceDestory() { delete this; }

 private:
  int64_t m_nCount = 0;
  CCmEnsureSingleThread m_Est;
};

template <class T>
class CCmComAutoPtr {
 public:
  CCmComAutoPtr() = default;
  // Takes a reference of its own, so wrapping a fresh object moves its count from 0 to 1. A null
  // pointer is held without any counting.
  CCmComAutoPtr(T* aPtr) : m_pRawPtr(aPtr) {  // NOLINT: implicit by design
    if (m_pRawPtr) m_pRawPtr->AddReference();
  }
  CCmComAutoPtr(const CCmComAutoPtr& aOther) : CCmComAutoPtr(aOther.m_pRawPtr) {}
  ~CCmComAutoPtr() {
    if (m_pRawPtr) m_pRawPtr->ReleaseReference();
  }
  CCmComAutoPtr& operator=(T* aPtr) {
    // The new object is referenced before the old one is released. Assigning a pointer to itself
    // at count 1 therefore goes 1, 2, 1; the reverse order would reach 0 and destroy the object
    // still in use.
    if (aPtr) aPtr->AddReference();
    T* old = m_pRawPtr;
    m_pRawPtr = aPtr;
    if (old) old->ReleaseReference();
    return *this;
  }
  CCmComAutoPtr& operator=(const CCmComAutoPtr& aOther) { return *this = aOther.m_pRawPtr; }

  T* Get() const { return m_pRawPtr; }
  T* operator->() const {
    CM_ASSERTE_AT("sfu/multp/platform/multp/h/CmReferenceControl", m_pRawPtr);
    return m_pRawPtr;
  }
  T& operator*() const {
    CM_ASSERTE_AT("sfu/multp/platform/multp/h/CmReferenceControl", m_pRawPtr);
    return *m_pRawPtr;
  }
  explicit operator bool() const { return m_pRawPtr != nullptr; }
  bool operator!=(std::nullptr_t) const { return m_pRawPtr != nullptr; }
  bool operator==(std::nullptr_t) const { return m_pRawPtr == nullptr; }

 private:
  T* m_pRawPtr = nullptr;
};
