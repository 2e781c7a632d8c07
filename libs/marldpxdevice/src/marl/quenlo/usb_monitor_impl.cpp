/*
 * Turns mount-table changes and USB hotplug events into announcements of pod volumes coming and
 * going. MacDeviceSignal listens to both sources, moves their events onto its own one-thread
 * executor, remembers the announced volumes in m_announced and sends them through two process-wide
 * signals. UsbMonitorImpl subscribes to these on the logic executor, adds the model found from the
 * USB product id and passes them on as connect and disconnect. Each start makes a new
 * MacDeviceSignal, because a stopped one cannot run again.
 */
#include "marl/quenlo/usb_monitor_impl.h"

#include <algorithm>
#include <chrono>

#include "beamora/os/device_backend.h"
#include "marl/base/threading/fiber.h"
#include "marl/dpx_hid/pod_models.h"
#include "marl/quenlo/platform/volume_device.h"

namespace marl::quenlo {
namespace {

using base::threading::Fiber;

// Labels the pod's volume carries, in the order they are tried.
const std::vector<std::string>& UsualLabels() {
  static const std::vector<std::string> labels = {"Corvane Pod", "Corvane DPX", "Corvane DPX7", "Corvane DPX5",
                                                  "DPX7", "DX4"};
  return labels;
}

std::mutex g_optionsMutex;
std::optional<VolumeWatchOptions> g_options;

// Returns a copy with every unset function filled in. A MacDeviceSignal takes its copy when it is
// constructed, so SetVolumeWatchOptions affects only those made afterwards. The defaults capture
// the mount table's path by value, since the local options do not outlive this call.
VolumeWatchOptions CurrentOptions() {
  std::lock_guard lock(g_optionsMutex);
  VolumeWatchOptions options = g_options.value_or(VolumeWatchOptions{});
  if (!options.onPod) {
    const std::string table = options.mountinfo;
    options.onPod = [table](const std::string& path) { return VolumeOnPod(path, "", table); };
  }
  if (!options.usbInfo) {
    const std::string table = options.mountinfo;
    options.usbInfo = [table](const std::string& path, int& pid, int& vid) {
      const auto usb = beamora::os::VolumeUsbDevice(path, table);
      if (!usb || usb->vendor != dpx_hid::kPodVendorId) return false;
      pid = usb->product;
      vid = usb->vendor;
      return true;
    };
  }
  if (!options.firstPod) {
    options.firstPod = [](std::string& name, int& pid, int& vid) {
      const auto backend = beamora::os::CurrentDeviceBackend();
      if (!backend) return false;
      const auto interfaces = backend->Hid().Enumerate(dpx_hid::kPodVendorId, 0);
      if (interfaces.empty()) return false;
      name = interfaces.front().product;
      pid = interfaces.front().pid;
      vid = interfaces.front().vid;
      return true;
    };
  }
  return options;
}

// "/media/DPX7" gives "DPX7"; a path without a slash is returned whole, and one ending in a slash
// gives an empty label.
std::string Label(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Shared by the whole process and made on first use, so a subscriber hears every MacDeviceSignal
// and not just its own.
base::threading::AsyncSignal<const std::string&, const std::string&>& UsbConnectSignal() {
  static base::threading::AsyncSignal<const std::string&, const std::string&> signal;
  return signal;
}

base::threading::AsyncSignal<const std::string&>& UsbDisconnectSignal() {
  static base::threading::AsyncSignal<const std::string&> signal;
  return signal;
}

void SetVolumeWatchOptions(std::optional<VolumeWatchOptions> options) {
  std::lock_guard lock(g_optionsMutex);
  g_options = std::move(options);
}

MacDeviceSignal::MacDeviceSignal()
    : m_logger(base::log::LogManager::GetCommonLogger("marl.quenlo.usb")),
      m_executor(std::make_shared<base::threading::ThreadPoolExecutor>("marl.quenlo.usb", 1)),
      m_options(CurrentOptions()) {}

MacDeviceSignal::~MacDeviceSignal() {
  // Both sources stop before the executor, because their callbacks post to it.
  if (m_hotplug) m_hotplug->Stop();
  if (m_watch) m_watch->Stop();
  m_executor->Stop();
}

void MacDeviceSignal::StartUsbMonitor() {
  // m_watch stays set after StopUsbMonitor, so a second start of the same object does nothing.
  if (m_watch) return;
  std::weak_ptr<MacDeviceSignal> weak = weak_from_this();
  m_watch = std::make_unique<beamora::os::MountWatch>(m_options.roots, m_options.mountinfo);
  auto executor = m_executor;
  // The callback only posts: it holds the executor strongly and this object weakly, so a late
  // event neither touches a destroyed object nor runs on the watch's thread.
  const bool started = m_watch->Start([weak, executor](const auto& added, const auto& removed) {
    executor->Post(
        [weak, added, removed] {
          if (auto self = weak.lock()) self->OnChanged(added, removed);
        },
        "device.mac.volumes");
  });
  if (!started) {
    m_logger->Warn("mount table not readable: {}", m_options.mountinfo);
    return;
  }
  // A pod's volume may be mounted before its USB arrival is seen, or after:
  // an arrival looks at the mounted volumes again once they had time.
  if (auto backend = beamora::os::CurrentDeviceBackend()) {
    m_hotplug = backend->NewHotplugSource();
    if (m_hotplug && !m_hotplug->Start([weak, executor](const beamora::os::HotplugEvent& event) {
          const auto& products = dpx_hid::kVolumeWatchPodProducts;
          if (event.vid != dpx_hid::kPodVendorId ||
              std::find(products.begin(), products.end(), event.pid) == products.end()) {
            return;
          }
          executor->Post(
              [weak, event] {
                if (auto self = weak.lock()) self->OnPodEvent(event);
              },
              "device.mac.pod");
        })) {
      // Without hotplug events the mount watch carries on alone.
      m_hotplug.reset();
    }
  }
  // Volumes mounted before the start are handed over as if just added, so a pod that is already
  // plugged in is announced too.
  const auto present = m_watch->Volumes();
  Fiber::Async(
      [weak, present] {
        if (auto self = weak.lock()) self->OnChanged({present.begin(), present.end()}, {});
      },
      m_executor, "device.mac.StartUsbMonitor");
}

void MacDeviceSignal::StopUsbMonitor() {
  m_logger->Info("StopUsbMonitor");
  if (m_hotplug) m_hotplug->Stop();
  if (m_watch) m_watch->Stop();
  m_executor->Stop();
  m_logger->Info("StopUsbMonitor done");
}

void MacDeviceSignal::OnChanged(const std::vector<std::string>& added, const std::vector<std::string>& removed) {
  for (const std::string& path : added) {
    if (!m_options.onPod(path)) {
      m_logger->Info("volume not on a pod: {}", path);
      continue;
    }
    m_logger->Info("USB device added.");
    m_logger->Info("path: {}", path);
    {
      // The lock covers only the set and is released before the signal is sent, so no handler runs
      // with m_mutex held.
      std::lock_guard lock(m_mutex);
      m_announced.insert(path);
    }
    UsbConnectSignal()(path, Label(path));
  }
  for (const std::string& path : removed) {
    {
      std::lock_guard lock(m_mutex);
      // Only announced volumes are reported gone, and once each: after OnPodEvent reported a
      // volume, the mount watch's own removal of it finds nothing to erase and is skipped.
      if (m_announced.erase(path) == 0) continue;
    }
    m_logger->Info("kIOMessageServiceIsTerminated");
    UsbDisconnectSignal()(path);
  }
}

void MacDeviceSignal::OnPodEvent(const beamora::os::HotplugEvent& event) {
  // A pod attaches several interfaces under one serial, so they are counted. With three, the count
  // goes 0 to 3 and only the first attach looks for volumes; on removal it goes 3, 2, 1, 0 and
  // only the last detach goes on.
  int& interfaces = m_podInterfaces[event.serial];
  if (event.attached) {
    if (interfaces++ > 0) return;
    m_logger->Info("USB device added.");
    // The volume needs time to mount.
    Fiber::SleepFor(std::chrono::seconds(2));
    std::vector<std::string> fresh;
    for (const std::string& path : PodVolumes()) {
      std::lock_guard lock(m_mutex);
      // Volumes the mount watch announced before or during the wait are left out, so the arrival
      // is not announced twice.
      if (!m_announced.count(path)) fresh.push_back(path);
    }
    OnChanged(fresh, {});
    return;
  }
  // A detach whose attach was not counted, as for a pod present before the start, is ignored here;
  // the mount watch still reports its volume's removal.
  if (interfaces == 0 || --interfaces > 0) return;
  m_podInterfaces.erase(event.serial);
  m_logger->Info("kIOMessageServiceIsTerminated");
  // Every volume announced may have been the pod's: each is announced gone.
  std::vector<std::string> gone;
  {
    std::lock_guard lock(m_mutex);
    gone.assign(m_announced.begin(), m_announced.end());
  }
  OnChanged({}, gone);
}

bool MacDeviceSignal::GetDeviceUsbInfo(const std::string& path, std::string& sn, int& pid, int& vid) {
  m_logger->Info("GetDeviceUsbInfo start, path:{}", path);
  // A volume names its own device; without one the first pod on the bus
  // answers. Only the bus lists the device's product name.
  std::string name;
  const bool found = path.empty() ? m_options.firstPod(name, pid, vid) : m_options.usbInfo(path, pid, vid);
  if (found) m_logger->Info("usb production name:{}, vid:{}, pid:{}", name, vid, pid);
  m_logger->Info("GetDeviceUsbInfo done, path:{},sn:{},pid:{}, vid:{}", path, sn, pid, vid);
  return found;
}

std::vector<std::string> MacDeviceSignal::PodVolumes() {
  std::vector<std::string> volumes;
  for (const std::string& path : beamora::os::MountedVolumes(m_options.roots, m_options.mountinfo)) {
    if (m_options.onPod(path)) volumes.push_back(path);
  }
  // An unknown label ranks 6, behind all usual ones, and the stable sort keeps such volumes in
  // mount-table order. Labels "BACKUP", "DX4" and "DPX7" rank 6, 5 and 4, so "DPX7" comes first.
  const auto rank = [](const std::string& path) {
    const auto& labels = UsualLabels();
    return std::find(labels.begin(), labels.end(), Label(path)) - labels.begin();
  };
  std::stable_sort(volumes.begin(), volumes.end(),
                   [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
  return volumes;
}

UsbMonitorImpl::UsbMonitorImpl() : m_logger(base::log::LogManager::GetCommonLogger("marl.quenlo.usb_monitor")) {}

UsbMonitorImpl::~UsbMonitorImpl() { m_connections.clear(); }

std::string UsbMonitorImpl::ModelOf(const std::string& path) {
  std::string sn;
  int pid = 0, vid = 0;
  // A failed lookup gives an empty model, and the volume is still announced with it.
  if (!m_deviceSignal || !m_deviceSignal->GetDeviceUsbInfo(path, sn, pid, vid)) return {};
  m_logger->Info("onDeviceAdd GetDeviceUsbInfo, path:{}, sn:{}, pid:{}, vid:{}", path, sn, pid, vid);
  return dpx_hid::VolumeWatchModel(static_cast<uint16_t>(pid));
}

void UsbMonitorImpl::StartDeviceMonitor() {
  m_logger->Info("start usb device monitor");
  if (m_deviceSignal) {
    m_logger->Warn("already monitoring");
    return;
  }
  m_deviceSignal = std::make_shared<MacDeviceSignal>();
  std::weak_ptr<UsbMonitorImpl> weak = weak_from_this();
  m_connections.emplace_back(UsbConnectSignal().Connect(
      [weak](const std::string& path, const std::string& name) {
        auto self = weak.lock();
        // A connect already queued when StopDeviceMonitor ran finds no m_deviceSignal and is
        // dropped.
        if (!self || !self->m_deviceSignal) return;
        self->m_logger->Info("onDeviceAdd, path:{}, productName:{}", path, name);
        self->connect(path, self->ModelOf(path));
      },
      Fiber::GetLogicExecutor(), "deviceSignal.usbConnect"));
  m_connections.emplace_back(UsbDisconnectSignal().Connect(
      [weak](const std::string& path) {
        if (auto self = weak.lock()) self->disconnect(path);
      },
      Fiber::GetLogicExecutor(), "deviceSignal.usbDisconnect"));
  // Started after both subscriptions, so the volumes already mounted are not announced before
  // anyone listens.
  m_deviceSignal->StartUsbMonitor();
}

void UsbMonitorImpl::StopDeviceMonitor() {
  m_logger->Info("stop usb device monitor");
  if (m_deviceSignal) m_deviceSignal->StopUsbMonitor();
  m_connections.clear();
  // Resetting it is what lets StartDeviceMonitor run again, with a fresh executor.
  m_deviceSignal.reset();
}

// The mounted pod volume the usual labels rank first; empty when none is.
std::string UsbMonitorImpl::FirstVolume(MacDeviceSignal& signal) {
  const auto volumes = signal.PodVolumes();
  return volumes.empty() ? std::string() : volumes.front();
}

// model is written only on success, so the caller's value survives a failed lookup.
bool UsbMonitorImpl::LookUp(MacDeviceSignal& signal, const std::string& path, std::string& model) {
  std::string sn;
  int pid = 0, vid = 0;
  if (!signal.GetDeviceUsbInfo(path, sn, pid, vid)) {
    m_logger->Info("GetDeviceUsbInfo failed");
    return false;
  }
  m_logger->Info("GetDeviceUsbInfo success, path:{}, sn:{}, pid:{}, vid:{}", path, sn, pid, vid);
  model = dpx_hid::VolumeWatchModel(static_cast<uint16_t>(pid));
  return true;
}

void UsbMonitorImpl::GetFirstDevice(std::string& model) {
  // Stands when no pod is found, because LookUp then leaves it alone. Without a running monitor a
  // temporary MacDeviceSignal answers, which is never started.
  model = "DPX7";
  auto signal = m_deviceSignal ? m_deviceSignal : std::make_shared<MacDeviceSignal>();
  const std::string path = FirstVolume(*signal);
  m_logger->Info("GetFirstDevice, devicePath:{}", path);
  LookUp(*signal, path, model);
  m_logger->Info("GetFirstDevice, name:{}", model);
}

void UsbMonitorImpl::CheckUsbState() {
  if (!m_deviceSignal) return;
  const std::string path = FirstVolume(*m_deviceSignal);
  m_logger->Info("CheckUsbState, devicePath:{}", path);
  // A pod attached without a known volume is announced with an empty path.
  std::string model;
  // Sent directly, without consulting m_announced, so receivers may hear of a volume they already
  // know.
  if (LookUp(*m_deviceSignal, path, model)) connect(path, model);
}

}  // namespace marl::quenlo
