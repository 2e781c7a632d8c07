// The system-audio object and its change signals over a private daemon.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <map>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "admwrap/stable_id.h"
#include "beamora/os/hid_devices.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/pulse_server.h"
#include "beamora/testing/wait.h"
#include "marl/audio_device/mac_device_signal.h"
#include "marl/audio_device/system_audio_impl.h"
#include "marl/base/threading/fiber.h"

namespace {

using beamora::testing::TestPulseServer;
using beamora::testing::WaitUntil;
using marl::base::threading::Fiber;
using namespace marl::business::talk::media::audio_device;
using namespace std::chrono_literals;

// Runs the system-audio object and its device signal against a private sound server, while the
// tests add, switch and remove sinks and sources on it. Emissions arrive on the callback executor
// and go as short texts into a Seen, which the test thread polls with a time limit. A new watcher
// needs time before it hears the server, so tests that count exact steps first toggle the default
// sink until one change comes through. The fixture's connections outlive a test's locals, so tests
// that use a Seen clear them before they return. The HID tests need no server: they hand in their
// own device records.
std::string Id(const std::string& name) { return std::to_string(admwrap::StableDeviceId(name)); }

// Written from the callback executor and read from the test thread, so each access to the lines
// takes the mutex. Lines are never removed: a count can only grow, which is what lets Wait test
// for "at least".
class Seen {
 public:
  void Add(std::string text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The time is read while the lock is held, so the order of the lines and the order of their
    // times agree.
    m_lines.push_back({std::move(text), std::chrono::steady_clock::now()});
  }
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    // The comparison yields 0 or 1, so the sum is the number of exact matches; "spk[]" does not
    // match "spk[x]".
    for (const auto& line : m_lines) n += line.text == text;
    return n;
  }
  bool Wait(const std::string& text, int count = 1, std::chrono::milliseconds limit = 5s) {
    // Count takes the lock anew at each poll. Wait must not hold m_mutex itself, because
    // std::mutex cannot be locked twice by one thread.
    return WaitUntil([&] { return Count(text) >= count; }, limit);
  }
  // When `text` first arrived.
  std::chrono::steady_clock::time_point At(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& line : m_lines) {
      if (line.text == text) return line.at;
    }
    // A text that never came gives the clock's epoch, which would make a difference of times
    // meaningless. Wait for the text before asking for its time.
    return {};
  }

 private:
  struct Line {
    std::string text;
    std::chrono::steady_clock::time_point at;
  };
  std::mutex m_mutex;
  std::vector<Line> m_lines;
};

class SystemAudioPulse : public beamora::testing::PulseTest {
 protected:
  // "list[text]", "spk[text]" and "mic[text]" per emission.
  void ConnectAll(MacDeviceSignal& signal, Seen& seen) {
    // All three signals share one executor. The lambdas keep a reference to `seen`, so it has to
    // live until m_connections is cleared.
    auto cb = Fiber::GetCallbackExecutor();
    m_connections.emplace_back(signal.onAudioDeviceChanged.Connect(
        [&seen](const std::string& text) { seen.Add("list[" + text + "]"); }, cb, "t"));
    m_connections.emplace_back(
        signal.audioSpkChange.Connect([&seen](const std::string& text) { seen.Add("spk[" + text + "]"); }, cb, "t"));
    m_connections.emplace_back(
        signal.audioMicChange.Connect([&seen](const std::string& text) { seen.Add("mic[" + text + "]"); }, cb, "t"));
  }
  // A watcher listens from its start on and is primed once a change of the
  // default output is seen through. The default goes from `from` to `to` and
  // back, each change given time to be told: a watcher that read the
  // defaults after a change sees no change in it.
  static bool ToggleDefaultSinkUntil(const std::string& from, const std::string& to,
                                     const std::function<bool()>& seen) {
    // Up to 40 changes with 500 ms each, so about 20 s before giving up. Success can come after
    // any change: the default is then `to` after an odd number of changes and `from` after an even
    // number, and callers must not count on either.
    for (int i = 0; i < 40; ++i) {
      // A refused change ends the loop at once; waiting could not bring an emission for a change
      // that was not made.
      if (!TestPulseServer().SetDefaultSink(i % 2 == 0 ? to : from)) return false;
      if (WaitUntil(seen, 500ms)) return true;
    }
    return false;
  }
  // Scoped connections: clearing the vector disconnects them. As a member of the fixture it is
  // destroyed after the test body's locals.
  std::vector<marl::base::threading::ScopedSignalConnection> m_connections;
};

