#include "usblink/hotplug_if.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "beamora/os/device_backend.h"
#include "usblink/os_util.h"
#include "usblink/tracer.h"

namespace NS_USBLINK {

namespace {

constexpr uint16_t kMakerVid = 0x6993;
constexpr int64_t kInitialWindowUs = 300000;

}  // namespace

class HotplugIfPrivate {
 public:
  HotplugIf::Callback callback;
  bool extraInfo = false;
  void Deliver(bool attached, int vid, int pid, const std::string& path, const std::string& serial, int page, int usage,
               const std::string& identity);
};

namespace {

// The process's one listener: subscribers are added by Init and removed by
// Uninit; the last one out stops the source and joins its thread.
class Listener {
 public:
  static Listener& Instance() {
    static Listener* listener = new Listener();
    return *listener;
  }

  void Add(HotplugIfPrivate* subscriber) {
    std::lock_guard<std::recursive_mutex> delivery(m_deliveryMutex);
    m_subscribers.push_back(subscriber);
    if (m_source) return;
    USBLINK_LOG(LOG_INFO, "init event listen loop");
    m_startUs = Clock().NowUs();
    m_source = beamora::os::CurrentDeviceBackend()->NewHotplugSource();
    if (!m_source->Start([this](const beamora::os::HotplugEvent& event) { OnEvent(event); })) {
      USBLINK_LOG(LOG_WARNING, "hotplug source did not start");
      return;
    }
    // The source's thread stands for the listener's run loop.
    Tracer::Instance().Print(LOG_INFO, "[%s()]:run loop", "funcThread");
  }

  void SkipInitialAgain() { m_skipInitial = true; }

  void Remove(HotplugIfPrivate* subscriber) {
    std::unique_ptr<beamora::os::HotplugSource> stopping;
    {
      // Waits for a delivery in progress (on another thread).
      std::lock_guard<std::recursive_mutex> delivery(m_deliveryMutex);
      m_subscribers.erase(std::remove(m_subscribers.begin(), m_subscribers.end(), subscriber), m_subscribers.end());
      if (m_subscribers.empty()) stopping = std::move(m_source);
    }
    if (stopping) {
      stopping->Stop();
      Tracer::Instance().Print(LOG_INFO, "[%s()]:run loop quit", "funcThread");
    }
  }

 private:
  void OnEvent(const beamora::os::HotplugEvent& event) {
    if (event.vid != kMakerVid) return;
    if (event.usages.empty()) {
      if (event.attached) {
        USBLINK_LOG(LOG_WARNING, "ignore matching, not found uasgepage info, vid:0x%x, pid:0x%x", event.vid, event.pid);
      } else {
        USBLINK_LOG(LOG_WARNING, "ignore RemoveCallback not found uasgepage Info. vid:0x%x, pid:0x%x", event.vid, event.pid);
      }
      return;
    }
    const std::string serial = event.serial.substr(0, 255);
    if (serial.empty()) {
      USBLINK_LOG(LOG_WARNING, "ignore matching get dev sn fail. vid:0x%x, pid:0x%x", event.vid, event.pid);
      return;
    }
    std::string path;
    if (event.attached) {
      path = event.path.substr(0, 511);
      if (path.empty()) {
        USBLINK_LOG(LOG_WARNING, "ignore matching getdevpath fail. vid:0x%x, pid:0x%x", event.vid, event.pid);
        return;
      }
      if (m_skipInitial.load()) {
        const int64_t elapsed = Clock().NowUs() - m_startUs;
        if (elapsed < kInitialWindowUs) {
          USBLINK_LOG(LOG_WARNING, "Skipping initial device (appeared at %.2fms)", static_cast<double>(elapsed) / 1000.0);
          return;
        }
        m_skipInitial = false;
      }
    }
    std::lock_guard<std::recursive_mutex> delivery(m_deliveryMutex);
    for (const auto& [page, usage] : event.usages) {
      char identity[256];
      std::snprintf(identity, sizeof(identity), "VID_0x%XPID_0x%XSN_%sUSAGEPAGE_0x%XPAGE_0x%X", event.vid, event.pid,
                    serial.c_str(), page, usage);
      const auto subscribers = m_subscribers;
      for (auto* subscriber : subscribers) {
        subscriber->Deliver(event.attached, event.vid, event.pid, path, serial, page, usage, identity);
      }
    }
  }

  std::recursive_mutex m_deliveryMutex;
  std::vector<HotplugIfPrivate*> m_subscribers;
  std::unique_ptr<beamora::os::HotplugSource> m_source;
  int64_t m_startUs = 0;
  std::atomic<bool> m_skipInitial{true};
};

}  // namespace

void HotplugIfPrivate::Deliver(bool attached, int vid, int pid, const std::string& path, const std::string& serial,
                               int page, int usage, const std::string& identity) {
  if (vid != kMakerVid || !callback) return;
  const auto event = attached ? HotplugIf::HOTPLUG_EVENT_ATTACH : HotplugIf::HOTPLUG_EVENT_DETACH;
  HotplugIf::ExtraInfo info;
  if (extraInfo) {
    info.usagePage = page;
    info.usage = usage;
    std::memcpy(info.serial, serial.data(), std::min<size_t>(serial.size(), 63));
    std::memcpy(info.identity, identity.data(), std::min<size_t>(identity.size(), 255));
  }
  Tracer::Instance().Print(LOG_INFO, "[%s()]:device event:%d vid:0x%x0 pid:0x%x sn:%s, identity:%s", "operator()", event,
                           vid, pid, info.serial, info.identity);
  callback(event, vid, pid, path.c_str(), info);
}

HotplugIf::HotplugIf() : m_private(new HotplugIfPrivate) {}

HotplugIf::~HotplugIf() {
  Uninit();
  delete m_private;
}

bool HotplugIf::Init(HotplugDeviceType type, Callback callback, bool extraInfo) {
  if (!callback) return false;
  Uninit();
  m_private->callback = std::move(callback);
  m_private->extraInfo = extraInfo;
  Tracer::Instance().Print(LOG_INFO, "[%s()]:init hotplug, reg type:%d, callback:%p, extra info:%d", "Init",
                           static_cast<int>(type), static_cast<void*>(&m_private->callback), extraInfo ? 1 : 0);
  Listener::Instance().Add(m_private);
  return true;
}

void HotplugIf::SkipInitialDevicesForTesting() { Listener::Instance().SkipInitialAgain(); }

bool HotplugIf::Uninit() {
  if (!m_private->callback) return true;
  Tracer::Instance().Print(LOG_INFO, "[%s()]:uninit hotplug", "Uninit");
  Listener::Instance().Remove(m_private);
  m_private->callback = nullptr;
  return true;
}

}  // namespace NS_USBLINK
