// The base defaults: a notice, the row's default, parameters unread.
#include "km3/km3_if.h"

#include "usblink/tracer.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace NS_USBLINK {

namespace {

void Notice(const char* name) { Tracer::Instance().Print(LOG_WARNING, "[%s()]:notice, default impl interface", name); }

}  // namespace

bool AnnouncedSizeTaken(const char* op, int64_t size) {
  if (size <= kMaxAnnouncedBytes) return true;
  Tracer::Instance().Print(LOG_WARNING, "[%s()]:announced size %lld refused", op, static_cast<long long>(size));
  return false;
}

#define KM3_OP(slot, result, Name, decl, call, dflt, proxy) \
  result Km3If::Name decl {                          \
    Notice(#Name);                                   \
    return dflt;                                     \
  }
#define KM3_PURE(slot, result, Name, decl, call, proxy)
#define KM3_VARIADIC KM3_OP
#include "usblink/km3/km3_ops.def"
#undef KM3_VARIADIC
#undef KM3_PURE
#undef KM3_OP

}  // namespace NS_USBLINK
