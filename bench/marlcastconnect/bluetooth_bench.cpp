// The exported GetBluetoothSupportStatus() (client API, logic executor,
// module strand, BlueZ GetManagedObjects over a fresh system-bus connection)
// against one bare sd-bus GetManagedObjects on a connection opened for it,
// both on a python-dbusmock BlueZ with one adapter. Counters: p50 and p99 of
// each and their ratios (goal: both <= 3).
#include <benchmark/benchmark.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/dbus_mock.h"
#include "marl/bluetooth/bluetooth_api.h"
#include "marl/bluetooth/bluetooth_impl.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times one library status call and one bare bus round trip back to back in each iteration, so
// both sample sets come from the same mock under the same conditions. The samples stay in two
// vectors until the loop ends, and only then does this function reduce each to a p50 and a p99. It
// sorts its own copy and picks by truncated index: with 200 samples, 0.99 gives 0.99 * 199 =
// 197.01, so index 197. An empty set gives 0.
double Percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1))];
}

// Opens and closes its own connection on each call, so connection setup is part of the anchor's
// time just as it is part of the library's.
void BareGetManagedObjects() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_call_method(bus, "org.bluez", "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", &error, &reply,
                     "");
  sd_bus_error_free(&error);
  // The reply stays null when the call fails, so only a real one is released.
  if (reply) sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
}

void BM_SupportStatusVsBareGetManagedObjects(benchmark::State& state) {
  beamora::testing::DbusMock mock;
  if (!mock.Start("bluez5", "org.bluez", "/") ||
      mock.Python("dbus.Interface(bus.get_object('org.bluez', '/'), 'org.bluez.Mock').AddAdapter('hci0', 'pc')")
          .empty()) {
    state.SkipWithError(("no BlueZ mock: " + mock.Error()).c_str());
    return;
  }
  auto module = std::make_shared<marl::business::bluetooth::BluetoothImpl>();
  marl::client_api::test::RegisteredModule<marl::bluetooth::Bluetooth> registered(module);
  marl::bluetooth::InitDetector();
  std::vector<double> library, anchor;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const auto status = marl::bluetooth::GetBluetoothSupportStatus();
    // One reading ends the library's span and starts the anchor's, so no time falls between the
    // two.
    const auto t1 = Clock::now();
    BareGetManagedObjects();
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(status.value);
    library.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    anchor.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  const double l50 = Percentile(library, 0.5), a50 = Percentile(anchor, 0.5);
  const double l99 = Percentile(library, 0.99), a99 = Percentile(anchor, 0.99);
  state.counters["library_p50_us"] = l50;
  state.counters["anchor_p50_us"] = a50;
  state.counters["library_p99_us"] = l99;
  state.counters["anchor_p99_us"] = a99;
  // An anchor median of 0 yields a ratio of 0 instead of a division by zero.
  state.counters["ratio_p50"] = a50 > 0 ? l50 / a50 : 0;
  state.counters["ratio_p99"] = a99 > 0 ? l99 / a99 : 0;
}
// The fixed 200 iterations set the sample count, which makes the reported p99 the third largest
// sample.
BENCHMARK(BM_SupportStatusVsBareGetManagedObjects)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