TEST_F(SystemAudioPulse, DeviceSignalRaisesListAndDefaultChanges) {
  Load(TestPulseServer().LoadNullSink("sig-a"));
  Load(TestPulseServer().LoadNullSink("sig-b"));
  // A second source on top of sig-a's monitor, so that the default input has somewhere to move to
  // later.
  Load(TestPulseServer().LoadRemapSource("sig-mic", "sig-a.monitor"));
  ASSERT_TRUE(TestPulseServer().SetDefaultSink("sig-a"));
  // Starts the default input away from sig-mic; otherwise setting sig-mic below would change
  // nothing and no "mic[]" would come.
  ASSERT_TRUE(TestPulseServer().SetDefaultSource("sig-a.monitor"));
  Seen seen;
  auto signal = std::make_unique<MacDeviceSignal>(7);
  ConnectAll(*signal, seen);
  // Listening starts with the object: wait for its watcher to be primed by
  // seeing one change through.
  ASSERT_TRUE(ToggleDefaultSinkUntil("sig-a", "sig-b", [&] { return seen.Count("spk[]") > 0; }));
  // Counted from here: the priming may already have raised list changes.
  const int lists = seen.Count("list[]");
  const int hot = TestPulseServer().LoadNullSink("sig-hot");
  // Waits are relative to `lists`: if priming left 2 list changes, the plug must bring the count
  // to 3 and the unplug to 4.
  EXPECT_TRUE(seen.Wait("list[]", lists + 1));
  TestPulseServer().UnloadModule(hot);
  EXPECT_TRUE(seen.Wait("list[]", lists + 2));
  ASSERT_TRUE(TestPulseServer().SetDefaultSource("sig-mic"));
  EXPECT_TRUE(seen.Wait("mic[]"));
  // The signal object goes before its connections here, while the next test drops the connections
  // first. Both orders have to work.
  signal.reset();
  m_connections.clear();
}

// The listeners of the system audio object, called directly.
TEST_F(SystemAudioPulse, DeviceSignalListenersEmitPerMatchingAddress) {
  using beamora::os::AudioPropertyAddress;
  Seen seen;
  auto signal = std::make_unique<MacDeviceSignal>();
  ConnectAll(*signal, seen);
  // Connected to show that none of the listeners called below raises this signal.
  m_connections.emplace_back(signal->onReserved.Connect([&](const std::string&) { seen.Add("reserved"); },
                                                        Fiber::GetCallbackExecutor(), "t"));
  const AudioPropertyAddress out = MacDeviceSignal::kDefaultOutput, in = MacDeviceSignal::kDefaultInput,
                             devices = MacDeviceSignal::kDevices;
  // Both share the default output's selector and differ in scope or in element. They show that the
  // selector alone is not enough for a match.
  const AudioPropertyAddress otherScope{out.selector, beamora::os::FourCharCode("inpt"), 0};
  const AudioPropertyAddress otherElement{out.selector, out.scope, 1};
  // The listeners get their object back as an untyped client pointer, in the manner of a C
  // callback.
  void* self = signal.get();
  using Listener = beamora::os::AudioPropertyListener;
  // The three last numbers are the emissions one call adds. The default listeners emit once per
  // matching address, so {out, out} gives 2, while the list listener emits once per call whatever
  // the addresses are, even for none. An object other than 1 or a null client gives nothing.
  const struct {
    Listener listener;
    uint32_t object;
    std::vector<AudioPropertyAddress> addresses;
    void* client;
    int spk, mic, list;
  } rows[] = {
      {&MacDeviceSignal::OnDefaultOutputChanged, 1, {out}, self, 1, 0, 0},
      {&MacDeviceSignal::OnDefaultOutputChanged, 1, {out, out}, self, 2, 0, 0},
      {&MacDeviceSignal::OnDefaultOutputChanged, 1, {in, otherScope, otherElement, out}, self, 1, 0, 0},
      {&MacDeviceSignal::OnDefaultOutputChanged, 2, {out}, self, 0, 0, 0},
      {&MacDeviceSignal::OnDefaultOutputChanged, 1, {out}, nullptr, 0, 0, 0},
      {&MacDeviceSignal::OnDefaultOutputChanged, 1, {}, self, 0, 0, 0},
      {&MacDeviceSignal::OnDefaultInputChanged, 1, {in, in}, self, 0, 2, 0},
      {&MacDeviceSignal::OnDefaultInputChanged, 1, {out}, self, 0, 0, 0},
      {&MacDeviceSignal::OnDefaultInputChanged, 7, {in}, self, 0, 0, 0},
      {&MacDeviceSignal::OnDeviceListChanged, 1, {out, in, devices}, self, 0, 0, 1},
      {&MacDeviceSignal::OnDeviceListChanged, 1, {}, self, 0, 0, 1},
      {&MacDeviceSignal::OnDeviceListChanged, 2, {devices}, self, 0, 0, 0},
      {&MacDeviceSignal::OnDeviceListChanged, 1, {devices}, nullptr, 0, 0, 0},
  };
  // Running totals over the rows, since Seen cannot be reset. After the first three rows spk is 1
  // + 2 + 1 = 4, and it stays 4 to the end; mic and list both end at 2.
  int spk = 0, mic = 0, list = 0, n = 0;
  for (const auto& row : rows) {
    // Each row ends with a marker through the same executor, so counts are per row.
    EXPECT_EQ(row.listener(row.object, static_cast<uint32_t>(row.addresses.size()), row.addresses.data(), row.client), 0);
    spk += row.spk;
    mic += row.mic;
    list += row.list;
    // A row that expects nothing passes this wait at once, because the totals did not move. An
    // emission too many is caught by the check after the loop. On failure `n` tells which row it
    // was.
    ASSERT_TRUE(WaitUntil([&] {
      return seen.Count("spk[]") >= spk && seen.Count("mic[]") >= mic && seen.Count("list[]") >= list;
    })) << n;
    ++n;
  }
  // Nothing beyond the rows' emissions (the private server stays quiet).
  EXPECT_TRUE(beamora::testing::StaysFalse(
      [&] { return seen.Count("spk[]") > spk || seen.Count("mic[]") > mic || seen.Count("list[]") > list; },
      100ms));
  EXPECT_EQ(seen.Count("reserved"), 0);
  m_connections.clear();
  signal.reset();
}

