// The console menu "http": the client's debug switches and the traffic log's size.
#include <fmt/format.h>

#include "http_connection_manager_impl.h"
#include "marl/base/cli/console.h"
#include "marl/base/profile/profile.h"

namespace marl::connection {

namespace {

using Setter = std::function<std::string(int32_t)>;
using Getter = std::function<std::string()>;

constexpr const char* kModuleGone = "Module nullptr";

// A command that stores its argument under `key` and then runs `also`.
std::shared_ptr<::cli::Command> StoreCommand(const std::weak_ptr<HttpConnectionManagerImpl>& weak, const char* name,
                                             const char* parameter, const char* description, const char* key,
                                             std::function<void(HttpConnectionManagerImpl&, int32_t)> also = {}) {
  Setter callable = [weak, key, also](int32_t value) -> std::string {
    auto self = weak.lock();
    if (!self) return kModuleGone;
    base::profile::ProfileSet(key, static_cast<int>(value));
    if (also) also(*self, value);
    return "success";
  };
  return std::make_shared<::cli::VariadicFunctionCommand<int32_t>>(
      name, base::cli::ConvertCommand(std::move(callable), name, false), description,
      std::vector<std::string>{parameter});
}

std::shared_ptr<::cli::Command> ReadCommand(const std::weak_ptr<HttpConnectionManagerImpl>& weak, const char* name,
                                            const char* key, int preset, const char* text) {
  Getter callable = [weak, key, preset, text]() -> std::string {
    if (!weak.lock()) return kModuleGone;
    int value = preset;
    base::profile::ProfileGet(key, value);
    return fmt::format(fmt::runtime(text), value);
  };
  return std::make_shared<::cli::VariadicFunctionCommand<>>(name, base::cli::ConvertCommand(std::move(callable), name, false),
                                                            "", std::vector<std::string>{});
}

}  // namespace

void HttpConnectionManagerImpl::RegisterConsoleMenu() {
  const std::weak_ptr<HttpConnectionManagerImpl> weak = GetWeakPtr();
  auto menu = std::make_shared<::cli::Menu>("http", "(menu)");
  menu->Insert(StoreCommand(weak, "Enable-debug-console", "open", "Enable curl debug log in console",
                            "global.libcurl_log_console"));
  menu->Insert(StoreCommand(weak, "Enable-debug-log", "open", "Enable curl debug log", "global.libcurl_log_open",
                            [](HttpConnectionManagerImpl& self, int32_t value) {
                              self.GetFactory()->EnableDebugLog(value != 0);
                            }));
  menu->Insert(StoreCommand(weak, "Set-http-debug-log-size", "size", "http log size", "global.http.log_size"));
  menu->Insert(ReadCommand(weak, "Get-http-debug-log-size", "global.http.log_size", 1024, "http log size : {} [10kb]"));
  menu->Insert(StoreCommand(weak, "Set-http-debug-log-nums", "nums", "http log nums", "global.http.log_nums"));
  menu->Insert(ReadCommand(weak, "Get-http-debug-log-nums", "global.http.log_nums", 2, "http log nums : {}"));
  base::cli::GetRootMenu()->Insert(menu);
}

}  // namespace marl::connection
