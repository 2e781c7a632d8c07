/*
 * Gives the Linux modules their shared answers for operations that have no device behind them. The
 * built-in effect calls return plain constants, while the platform operations pass their name and
 * fixed answer through NotAvailable, which logs the first use and hands the answer back. The names
 * already logged are kept per object under a mutex, so a new module logs each of them again.
 */
#pragma once
// The AdmApi operations both Linux modules answer alike: the built-in
// effects (none) and the platform operations that Linux has no counterpart
// for, which answer fixed values and say so once per operation.

#include <mutex>
#include <set>
#include <string>

#include "admwrap/adm_api.h"

namespace admwrap::detail {

class PlatformOperations : public AdmApi {
 public:
  bool BuiltInAecIsAvailable() override { return false; }
  bool BuiltInAgcIsAvailable() override { return false; }
  bool BuiltInAnsIsAvailable() override { return false; }
  int32_t EnableBuiltInAec(bool) override { return kFailed; }
  int32_t EnableBuiltInAgc(bool) override { return kFailed; }
  int32_t EnableBuiltInAns(bool) override { return kFailed; }

  bool SystemCallStatusPermission() override { return NotAvailable("SystemCallStatusPermission", false); }
  bool BluetoothPermission() override { return NotAvailable("BluetoothPermission", false); }
  int32_t SetSystemStreamVolume(int16_t, int16_t) override { return NotAvailable("SetSystemStreamVolume", kFailed); }
  int32_t GetSystemStreamVolume(int16_t) override { return NotAvailable("GetSystemStreamVolume", 0); }
  int32_t GetSystemStreamMaxVolume(int16_t) override { return NotAvailable("GetSystemStreamMaxVolume", 0); }
  int32_t GetSystemStreamMinVolume(int16_t) override { return NotAvailable("GetSystemStreamMinVolume", 0); }
  int32_t SetAudioMode(int32_t) override { return NotAvailable("SetAudioMode", kFailed); }
  int32_t GetAudioMode() override { return NotAvailable("GetAudioMode", 0); }
  // The 0 only gives the template a type; void operations discard it.
  void StartRingingVibration() override { NotAvailable("StartRingingVibration", 0); }
  void StopRingingVibration() override { NotAvailable("StopRingingVibration", 0); }
  void RestartBluetoothManager() override { NotAvailable("RestartBluetoothManager", 0); }
  void RestartSystemCallManager() override { NotAvailable("RestartSystemCallManager", 0); }
  bool RequestAudioFocus() override { return NotAvailable("RequestAudioFocus", false); }
  bool AbandonAudioFocus() override { return NotAvailable("AbandonAudioFocus", false); }
  SystemRingMode GetRingMode() override { return NotAvailable("GetRingMode", kRingModeNormal); }
  void SetAudioStreamType(int32_t) override { NotAvailable("SetAudioStreamType", 0); }
  int32_t GetSystemCallStatus() override { return NotAvailable("GetSystemCallStatus", 3); }

 private:
  // T follows the answer passed in, so one body serves bool, integer and SystemRingMode
  // operations. The operation name is the key for logging once, so two operations given the same
  // string would share a single log line.
  template <typename T>
  T NotAvailable(const char* operation, T answer) {
    bool first;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // insert().second is true only for the first caller with this name, even when several
      // threads race here.
      first = m_said.insert(operation).second;
    }
    // Logged after the mutex is released: the log callback is outside code, and if it called one
    // of these operations it would otherwise block on m_mutex.
    if (first) WriteNotAvailable(operation);
    return answer;
  }
  static void WriteNotAvailable(const char* operation);

  std::mutex m_mutex;
  std::set<std::string> m_said;
};

}  // namespace admwrap::detail
