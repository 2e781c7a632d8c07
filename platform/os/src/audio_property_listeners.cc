#include "beamora/os/audio_property_listeners.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "beamora/os/audio_devices.h"

namespace beamora::os {

namespace {

struct Registration {
  AudioPropertyAddress address;
  AudioPropertyListener listener;
  void* clientData;
  bool operator==(const Registration& other) const {
    return address == other.address && listener == other.listener && clientData == other.clientData;
  }
};

struct Layer {
  // Held while listeners run and while the registrations or the watcher
  // change, so a removal waits for a call in flight.
  std::recursive_mutex dispatch;
  std::vector<Registration> registrations;
  std::unique_ptr<AudioDeviceWatcher> watcher;
  std::mutex noticeMutex;
  std::function<void(const std::string&)> notice;
};

// Made once and never destroyed: watcher threads may still call in at exit.
Layer& TheLayer() {
  static Layer* layer = new Layer;
  return *layer;
}

thread_local int t_dispatchDepth = 0;

void Dispatch(uint32_t selector) {
  Layer& layer = TheLayer();
  std::lock_guard<std::recursive_mutex> lock(layer.dispatch);
  const AudioPropertyAddress address{selector, kAudioScopeGlobal, kAudioElementMain};
  const std::vector<Registration> registered = layer.registrations;
  ++t_dispatchDepth;
  for (const Registration& r : registered) {
    if (!(r.address == address)) continue;
    // A listener called before may have removed this one.
    if (std::find(layer.registrations.begin(), layer.registrations.end(), r) == layer.registrations.end()) continue;
    r.listener(kAudioSystemObject, 1, &address, r.clientData);
  }
  --t_dispatchDepth;
}

std::unique_ptr<AudioDeviceWatcher> StartWatcher() {
  AudioDeviceWatcher::Callbacks callbacks;
  callbacks.listChanged = [](AudioDirection, const std::string&, bool) { Dispatch(kAudioPropertyDevices); };
  callbacks.reconnected = [] { Dispatch(kAudioPropertyDevices); };
  callbacks.defaultChanged = [](AudioDirection direction, const std::string&) {
    Dispatch(direction == AudioDirection::kOutput ? kAudioPropertyDefaultOutputDevice
                                                  : kAudioPropertyDefaultInputDevice);
  };
  callbacks.unavailable = [] {
    Layer& layer = TheLayer();
    std::lock_guard<std::mutex> lock(layer.noticeMutex);
    if (layer.notice) layer.notice("system audio listeners not available");
  };
  return std::make_unique<AudioDeviceWatcher>(std::move(callbacks));
}

}  // namespace

int32_t AddAudioPropertyListener(uint32_t objectId, const AudioPropertyAddress& address,
                                 AudioPropertyListener listener, void* clientData) {
  if (objectId != kAudioSystemObject || !listener) return -1;
  Layer& layer = TheLayer();
  {
    std::lock_guard<std::recursive_mutex> lock(layer.dispatch);
    const Registration registration{address, listener, clientData};
    if (std::find(layer.registrations.begin(), layer.registrations.end(), registration) == layer.registrations.end()) {
      layer.registrations.push_back(registration);
    }
    if (layer.watcher) return 0;
  }
  // Started outside the dispatch lock: the watcher's thread dispatches with
  // the sound server's lock held, and the watcher's start takes that lock. A
  // watcher another registration started meanwhile is kept; this one goes
  // after the lock is released.
  std::unique_ptr<AudioDeviceWatcher> started = StartWatcher();
  std::lock_guard<std::recursive_mutex> lock(layer.dispatch);
  if (!layer.watcher) layer.watcher = std::move(started);
  return 0;
}

int32_t RemoveAudioPropertyListener(uint32_t objectId, const AudioPropertyAddress& address,
                                    AudioPropertyListener listener, void* clientData) {
  if (objectId != kAudioSystemObject) return -1;
  Layer& layer = TheLayer();
  std::unique_ptr<AudioDeviceWatcher> retired;
  int32_t result = -1;
  {
    std::lock_guard<std::recursive_mutex> lock(layer.dispatch);
    auto it = std::find(layer.registrations.begin(), layer.registrations.end(),
                        Registration{address, listener, clientData});
    if (it != layer.registrations.end()) {
      layer.registrations.erase(it);
      result = 0;
    }
    // The watcher's own thread cannot stop it; the next registration reuses it.
    if (layer.registrations.empty() && t_dispatchDepth == 0) retired = std::move(layer.watcher);
  }
  retired.reset();  // joins the watcher's threads, outside the dispatch lock
  return result;
}

void SetAudioListenerNotice(std::function<void(const std::string&)> notice) {
  Layer& layer = TheLayer();
  std::lock_guard<std::mutex> lock(layer.noticeMutex);
  layer.notice = std::move(notice);
}

}  // namespace beamora::os
