#pragma once
// The registration record's texts under their wire keys, for the bodies that
// send them (registration, the package query).

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "marl/devman/devman_records.h"

namespace marl::common::devman {

using RegisterText = std::pair<const char*, std::string marl::devman::RegisterInfo::*>;

// Every text but clientCategory, which registration sends by app mode; the
// labels travel as "labes".
inline constexpr RegisterText kRegisterTexts[] = {
    {"clientModel", &marl::devman::RegisterInfo::clientModel},
    {"clientModelAlias", &marl::devman::RegisterInfo::clientModelAlias},
    {"clientName", &marl::devman::RegisterInfo::clientName},
    {"clientPlatform", &marl::devman::RegisterInfo::clientPlatform},
    {"clientType", &marl::devman::RegisterInfo::clientType},
    {"clientVersion", &marl::devman::RegisterInfo::clientVersion},
    {"clientMAC", &marl::devman::RegisterInfo::clientMAC},
    {"clientSN", &marl::devman::RegisterInfo::clientSN},
    {"customId", &marl::devman::RegisterInfo::customId},
    {"updateChannel", &marl::devman::RegisterInfo::updateChannel},
    {"labes", &marl::devman::RegisterInfo::labels},
    {"meta", &marl::devman::RegisterInfo::meta},
    {"clientArch", &marl::devman::RegisterInfo::clientArch},
    {"clientOs", &marl::devman::RegisterInfo::clientOs},
    {"appId", &marl::devman::RegisterInfo::appId},
};

// The texts of `keys` (all of them when empty) as members of one object.
inline nlohmann::json RegisterTexts(const marl::devman::RegisterInfo& info,
                                    std::initializer_list<std::string_view> keys = {}) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, member] : kRegisterTexts) {
    bool wanted = keys.size() == 0;
    for (auto k : keys) wanted = wanted || k == key;
    if (wanted) out[key] = info.*member;
  }
  return out;
}

}  // namespace marl::common::devman
