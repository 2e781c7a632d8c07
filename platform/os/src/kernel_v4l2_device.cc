#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>

#include "v4l2_device.h"

namespace beamora::os {
namespace {

class KernelV4l2Device final : public V4l2Device {
 public:
  KernelV4l2Device(int fd, int wake_fd, CameraIdentity identity)
      : fd_(fd), wake_fd_(wake_fd), identity_(std::move(identity)) {}
  ~KernelV4l2Device() override {
    close(wake_fd_);
    close(fd_);
  }

  int Ioctl(unsigned long request, void* arg) override {
    int r;
    do {
      r = ioctl(fd_, request, arg);
    } while (r < 0 && errno == EINTR);
    return r < 0 ? -errno : 0;
  }

  void* Map(size_t length, off_t offset) override {
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, offset);
    return p == MAP_FAILED ? nullptr : p;
  }

  void Unmap(void* address, size_t length) override {
    if (address) munmap(address, length);
  }

  int WaitReadable(int timeout_ms) override {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int r = poll(fds, 2, timeout_ms);
    if (r < 0) return errno == EINTR ? 0 : -errno;
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      if (read(wake_fd_, &count, sizeof(count)) < 0) {
        // Nothing to do: the wake-up was consumed by another reader.
      }
      return 0;
    }
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return -ENODEV;
    return (fds[0].revents & POLLIN) ? 1 : 0;
  }

  void Interrupt() override {
    const uint64_t one = 1;
    if (write(wake_fd_, &one, sizeof(one)) < 0) {
      // The counter is saturated: a wake-up is pending anyway.
    }
  }

  CameraIdentity Identity() const override { return identity_; }

 private:
  const int fd_;
  const int wake_fd_;
  const CameraIdentity identity_;
};

}  // namespace

std::unique_ptr<V4l2Device> OpenKernelV4l2Device(const std::string& node, int* error) {
  const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = -errno;
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
    close(fd);
    if (error) *error = -ENODEV;
    return nullptr;
  }
  const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    if (error) *error = -errno;
    close(fd);
    return nullptr;
  }
  CameraIdentity identity;
  identity.rdev = st.st_rdev;
  identity.inode = st.st_ino;
  v4l2_capability cap {};
  if (ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
    identity.bus_info.assign(reinterpret_cast<const char*>(cap.bus_info),
                             strnlen(reinterpret_cast<const char*>(cap.bus_info), sizeof(cap.bus_info)));
  }
  return std::make_unique<KernelV4l2Device>(fd, wake_fd, std::move(identity));
}

}  // namespace beamora::os
