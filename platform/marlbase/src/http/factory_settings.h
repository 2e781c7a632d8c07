#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "marl/base/http/http_factory.h"

namespace http {

// What a factory's connections read when they are set up; shared with them so
// a connection outlives its factory safely.
struct FactorySettings {
  std::atomic<bool> debugLog{false};
  std::atomic<bool> ipv6{false};

  void SetLogCallback(LogCallback callback) {
    std::lock_guard<std::mutex> lock(mutex);
    logCallback = std::make_shared<LogCallback>(std::move(callback));
  }
  std::shared_ptr<LogCallback> GetLogCallback() const {
    std::lock_guard<std::mutex> lock(mutex);
    return logCallback;
  }

 private:
  mutable std::mutex mutex;
  std::shared_ptr<LogCallback> logCallback;
};

namespace detail {
// The test hooks' values (SetDefaultCaBundle, SetDefaultBounds).
std::shared_ptr<const std::string> DefaultCaBundle();
int64_t DefaultConnectMs();
int64_t DefaultStallSeconds();
void GlobalInit();
}  // namespace detail

}  // namespace http