TEST(SystemAudioNoServer, DeviceSignalSaysOnceThatListenersAreNotAvailable) {
  beamora::testing::LogCapture log;
  // getenv answers null for an unset variable, and a std::string must not be built from null. The
  // `?:` form, a GCC and Clang extension, puts an empty string in its place.
  const std::string saved = std::getenv("PULSE_SERVER") ?: "";
  ::setenv("PULSE_SERVER", "unix:/nonexistent/beamora/native", 1);
  {
    // Built after the variable is changed, because listening starts with the object and the
    // server's address has to be in place by then.
    auto signal = std::make_unique<MacDeviceSignal>();
    std::atomic<int> emitted{0};
    auto connection = signal->onAudioDeviceChanged.Connect([&](const std::string&) { ++emitted; },
                                                           Fiber::GetCallbackExecutor(), "t");
    EXPECT_TRUE(log.WaitFor("system audio listeners not available"));
    EXPECT_TRUE(beamora::testing::StaysFalse([&] { return emitted > 0; }, 200ms));
    // Counted after the 200 ms of silence, so a second message from a repeated attempt within that
    // time would show.
    EXPECT_EQ(log.Count("system audio listeners not available"), 1);
  }
  ::setenv("PULSE_SERVER", saved.c_str(), 1);
}

// Passes when nothing crashes or hangs: objects are destroyed at arbitrary points while another
// thread keeps the server sending changes.
TEST_F(SystemAudioPulse, DeviceSignalsGoWhileEventsFlow) {
  Load(TestPulseServer().LoadNullSink("flow-a"));
  Load(TestPulseServer().LoadNullSink("flow-b"));
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    // Even steps choose flow-b and odd ones flow-a, so consecutive calls name different sinks. The
    // limit of 400 ends the thread even if `stop` is never seen.
    for (int i = 0; !stop && i < 400; ++i) TestPulseServer().SetDefaultSink(i % 2 ? "flow-a" : "flow-b");
  });
  // Declared outside the loop, so it outlives each round's signal and connection, whose callback
  // writes to it.
  std::atomic<int> emitted{0};
  for (int round = 0; round < 20; ++round) {
    auto signal = std::make_unique<MacDeviceSignal>();
    auto connection = signal->audioSpkChange.Connect([&](const std::string&) { ++emitted; },
                                                     Fiber::GetCallbackExecutor(), "t");
    // The first round proves that changes really reach an object. The other 19 destroy theirs
    // right after connecting, possibly while it is still starting to listen.
    if (round == 0) {
      // EXPECT rather than ASSERT: returning here would destroy a std::thread that is still
      // joinable, which terminates the program.
      EXPECT_TRUE(WaitUntil([&] { return emitted > 0; }));
    }
    // The signal goes while its connection still exists; the connection follows at the end of the
    // round.
    signal.reset();
  }
  stop = true;
  flipper.join();
}

