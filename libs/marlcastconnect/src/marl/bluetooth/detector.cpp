/*
 * Every answer comes from a fresh BlueZ query, so nothing is cached between calls and an adapter
 * that appears or goes is seen at the next call.
 */
#include "marl/bluetooth/detector.h"

#include "beamora/os/bluez_adapters.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/result_code.h"

namespace marl::business::bluetooth {
namespace {

using beamora::os::BluezAdapters;

// BlueZ's adapters; a D-Bus error is logged and counts as none.
BluezAdapters Query(marl::base::log::Logger& logger) {
  BluezAdapters adapters = BluezAdapters::Query();
  if (adapters.state == BluezAdapters::State::kFailed) {
    logger.Warn("BlueZ query failed: {}", adapters.error.name);
    // Cleared because the callers look at the adapters and not at the state, so they need no
    // failure case of their own.
    adapters.adapters.clear();
  }
  return adapters;
}

}  // namespace

BleSupportStatus Detector::GetBleSupportStatus() {
  if (Query(*m_logger).adapters.empty()) return marl::bluetooth::kBleNotSupported;
  m_logger->Info("Bluetooth present, no room discovery by Bluetooth on this system");
  return marl::bluetooth::kBleNoRoomDiscovery;
}

int Detector::GetAdapterCount() { return static_cast<int>(Query(*m_logger).adapters.size()); }

int Detector::GetPoweredAdapterCount() { return Query(*m_logger).PoweredCount(); }

void Detector::StartBluetoothDetect() {
  // The interface returns void here, so the refusal travels as an exception that carries its
  // result code.
  throw marl::base::exception::MarlException("detech fail. blue is not ready", marl::base::result::kUnfinishedTask);
}

bool Detector::HasBluetoothPermission() { return !Query(*m_logger).adapters.empty(); }

}  // namespace marl::business::bluetooth
