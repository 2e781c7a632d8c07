#pragma once
// Controls of the stand-in USB device SDK (libcorvaneusbsdk.so of
// testing/fake_usbsdk). Tests reach them through a Library of the same name,
// which answers the library the code under test loaded.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "marl/base/filesystem/library.h"

#include "beamora/testing/fake_usbsdk_types.h"

namespace beamora::testing {

// The fake's controls, resolved by name in the loaded fake.
class FakeUsbSdk {
 public:
  struct TraceEntry {
    std::string call;  // "Name(arg, ...)"
    uint64_t thread;   // pthread_self of the calling thread
  };

  FakeUsbSdk() : m_library("corvaneusbsdk") { m_library.Load(); }
  bool Loaded() const { return m_library.IsLoaded(); }

  // Forgets devices, results, trace and counters and frees the records not
  // given back; unregisters nothing.
  void Reset() { Call<void()>("FakeUsbSdk_Reset"); }
  void AddDevice(const FakeUsbSdkDevice& device) { Call<void(const FakeUsbSdkDevice*)>("FakeUsbSdk_AddDevice", &device); }
  void RemoveDevice(uint16_t id) { Call<void(uint16_t)>("FakeUsbSdk_RemoveDevice", id); }
  // The code (or 0/1 for bool entry points) `entry` answers from now on.
  void SetResult(const std::string& entry, int32_t code) {
    Call<void(const char*, int32_t)>("FakeUsbSdk_SetResult", entry.c_str(), code);
  }
  // The count Corvane_GetAttachedCorvaneDevices writes back (until Reset:
  // the number of records it filled).
  void SetReportedCount(int count) { Call<void(int)>("FakeUsbSdk_SetReportedCount", count); }
  // Fires now on the calling thread.
  void FireNow(const FakeUsbSdkFire& fire) { Call<void(const FakeUsbSdkFire*)>("FakeUsbSdk_FireNow", &fire); }
  // Fires from the fake's own callback thread.
  void FireFromThread(const FakeUsbSdkFire& fire) {
    Call<void(const FakeUsbSdkFire*)>("FakeUsbSdk_FireFromThread", &fire);
  }
  // Fires synchronously inside the next call of `entry`, before it returns.
  void FireInside(const std::string& entry, const FakeUsbSdkFire& fire) {
    Call<void(const char*, const FakeUsbSdkFire*)>("FakeUsbSdk_FireInside", entry.c_str(), &fire);
  }
  std::vector<TraceEntry> Trace() {
    std::vector<TraceEntry> out;
    const int n = Call<int()>("FakeUsbSdk_TraceCount");
    for (int i = 0; i < n; ++i) {
      char text[512] = {};
      uint64_t thread = 0;
      Call<void(int, char*, int, uint64_t*)>("FakeUsbSdk_TraceEntry", i, text, static_cast<int>(sizeof text), &thread);
      out.push_back({text, thread});
    }
    return out;
  }
  std::vector<std::string> Calls() {
    std::vector<std::string> out;
    for (auto& entry : Trace()) out.push_back(entry.call);
    return out;
  }
  // The most entry points that ran at once.
  int MaxInFlight() { return Call<int()>("FakeUsbSdk_MaxInFlight"); }
  // Device records handed out (list and callback), given back, given back twice or unknown.
  int RecordsOut() { return Call<int()>("FakeUsbSdk_RecordsOut"); }
  int RecordsBack() { return Call<int()>("FakeUsbSdk_RecordsBack"); }
  int RecordsBadBack() { return Call<int()>("FakeUsbSdk_RecordsBadBack"); }
  // True when this build has Corvane_SetOffHook.
  bool HasOffHook() const { return m_library.GetFunction("Corvane_SetOffHook") != nullptr; }

 private:
  template <typename F, typename... A>
  typename std::function<F>::result_type Call(const char* name, A... args) {
    auto* f = reinterpret_cast<F*>(m_library.GetFunction(name));
    if (!f) throw std::runtime_error(std::string("fake usbsdk control missing: ") + name);
    return f(args...);
  }
  marl::base::filesystem::Library m_library;
};

}  // namespace beamora::testing
