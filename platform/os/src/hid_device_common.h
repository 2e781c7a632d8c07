#pragma once
// What every backend's HidDevice keeps alike: the enumerated interface (its
// strings) and the text of the last failure.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "beamora/os/hid_backend.h"

namespace beamora::os {

// The report descriptor of hidraw node `node` ("hidraw3" or "/dev/hidraw3")
// as sysfs holds it, readable without opening the node; empty when absent.
std::vector<uint8_t> SysfsReportDescriptor(const std::string& node);

class HidDeviceCommon : public HidDevice {
 public:
  explicit HidDeviceCommon(HidInterfaceInfo info) : m_info(std::move(info)) {}
  std::string Manufacturer() override { return m_info.manufacturer; }
  std::string Product() override { return m_info.product; }
  std::string Serial() override { return m_info.serial; }
  std::string LastError() const override {
    std::lock_guard<std::mutex> lock(m_errorMutex);
    return m_error;
  }

 protected:
  // Keeps `what` as the last failure; answers -1 for the caller to return.
  int Fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_errorMutex);
    m_error = what;
    return -1;
  }
  const HidInterfaceInfo m_info;

 private:
  mutable std::mutex m_errorMutex;
  std::string m_error;
};

}  // namespace beamora::os
