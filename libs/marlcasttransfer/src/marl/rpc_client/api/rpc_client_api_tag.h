#pragma once

namespace marl::rpc_client::detail {

// Logger and monitor tag of the RPC client's client API.
inline constexpr char kApiTag[] = "marl.rpc_client";

}  // namespace marl::rpc_client::detail
