#pragma once

// Records and enumerations that only the cast-transfer signals carry. Plain
// value types whose field order and values are shared with other libraries.

#include <cstdint>
#include <string>
#include <vector>

#include "marl/cast_transfer/cast_transfer_types.h"

namespace marl::cast_transfer {

// One UCP message: body, path and the request id a reply quotes.
struct UcpMessageInfo {
  std::string data;
  std::string url;
  std::string reqid;
};

enum class VnetEvent : int32_t {
  DeviceChanged = 0,
  AddressChanged = 1,
};

// Why a UCP client's authentication failed; the values are result codes.
enum class ErrorType : int32_t {
  Success = 900200,
  Unknown = 900599,
  ShareKeyError = 902612,
  PinCodeError = 902613,
  TokenError = 900401,
  NeedPinCode = 902614,
  UserReject = 902615,
  GeneralAuthError = 902616,
};

// The peer's authentication code (-7 .. 0) as an ErrorType; any other code
// is Unknown.
inline ErrorType ErrorTypeFromPeerCode(int code) {
  switch (code) {
    case 0: return ErrorType::Success;
    case -1: return ErrorType::Unknown;
    case -2: return ErrorType::ShareKeyError;
    case -3: return ErrorType::PinCodeError;
    case -4: return ErrorType::TokenError;
    case -5: return ErrorType::NeedPinCode;
    case -6: return ErrorType::UserReject;
    case -7: return ErrorType::GeneralAuthError;
    default: return ErrorType::Unknown;
  }
}

enum class StpEvent : int32_t {
  STP_EVENT_CONNECT = 1,        // the sender needs a key frame
  STP_EVNT_CACHE_OVERFLOW = 2,  // the sender's frame cache overflowed
  STP_EVNT_UPDATE_BPS = 3,      // a new bandwidth estimate
};

struct StpEventInfo {
  int32_t bps = 0;
  int32_t prob = 0;
};

// One encoded frame received on a stream-transport channel; codec is the
// transport's encode type plus one.
struct StpFrame {
  std::vector<uint8_t> data;
  int32_t width = 0;
  int32_t height = 0;
  int32_t vid = 0;
  int64_t count = 0;
  int32_t codec = 0;
  std::vector<uint8_t> spliceData;
  int32_t timestamp = 0;
};

enum class ConnectStatus : int32_t {
  Connected = 2,
  Disconnected = 3,
};

enum class GadgetEventType : int32_t {
  GG_EVENTID_SYS_REBOOTING = 1,
  GG_EVENTID_SYS_DISCONNECT = 2,
  GG_EVENTID_SYS_CONNECT = 3,
  GG_EVENTID_NET_DISCONNECT = 10,
  GG_EVENTID_NET_CONNECTED = 11,
  GG_EVENTID_ROM_START = 20,
  GG_EVENTID_ROM_CHECK = 21,
  GG_EVENTID_ROM_INSTALL = 22,
  GG_EVENTID_KEYPAD = 30,
  GG_EVENTID_BYODMODE_OPEN = 50,
  GG_EVENTID_BYODMODE_CLOSE = 51,
  GG_EVENTID_BYODMODE_DISABLE = 52,
  GG_EVENTID_BYODMODE_UNSUPPORT = 53,
  GG_EVENTID_USB_SEND_ERR = 256,
  GG_EVENTID_USB_SUB_TIMEOUT = 257,
  GG_EVENTID_USB_RES_TIMEOUT = 258,
  GG_EVENTID_SOK_CREATE_ERR = 0x10100,
};

struct GadgetEventSysData {
  GadgetEventType eEventType = static_cast<GadgetEventType>(0);
};

struct GadgetEventNetData {
  GadgetEventType eEventType = static_cast<GadgetEventType>(0);
  int32_t iParam = 0;
  int32_t iBandwidth = 0;
};

struct GadgetEventKeypadData {
  int32_t iType = 0;
  int32_t iCode = 0;
  int32_t iValue = 0;  // non-zero while the key is down
};

}  // namespace marl::cast_transfer
