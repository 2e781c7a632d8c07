/*
 * Keeps a claimed flag behind Init and Uninit: Init logs its open and create steps and then sets
 * the flag, Uninit clears it and logs the removal. Both answer true on every path.
 */
#include "marl/audio_device/hid_device_manager.h"

namespace marl::business::talk::media::audio_device {

HidDeviceManager::HidDeviceManager() : logger(base::log::LogManager::GetCommonLogger("marl.audio.usbsdk")) {}

HidDeviceManager::~HidDeviceManager() { logger->Info("ShareMemory delete"); }

bool HidDeviceManager::Init() {
  logger->Info("Hid share memory init");
  // A repeated Init ends here, so the open and create steps run once per claim; after an Uninit
  // they run again.
  if (initialised) return true;
  Open(name);
  logger->Info("HidDeviceManager: other app is not using hid");
  Create(name, 10);
  initialised = true;
  return true;
}

bool HidDeviceManager::Uninit() {
  logger->Info("Hid share memory uninit");
  // Cleared without a test, so Uninit may come before Init or twice in a row.
  initialised = false;
  Remove();
  return true;
}

int HidDeviceManager::Open(const std::string& memoryName) {
  logger->Info("ShareMemory open, name = [{}]", memoryName);
  return 0;
}

bool HidDeviceManager::Create(const std::string& memoryName, int size) {
  logger->Info("ShareMemory create, name = [{}] size= [{}]", memoryName, size);
  return true;
}

bool HidDeviceManager::Remove() {
  logger->Info("ShareMemory remove");
  return true;
}

}  // namespace marl::business::talk::media::audio_device
