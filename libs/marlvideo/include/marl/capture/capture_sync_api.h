#pragma once

// The exported capture functions: each runs the CaptureApi method of its name
// on a thread outside the framework's executors and answers the module's
// value (900200) or its failure with a value-initialised value, under monitor
// "<Function>" on "marl.capture" (10 ms); after 5 s without an answer,
// 902007 "Sync call timeout" (and false for OpenWindows). The frame refuses
// executor threads (900400). AddObserver and RemoveObserver are CaptureApi's.

#include <memory>

#include "marl/capture/capture_api.h"
#include "marl/capture/capture_observer.h"
#include "marl/response.h"

#define MARL_CAPTURE_SYNC_EXPORT __attribute__((visibility("default")))

namespace marl::capture {

MARL_CAPTURE_SYNC_EXPORT void AddObserver(const std::weak_ptr<CaptureObserver>& observer) noexcept;
MARL_CAPTURE_SYNC_EXPORT void RemoveObserver(const std::weak_ptr<CaptureObserver>& observer) noexcept;

MARL_CAPTURE_SYNC_EXPORT Response<bool> OpenWindows(const marl::video::ShareWindow& windows) noexcept;
MARL_CAPTURE_SYNC_EXPORT Response<EmptyData> CloseWindows() noexcept;
MARL_CAPTURE_SYNC_EXPORT Response<EmptyData> ConnectMainProcess(int pid) noexcept;

}  // namespace marl::capture
