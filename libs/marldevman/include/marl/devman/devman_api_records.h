#pragma once
// The static message lists in the client API's JSON form (the other
// device-management records have their field tables in devman_records.h).

#include <nlohmann/json.hpp>

#include "marl/app_communication/ipc_client.h"
#include "marl/devman/devman_records.h"

namespace marl::devman {

// The lists of `value`: each read only from an array member, each element
// (and its "enUs"/"zhCn") as far as it holds the members; a value that is no
// object gives two empty lists, and so does one that breaks `limits` (1,000
// elements per array, 16 levels; a warning says which).
__attribute__((visibility("default"))) StaticMessageList ReadStaticMessageList(
    const nlohmann::json& value, const app_communication::ipc::ReadLimits& limits = {});

}  // namespace marl::devman

namespace marl::app_communication::ipc {

// Replies and notifications carry the lists in the form above.
template <>
struct IpcJson<marl::devman::StaticMessageList> {
  static void Read(const nlohmann::json& json, marl::devman::StaticMessageList& out) {
    out = marl::devman::ReadStaticMessageList(json);
  }
};

}  // namespace marl::app_communication::ipc
