#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "rtckit/api/scoped_refptr.h"
#include "rtckit/rtc_base/ref_count.h"

namespace rtc {

// Adds a 32-bit atomic reference count to T (which declares AddRef/Release,
// usually by deriving RefCountInterface). The object deletes itself when a
// Release brings the count to 0. Objects start with no reference: hold them
// in a scoped_refptr at once.
template <class T>
class RefCountedObject : public T {
 public:
  template <class... Args>
  explicit RefCountedObject(Args&&... args) : T(std::forward<Args>(args)...) {}
  RefCountedObject(const RefCountedObject&) = delete;
  RefCountedObject& operator=(const RefCountedObject&) = delete;

  void AddRef() const override { ref_count_.fetch_add(1, std::memory_order_relaxed); }

  RefCountReleaseStatus Release() const override {
    if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete this;
      return RefCountReleaseStatus::kDroppedLastRef;
    }
    return RefCountReleaseStatus::kOtherRefsRemained;
  }

  // True when the caller's reference is the only one.
  virtual bool HasOneRef() const { return ref_count_.load(std::memory_order_acquire) == 1; }

 protected:
  ~RefCountedObject() override = default;

 private:
  mutable std::atomic<int32_t> ref_count_{0};
};

// Creates a T with a reference count and answers the first reference.
template <typename T, typename... Args>
scoped_refptr<RefCountedObject<T>> make_ref_counted(Args&&... args) {
  return scoped_refptr<RefCountedObject<T>>(new RefCountedObject<T>(std::forward<Args>(args)...));
}

}  // namespace rtc
