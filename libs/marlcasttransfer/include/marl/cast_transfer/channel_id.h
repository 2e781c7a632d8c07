#pragma once

#include "marl/cast_transfer/marlcasttransfer_export.h"

namespace marl::cast_transfer {

// The process-wide id counter shared by UCP servers, UCP clients, channels
// and TCP servers: every call answers the next value (the first is 1). A
// create that fails still consumes its id and answers -1. Thread-safe.
// The ids stay below 2^31 and so never meet msglink's UCP client handles
// (from 2^32): a set may hold both kinds of peer.
MARLCASTTRANSFER_EXPORT int GenerateChannelId();

}  // namespace marl::cast_transfer