TEST_F(SystemAudioPulse, ChangesReachTheModuleSmoothedAndVolumesFollowTheUsedDevices) {
  Load(TestPulseServer().LoadNullSink("used-spk"));
  Load(TestPulseServer().LoadNullSink("other-spk"));
  Load(TestPulseServer().LoadRemapSource("used-mic", "used-spk.monitor"));
  ASSERT_TRUE(TestPulseServer().SetDefaultSink("other-spk"));
  auto system = std::make_shared<SystemAudioImpl>();
  Seen seen;
  auto cb = Fiber::GetCallbackExecutor();
  m_connections.emplace_back(system->onAudioDeviceChanged.Connect(
      [&](DeviceEventDetail detail, const std::string&) { seen.Add("changed(" + std::to_string(detail) + ")"); }, cb,
      "t"));
  m_connections.emplace_back(
      system->onSystemUsedSpkChanged.Connect([&](const std::string&) { seen.Add("defaultSpk"); }, cb, "t"));
  m_connections.emplace_back(system->onSpkVolumeChanged.Connect(
      [&](double db, double min, double max, bool mute) {
        char text[96];
        std::snprintf(text, sizeof(text), "spkVolume(%.2f,%.0f,%.0f,%s)", db, min, max, mute ? "true" : "false");
        seen.Add(text);
      },
      cb, "t"));
  system->OnStart();
  EXPECT_EQ(system->GetSystemUsedSpkId(), Id("other-spk"));
  EXPECT_EQ(system->GetMicSampleRate(Id("used-mic")), 48000);
  // An id that is not a number, and one of twenty digits that does not fit into 64 bits, both
  // answer 0 instead of throwing.
  EXPECT_EQ(system->GetMicSampleRate("abc"), 0);
  EXPECT_EQ(system->GetMicSampleRate("99999999999999999999"), 0);

  // A hot-plugged device reaches the module smoothed, on both paths.
  ASSERT_TRUE(ToggleDefaultSinkUntil("other-spk", "used-spk", [&] { return seen.Count("defaultSpk") > 0; }));
  // Lets the smoothed notice of the priming toggles come through first, so that the time measured
  // next belongs to the hot-plug.
  ASSERT_TRUE(seen.Wait("changed(5)", 1, 5s));
  // Taken before the sink is loaded, so the measured delay includes the load and the server's own
  // event.
  const auto plugged = std::chrono::steady_clock::now();
  const int hot = TestPulseServer().LoadNullSink("hot-headset");
  // Two, because a list change is told once on the speaker path and once on the microphone path.
  // The delay is then taken from the first of them.
  ASSERT_TRUE(seen.Wait("changed(8)", 2, 10s));
  const auto delay = seen.At("changed(8)") - plugged;
  std::printf("measured hot-plug to change: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()));
  // The sound server's event comes on real time; the smoothing rule itself is
  // timed on the fake clock (Smoothing). Above, only a lost change fails.
  EXPECT_GE(delay, 500ms);
  EXPECT_LE(delay, 10s);
  TestPulseServer().UnloadModule(hot);

  // From here on, volume reports should follow used-spk, whichever sink is the default at this
  // point.
  system->SetCurrentUsedSpk(Id("used-spk"));
  // A change on a sink that is not in use. It is made first, so a listener on the wrong sink would
  // have something different to report.
  ASSERT_TRUE(TestPulseServer().SetSinkVolume("other-spk", "20%"));
  ASSERT_TRUE(TestPulseServer().SetSinkVolume("used-spk", "50%"));
  // PulseAudio's volume scale is cubic: 50% is 20 * log10(0.5^3) = -18.06 dB. The text must match
  // to two decimals.
  EXPECT_TRUE(seen.Wait("spkVolume(-18.06,-96,0,false)"));
  ASSERT_TRUE(TestPulseServer().SetSinkMute("used-spk", true));
  EXPECT_TRUE(seen.Wait("spkVolume(-18.06,-96,0,true)"));
  // The volume change was reported once and muting did not repeat the unmuted form. The wait for a
  // second one below relies on this count.
  EXPECT_EQ(seen.Count("spkVolume(-18.06,-96,0,false)"), 1);
  // An id the system does not know leaves the listener where it is.
  system->SetCurrentUsedSpk("not-a-device");
  ASSERT_TRUE(TestPulseServer().SetSinkMute("used-spk", false));
  EXPECT_TRUE(seen.Wait("spkVolume(-18.06,-96,0,false)", 2));
  system->OnStop();
  m_connections.clear();
}

TEST_F(SystemAudioPulse, RefreshFillsIdentityTransportRelatedDeviceAndSerial) {
  // Sink and source carry the same bus path, which is what lets each be found as the other's
  // related device.
  const std::string usb = "device.bus=usb device.bus_path=usb-fake-1";
  Load(TestPulseServer().LoadNullSink("headset", "device.description=Headset " + usb));
  Load(TestPulseServer().LoadRemapSource(
      "headset-mic", "headset.monitor",
      "device.description=HeadsetMic " + usb +
          " sysfs.path=/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3/1-2.3:1.0/sound/card1"));
  Load(TestPulseServer().LoadNullSink("builtin", "device.description=Speakers device.bus=pci device.form_factor=internal"));
  // On the pci bus like the speakers but without the internal form factor, so its type stays
  // Unknown.
  Load(TestPulseServer().LoadNullSink("hdmi-out", "device.description=Monitor device.bus=pci"));
  // Loaded without any properties; such a sink is expected to come out as Virtual.
  Load(TestPulseServer().LoadNullSink("plain"));
  // Two interfaces at one location: the first one's serial.
  auto system = std::make_shared<SystemAudioImpl>([] {
    return EnumerateHidDevices(0, 0, [] {
      beamora::os::HidDeviceRecord first, second, nowhere;
      // A USB location holds the bus in its top byte and then one hex digit per port. The
      // microphone's path 1-2.3 is bus 1, ports 2 and 3, which gives 0x01230000.
      first.locationId = second.locationId = 0x01230000;
      first.serial = L"SN123";
      second.serial = L"SN999";
      nowhere.serial = L"SN000";
      // The record without a location comes first, so a lookup that ignored the location would
      // answer SN000 instead of SN123.
      return std::vector<beamora::os::HidDeviceRecord>{nowhere, first, second};
    });
  });
  // Id and name are given and the refresh fills in the rest. No loaded device has the id 424242:
  // that entry must come back untouched, with "keep" still in its serial number.
  std::vector<LocalDeviceInfo> mics = {{"", Id("headset-mic"), "HeadsetMic", "", "", 0},
                                       {"", "424242", "Gone", "keep", "", 0}};
  std::vector<LocalDeviceInfo> spks = {{"", Id("headset"), "Headset", "", "", 0},
                                       {"", Id("builtin"), "Speakers", "", "", 0},
                                       {"", Id("hdmi-out"), "Monitor", "", "", 0},
                                       {"", Id("plain"), "plain", "", "", 0}};
  system->RefreshAudioDeviceSystemProfile(mics, spks);
  EXPECT_EQ(mics[0].uid, "headset-mic");
  EXPECT_EQ(mics[0].type, static_cast<int>(AudioDeviceType::Usb));
  EXPECT_EQ(mics[0].relatedDeviceUID, "headset");
  EXPECT_EQ(mics[0].serialNumber, "SN123");
  EXPECT_EQ(mics[1].uid, "");
  EXPECT_EQ(mics[1].serialNumber, "keep");
  // The relation is found from both ends: the microphone names the sink above, and the sink names
  // the microphone here.
  EXPECT_EQ(spks[0].relatedDeviceUID, "headset-mic");
  EXPECT_EQ(spks[0].type, static_cast<int>(AudioDeviceType::Usb));
  EXPECT_EQ(spks[1].type, static_cast<int>(AudioDeviceType::BuiltIn));
  EXPECT_EQ(spks[1].relatedDeviceUID, "");
  EXPECT_EQ(spks[2].type, static_cast<int>(AudioDeviceType::Unknown));
  EXPECT_EQ(spks[3].type, static_cast<int>(AudioDeviceType::Virtual));
  EXPECT_EQ(spks[3].serialNumber, "");
}

TEST(SystemAudioHid, SerialsByProductNameFirstWinsAndNamelessSkipped) {
  auto system = std::make_shared<SystemAudioImpl>([] {
    return EnumerateHidDevices(0, 0, [] {
      beamora::os::HidDeviceRecord a, b, nameless;
      // Two records under one product name; the earlier one in the list must win, so SN-B is
      // dropped.
      a.product = b.product = L"Speakerphone";
      a.serial = L"SN-A";
      b.serial = L"SN-B";
      nameless.serial = L"SN-N";
      return std::vector<beamora::os::HidDeviceRecord>{a, nameless, b};
    });
  });
  // One entry is left of three records. The wide product names and serials come out as narrow
  // strings.
  EXPECT_EQ(system->GetAllUsbSerialNumber(), (std::map<std::string, std::string>{{"Speakerphone", "SN-A"}}));
}

}  // namespace
