#include "beamora/os/mount_watch.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace beamora::os {
namespace {

namespace fs = std::filesystem;

// Mount-table fields escape blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::optional<std::string> ReadLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

}  // namespace

std::optional<UsbIdentity> VolumeUsbDevice(const std::string& mountPoint, const std::string& mountinfo,
                                           const std::string& sysRoot) {
  std::ifstream table(mountinfo);
  std::string device;
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, majorMinor, root, point;
    if (!(fields >> id >> parent >> majorMinor >> root >> point)) continue;
    if (Unescape(point) == mountPoint) device = majorMinor;  // the last mount wins
  }
  if (device.empty() || device.rfind("0:", 0) == 0) return std::nullopt;
  std::error_code ec;
  const fs::path devices = fs::weakly_canonical(fs::path(sysRoot) / "devices", ec);
  fs::path node = fs::canonical(fs::path(sysRoot) / "dev" / "block" / device, ec);
  if (ec) return std::nullopt;
  for (; node.has_relative_path() && node != devices; node = node.parent_path()) {
    const auto vendor = ReadLine(node / "idVendor");
    const auto product = ReadLine(node / "idProduct");
    if (!vendor || !product) continue;
    UsbIdentity identity;
    try {
      identity.vendor = static_cast<uint16_t>(std::stoul(*vendor, nullptr, 16));
      identity.product = static_cast<uint16_t>(std::stoul(*product, nullptr, 16));
    } catch (...) {
      return std::nullopt;
    }
    identity.serial = ReadLine(node / "serial").value_or("");
    return identity;
  }
  return std::nullopt;
}

}  // namespace beamora::os
