#include "beamora/os/mount_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <cerrno>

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

std::vector<std::string> DefaultVolumeRoots() {
  std::vector<std::string> roots;
  const char* user = std::getenv("USER");
  if (user && *user && std::string(user).find('/') == std::string::npos) {
    roots.push_back(std::string("/media/") + user);
    roots.push_back(std::string("/run/media/") + user);
  }
  roots.push_back("/media");
  return roots;
}

std::set<std::string> MountedVolumes(const std::vector<std::string>& roots, const std::string& mountinfo) {
  std::set<std::string> volumes;
  std::ifstream table(mountinfo);
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, majorMinor, root, point;
    if (!(fields >> id >> parent >> majorMinor >> root >> point)) continue;
    const fs::path mounted(Unescape(point));
    for (const std::string& base : roots) {
      if (mounted.parent_path() == fs::path(base) && mounted.has_filename()) volumes.insert(mounted.string());
    }
  }
  return volumes;
}

MountWatch::MountWatch(std::vector<std::string> roots, std::string mountinfo)
    : m_roots(std::move(roots)), m_mountinfo(std::move(mountinfo)) {}

MountWatch::~MountWatch() { Stop(); }

bool MountWatch::Start(Changed changed) {
  if (m_thread.joinable()) return true;
  const int fd = ::open(m_mountinfo.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  if (::pipe2(m_wake, O_CLOEXEC) != 0) {
    ::close(fd);
    return false;
  }
  m_changed = std::move(changed);
  {
    std::lock_guard lock(m_mutex);
    m_volumes = MountedVolumes(m_roots, m_mountinfo);
  }
  m_thread = std::thread([this, fd] { Run(fd); });
  return true;
}

void MountWatch::Stop() {
  if (!m_thread.joinable()) return;
  const char stop = 1;
  (void)!::write(m_wake[1], &stop, 1);
  m_thread.join();
  for (int& fd : m_wake) {
    ::close(fd);
    fd = -1;
  }
}

std::set<std::string> MountWatch::Volumes() const {
  std::lock_guard lock(m_mutex);
  return m_volumes;
}

void MountWatch::Run(int fd) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLPRI, 0}, {m_wake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    if ((fds[0].revents & (POLLPRI | POLLERR)) == 0) continue;
    // The table changed: read it again (the read also re-arms the event).
    char buffer[4096];
    ::lseek(fd, 0, SEEK_SET);
    while (::read(fd, buffer, sizeof(buffer)) > 0) {
    }
    const auto now = MountedVolumes(m_roots, m_mountinfo);
    std::vector<std::string> added, removed;
    {
      std::lock_guard lock(m_mutex);
      for (const auto& v : now) {
        if (!m_volumes.count(v)) added.push_back(v);
      }
      for (const auto& v : m_volumes) {
        if (!now.count(v)) removed.push_back(v);
      }
      m_volumes = now;
    }
    if ((!added.empty() || !removed.empty()) && m_changed) m_changed(added, removed);
  }
  ::close(fd);
}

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
