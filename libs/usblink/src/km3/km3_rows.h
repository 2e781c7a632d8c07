#pragma once
// The shapes of the one-exchange rows of Km3IfLinux, one template each; a
// row is a line naming its wire, request and shape.

#include <cstdint>

#include "km3/km3_if_linux.h"

namespace NS_USBLINK::km3rows {

inline uint32_t W(int value) { return static_cast<uint32_t>(value); }
// A value type as the head word it travels in.
template <typename E>
uint32_t E32(E value) {
  return static_cast<uint32_t>(value);
}

// The set exchange: reply p2 >= 0, a reply payload ignored; like every set
// and get exchange it makes no pause after the reply.
inline bool Set(Km3IfLinux& k3, const char* op, Km3Wire wire, const Km3Req& req, int timeoutMs = 0) {
  return k3.Run(op, Km3Form::kSet, wire, req, {}, {.timeoutMs = timeoutMs, .pause = false});
}

// A row whose answer is a value in the reply head (written whenever a reply
// came): by default a head-only request, no reply payload, reply p2 = 0 and
// the value in reply p3.
struct ValueRow {
  Km3Form form = Km3Form::kGetSized;
  bool fromP2 = false;
  Km3Accept accept = Km3Accept::kP2Zero;
  int32_t expectP2 = 0;
  bool noPayload = true;
  int timeoutMs = 0;
  int fallbackMs = 0;
  bool exact = false;  // timeoutMs as given, 0 (no limit) included
};
template <typename T>
bool Value(Km3IfLinux& k3, const char* op, Km3Wire wire, const Km3Req& req, T& value, ValueRow row = {}) {
  int32_t p2 = 0;
  uint32_t p3 = 0;
  int received = -1;
  const bool ok = k3.Run(op, row.form, wire, req,
                         {.sizeRule = row.noPayload ? Km3Size::kExact : Km3Size::kAny, .accept = row.accept,
                          .expectP2 = row.expectP2, .p2Out = &p2, .p3Out = &p3, .received = &received},
                         {.timeoutMs = row.timeoutMs, .fallbackMs = row.fallbackMs, .exact = row.exact});
  if (received >= 0) value = static_cast<T>(row.fromP2 ? p2 : static_cast<int32_t>(p3));
  return ok;
}

// A row judged on the reply head alone (by default a request as given and
// reply p2 = 0).
struct CheckRow {
  Km3Form form = Km3Form::kSet;
  Km3Accept accept = Km3Accept::kP2Zero;
  bool noPayload = false;
  int timeoutMs = 0;
};
inline bool Check(Km3IfLinux& k3, const char* op, Km3Wire wire, const Km3Req& req, CheckRow row = {}) {
  return k3.Run(op, row.form, wire, req,
                {.sizeRule = row.noPayload ? Km3Size::kExact : Km3Size::kAny, .accept = row.accept},
                {.timeoutMs = row.timeoutMs});
}

// Head only; a reply of exactly the record's size, copied out only then.
template <typename Record>
bool GetRecord(Km3IfLinux& k3, const char* op, Km3Wire wire, const Km3Req& req, Record& record,
               Km3Accept accept = Km3Accept::kP2Zero, int timeoutMs = 0, int32_t* p2Out = nullptr) {
  Record reply;
  if (!k3.Run(op, Km3Form::kGetSized, wire, req,
              {.into = &reply, .size = sizeof(reply), .sizeRule = Km3Size::kExact, .accept = accept, .p2Out = p2Out},
              {.timeoutMs = timeoutMs})) {
    return false;
  }
  record = reply;
  return true;
}

// Request as given; a reply of at most the record's size lands in it.
template <typename Record>
bool Direct(Km3IfLinux& k3, const char* op, Km3Wire wire, const Km3Req& req, Record& record,
            Km3Size size = Km3Size::kUpTo, Km3Accept accept = Km3Accept::kP2Zero, int timeoutMs = 0) {
  return k3.Run(op, Km3Form::kSet, wire, req, {.into = &record, .size = sizeof(record), .sizeRule = size, .accept = accept},
                {.timeoutMs = timeoutMs});
}

// The record itself as the request payload.
template <typename Record>
Km3Req With(const Record& record, uint32_t p2 = 0, uint32_t p3 = 0) {
  return {.p2 = p2, .p3 = p3, .payload = &record, .length = static_cast<int>(sizeof(record))};
}

}  // namespace NS_USBLINK::km3rows
