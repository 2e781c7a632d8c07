#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "beamora/os/camera_device.h"
#include "beamora/os/fake_camera.h"
#include "v4l2_device.h"

namespace beamora::os {
namespace {

// /dev/videoN nodes in numeric order.
std::vector<std::string> KernelVideoNodes() {
  std::vector<std::pair<long, std::string>> nodes;
  if (DIR* dir = opendir("/dev")) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.rfind("video", 0) != 0 || name.size() == 5) continue;
      char* end = nullptr;
      const long number = std::strtol(name.c_str() + 5, &end, 10);
      if (*end != '\0' || number < 0) continue;
      nodes.emplace_back(number, "/dev/" + name);
    }
    closedir(dir);
  }
  std::sort(nodes.begin(), nodes.end());
  std::vector<std::string> result;
  for (auto& n : nodes) result.push_back(std::move(n.second));
  return result;
}

bool QueryKernelNode(const std::string& node, CameraDeviceInfo* info) {
  std::unique_ptr<V4l2Device> device = OpenKernelV4l2Device(node, nullptr);
  return device && QueryV4l2Device(*device, node, info);
}

bool QueryFakeCamera(const FakeCameraConfig& spec, CameraDeviceInfo* info) {
  std::unique_ptr<V4l2Device> device = OpenFakeV4l2Device(spec.unique_id, nullptr);
  if (!device || !QueryV4l2Device(*device, "fake:" + spec.unique_id, info)) return false;
  info->unique_id = spec.unique_id;
  return true;
}

std::vector<FakeCameraConfig> EnabledFakeCameras() {
  FakeCameraRegistry& registry = FakeCameraRegistry::Instance();
  return registry.IsEnabled() ? registry.Cameras() : std::vector<FakeCameraConfig>{};
}

bool RealDevicesVisible() {
  FakeCameraRegistry& registry = FakeCameraRegistry::Instance();
  return !(registry.IsEnabled() && registry.HideRealDevices());
}

}  // namespace

std::vector<CameraDeviceInfo> EnumerateCameras() {
  std::vector<CameraDeviceInfo> cameras;
  if (RealDevicesVisible()) {
    for (const std::string& node : KernelVideoNodes()) {
      CameraDeviceInfo info;
      if (!QueryKernelNode(node, &info)) continue;
      // A camera with several capture nodes is listed once, by its first node.
      const bool seen = std::any_of(cameras.begin(), cameras.end(),
                                    [&info](const CameraDeviceInfo& c) { return c.unique_id == info.unique_id; });
      if (!seen) cameras.push_back(std::move(info));
    }
  }
  for (const FakeCameraConfig& spec : EnabledFakeCameras()) {
    CameraDeviceInfo info;
    if (QueryFakeCamera(spec, &info)) cameras.push_back(std::move(info));
  }
  return cameras;
}

std::optional<CameraDeviceInfo> FindCamera(std::string_view unique_id) {
  if (unique_id.empty()) return std::nullopt;
  for (const FakeCameraConfig& spec : EnabledFakeCameras()) {
    if (spec.unique_id != unique_id) continue;
    CameraDeviceInfo info;
    if (QueryFakeCamera(spec, &info)) return info;
    return std::nullopt;
  }
  if (!RealDevicesVisible()) return std::nullopt;
  for (const std::string& node : KernelVideoNodes()) {
    CameraDeviceInfo info;
    if (QueryKernelNode(node, &info) && info.unique_id == unique_id) return info;
  }
  return std::nullopt;
}

std::optional<CameraIdentity> CurrentCameraIdentity(std::string_view unique_id) {
  std::optional<CameraDeviceInfo> info = FindCamera(unique_id);
  if (!info) return std::nullopt;
  return info->identity;
}

std::unique_ptr<CameraStream> OpenCamera(std::string_view unique_id, int* error) {
  int err = -ENODEV;
  std::unique_ptr<CameraStream> stream;
  if (!unique_id.empty()) {
    const std::string id(unique_id);
    bool fake = false;
    for (const FakeCameraConfig& spec : EnabledFakeCameras()) {
      if (spec.unique_id != id) continue;
      fake = true;
      if (std::unique_ptr<V4l2Device> device = OpenFakeV4l2Device(id, &err)) {
        stream = std::make_unique<CameraStream>(std::move(device), id);
      }
      break;
    }
    if (!fake && RealDevicesVisible()) {
      if (std::optional<CameraDeviceInfo> info = FindCamera(id)) {
        if (std::unique_ptr<V4l2Device> device = OpenKernelV4l2Device(info->node, &err)) {
          stream = std::make_unique<CameraStream>(std::move(device), id);
        }
      }
    }
  }
  if (!stream && error) *error = err;
  if (stream && error) *error = 0;
  return stream;
}

}  // namespace beamora::os
