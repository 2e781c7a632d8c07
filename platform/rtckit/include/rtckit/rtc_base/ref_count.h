#pragma once

#include "rtckit/rtckit_export.h"

namespace rtc {

enum class RefCountReleaseStatus { kDroppedLastRef, kOtherRefsRemained };

// An object whose lifetime is a reference count. AddRef and Release are
// thread-safe; the object deletes itself when the last reference is released.
class RTCKIT_EXPORT RefCountInterface {
 public:
  virtual void AddRef() const = 0;
  virtual RefCountReleaseStatus Release() const = 0;

 protected:
  virtual ~RefCountInterface() = default;
};

}  // namespace rtc
