/*
 * Holds one error and one log callback for the process behind a single mutex. A setter replaces
 * its callback under the lock; a reporter copies it out under the same lock and runs the copy, so
 * installing and reporting may overlap on different threads.
 */
#include "uisdk/rpc_report.h"

#include <mutex>
#include <utility>

namespace rpc::server {
namespace {

struct Callbacks {
  std::mutex mutex;
  RpcErrorFunction error;
  RpcLogFunction log;
};

// Never destroyed: a detached server thread may still report at exit.
Callbacks& Slots() {
  static auto* callbacks = new Callbacks;
  return *callbacks;
}

}  // namespace

void SetRpcErrorFunction(RpcErrorFunction function) {
  std::lock_guard lock(Slots().mutex);
  Slots().error = std::move(function);
}

void SetRpcLogFunction(RpcLogFunction function) {
  std::lock_guard lock(Slots().mutex);
  Slots().log = std::move(function);
}

void ReportRpcError(int kind, const std::string& text) {
  RpcErrorFunction function;
  {
    std::lock_guard lock(Slots().mutex);
    function = Slots().error;
  }
  // Runs with the lock released, so a callback may itself report or install another without
  // deadlock.
  if (function) function(kind, text);
}

void ReportRpcLog(int level, const std::string& text) {
  RpcLogFunction function;
  {
    std::lock_guard lock(Slots().mutex);
    function = Slots().log;
  }
  if (function) function(level, text);
}

}  // namespace rpc::server
