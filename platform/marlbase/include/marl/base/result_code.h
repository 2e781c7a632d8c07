#pragma once

#include "marl/base/marlbase_export.h"

// Result codes shared by every framework library. An API answers one of these
// (or a module's own code) together with a message text.
namespace marl::base::result {

inline constexpr int kSuccess = 900200;              // "success"
inline constexpr int kBadRequest = 900400;           // "bad request"
inline constexpr int kUnfinishedTask = 900599;       // "unfinished task handle!"
inline constexpr int kModuleNotInit = 902001;        // "module not init"
inline constexpr int kInvalidParam = 902003;         // "invalid param"
inline constexpr int kNullPointer = 902005;          // "null pointer"
inline constexpr int kNotSupport = 902006;           // "function not support"
inline constexpr int kSyncCallTimeout = 902007;      // "Sync call timeout"
inline constexpr int kObserverNull = 902802;         // "observer is nullptr"

inline constexpr const char* kSuccessText = "success";
inline constexpr const char* kBadRequestText = "bad request";
inline constexpr const char* kUnfinishedTaskText = "unfinished task handle!";
inline constexpr const char* kModuleNotInitText = "module not init";
inline constexpr const char* kInvalidParamText = "invalid param";
inline constexpr const char* kNullPointerText = "null pointer";
inline constexpr const char* kNotSupportText = "function not support";
inline constexpr const char* kSyncCallTimeoutText = "Sync call timeout";
inline constexpr const char* kObserverNullText = "observer is nullptr";

// The text that belongs to one of the codes above; empty for any other code.
MARLBASE_EXPORT const char* Text(int code) noexcept;

}  // namespace marl::base::result
