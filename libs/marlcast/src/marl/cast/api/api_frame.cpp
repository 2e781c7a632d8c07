#include "api_frame.h"

#include <atomic>

#include "marl/client_api/limit_hook.h"

namespace marl::cast::detail {

namespace {
std::atomic<bool> g_methodFrameFault{false};
constinit client_api::LimitHook g_syncCallLimit(client_api::kDefaultSyncCallLimit);
}  // namespace

client_api::MethodFrame Frame(const char* tag, const char* name, const char* context) noexcept {
  return {tag, name, context, client_api::AnswerOn::kLogicExecutor, g_methodFrameFault.load(std::memory_order_relaxed)};
}

std::chrono::nanoseconds SyncCallLimit() noexcept { return g_syncCallLimit.Get(); }
void SetSyncCallLimit(std::chrono::nanoseconds limit) noexcept { g_syncCallLimit.Set(limit); }
void SetMethodFrameFault(bool enabled) noexcept { g_methodFrameFault.store(enabled, std::memory_order_relaxed); }

}  // namespace marl::cast::detail
