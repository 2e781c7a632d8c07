#include "marl/rpc_client/transport/dpx_interface.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/clock.h"
#include "ruzeridir/ruzeridir.h"

namespace marl::rpc_client {
namespace {

constexpr const char* kLogTag = "marl.rpc_client.dpxInterface";

std::mutex g_gadgetLibMutex;
bool g_bGadgetLibInit = false;

// The gadget library's own entry points; the library answers -14 / -19 for
// handles, devices and tunnels it does not know, with or without a pod.
int LibraryCreate(void** handle, const uint32_t* params, void* context, GadgetRecvCallback callback) {
  return ghigh_create2(handle, params, context, callback);
}
int LibrarySend(void* handle, const void* data, int length, GadgetSendDone done) {
  return ghigh_send(handle, data, length, done);
}
void LibraryDestroy(void* handle) { ghigh_destry(handle); }

const GadgetTunnelApi kLibrary = {LibraryCreate, LibrarySend, LibraryDestroy};
std::atomic<const GadgetTunnelApi*> g_api{&kLibrary};

}  // namespace

const GadgetTunnelApi& CurrentGadgetTunnelApi() { return *g_api.load(); }

void SetGadgetTunnelApi(const GadgetTunnelApi* api) { g_api.store(api != nullptr ? api : &kLibrary); }

void StoreGadgetLibInitState(bool state) {
  std::lock_guard<std::mutex> lock(g_gadgetLibMutex);
  g_bGadgetLibInit = state;
}

bool GetGadgetLibInitState() {
  std::lock_guard<std::mutex> lock(g_gadgetLibMutex);
  return g_bGadgetLibInit;
}

uint64_t createDPX5Socket(int port, int kind, int priority, void* context, GadgetRecvCallback callback, bool local) {
  auto logger = base::log::LogManager::GetCommonLogger(kLogTag);
  uint32_t params[4];
  params[0] = (kind == 1 ? 1u : 2u) | (priority > 0 ? 0x10000000u : 0u);
  params[1] = static_cast<uint32_t>(port);
  params[2] = 0;
  params[3] = local ? 1u : 2u;
  if (!GetGadgetLibInitState()) {
    logger->Warn("createDPX5Socket ghigh_create2 fail, gadget lib is not init now.");
    return 0;
  }
  logger->Info("ghigh_create addr:{}...", port);
  void* handle = nullptr;
  int result = CurrentGadgetTunnelApi().ghigh_create2(&handle, params, context, callback);
  logger->Info("ghigh_create res:{} socket:{} port:{} priority:{},socket_type:{}, finish.", result, handle, port,
               priority, params[3]);
  return result == 0 ? reinterpret_cast<uint64_t>(handle) : 0;
}

void destroyDPX5Socket(uint64_t handle, int port) {
  auto logger = base::log::LogManager::GetCommonLogger(kLogTag);
  logger->Info("ghigh_destry destory port:{} {}.", port, handle);
  CurrentGadgetTunnelApi().ghigh_destry(reinterpret_cast<void*>(handle));
  logger->Info("ghigh_destry port:{}, {} finish.", port, handle);
}

int dpx5Send(uint64_t handle, const uint8_t* data, int length, int port) {
  auto logger = base::log::LogManager::GetCommonLogger(kLogTag);
  if (!GetGadgetLibInitState()) {
    logger->Warn("dpx5Send ghigh_send fail, gadget lib is not init now.");
    return -1;
  }
  // A slow send is one of a quarter second or more: the coarse clock will do.
  const auto start = base::threading::Clock::CoarseNow();
  int result = CurrentGadgetTunnelApi().ghigh_send(reinterpret_cast<void*>(handle), data, length, nullptr);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(base::threading::Clock::CoarseNow() - start).count();
  if (elapsed >= 251) logger->Info("ghigh_send time:{}, port:{}\n", elapsed, port);
  if (result != 0) {
    logger->Warn("ghigh_send failed! port:{}, {}, {}", port, handle, result);
    return result;
  }
  return 0;
}

}  // namespace marl::rpc_client
