#include "marl/devman/devman_api_records.h"

#include "marl/base/log/log_manager.h"

namespace marl::devman {

namespace {

template <typename List>
void ReadList(const nlohmann::json& value, const char* key, List& out) {
  auto it = value.find(key);
  if (it == value.end() || !it->is_array()) return;
  base::json::ReadJsonValue(*it, key, out);
}

}  // namespace

StaticMessageList ReadStaticMessageList(const nlohmann::json& value,
                                        const app_communication::ipc::ReadLimits& limits) {
  StaticMessageList lists;
  if (!value.is_object()) return lists;
  if (const char* broken = app_communication::ipc::detail::BrokenLimit(value, limits, 0)) {
    base::log::LogManager::GetCommonLogger("marl.devman")
        ->Warn("static message list refused: {} above its limit", broken);
    return lists;
  }
  ReadList(value, "textMessageList", lists.textMessageList);
  ReadList(value, "bannerMessageList", lists.bannerMessageList);
  return lists;
}

}  // namespace marl::devman
