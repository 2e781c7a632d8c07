// The sound server's devices and the watcher, against a private daemon.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "beamora/os/audio_devices.h"
#include "beamora/testing/pulse_server.h"
#include "beamora/testing/wait.h"

namespace {

using beamora::os::AudioDevice;
using beamora::os::AudioDirection;
using beamora::testing::TestPulseServer;
using beamora::testing::WaitUntil;
using namespace std::chrono_literals;

// The pointer exists for its initializer, which registers the environment before main runs the
// tests. GoogleTest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] auto* const kPulse = ::testing::AddGlobalTestEnvironment(new beamora::testing::PulseEnvironment);

using OsAudio = beamora::testing::PulseTest;

// The result points into the vector passed in and is valid while that vector lives. For a
// temporary list it may therefore be used within the same expression, or compared with nullptr.
const AudioDevice* Find(const std::vector<AudioDevice>& devices, const std::string& name) {
  auto it = std::find_if(devices.begin(), devices.end(), [&](const AudioDevice& d) { return d.name == name; });
  return it == devices.end() ? nullptr : &*it;
}

TEST_F(OsAudio, ListsSinksAndSourcesWithTheirPropertiesAndStableIds) {
  Load(TestPulseServer().LoadNullSink("headset", "device.description=Headset device.bus=usb device.bus_path=usb-fake-1"));
  Load(TestPulseServer().LoadRemapSource("headset-mic", "headset.monitor",
                                         "device.description=HeadsetMic device.bus=usb device.bus_path=usb-fake-1"));
  Load(TestPulseServer().LoadNullSink("CorvaneAudioDevice"));
  const auto list = beamora::os::ListAudioDevices();
  ASSERT_TRUE(list.available) << list.error;
  const AudioDevice* sink = Find(list.devices, "headset");
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(sink->direction, AudioDirection::kOutput);
  EXPECT_EQ(sink->description, "Headset");
  EXPECT_EQ(sink->rate, 48000u);
  EXPECT_EQ(sink->channels, 2);
  EXPECT_EQ(sink->properties.at("device.bus"), "usb");
  // The id is derived from the device name, so the expected value can be computed here without
  // asking the server.
  EXPECT_EQ(sink->id, std::to_string(beamora::os::StableAudioDeviceId("headset")));
  const AudioDevice* mic = Find(list.devices, "headset-mic");
  ASSERT_NE(mic, nullptr);
  EXPECT_EQ(mic->direction, AudioDirection::kInput);
  EXPECT_EQ(mic->properties.at("device.bus_path"), "usb-fake-1");
  // The monitor of an ordinary sink is left out of the list although the server has it as a
  // source; the monitor looked up next is listed, and carries the monitor flag.
  EXPECT_EQ(Find(list.devices, "headset.monitor"), nullptr);
  const AudioDevice* share = Find(list.devices, "CorvaneAudioDevice.monitor");
  ASSERT_NE(share, nullptr);
  EXPECT_TRUE(share->monitor);
  EXPECT_EQ(share->description, "CorvaneAudioDevice");
}

TEST_F(OsAudio, DefaultsAndVolume) {
  Load(TestPulseServer().LoadNullSink("front", "device.description=Front"));
  ASSERT_TRUE(TestPulseServer().SetDefaultSink("front"));
  beamora::os::DefaultAudioDeviceNames names;
  ASSERT_TRUE(beamora::os::DefaultAudioDevices(&names));
  EXPECT_EQ(names.sink, "front");
  EXPECT_EQ(beamora::os::DefaultOutputDeviceName(), "Front");
  ASSERT_TRUE(TestPulseServer().SetSinkVolume("front", "50%"));
  beamora::os::AudioVolume volume;
  ASSERT_TRUE(beamora::os::ReadAudioVolume(AudioDirection::kOutput, "front", &volume));
  // PulseAudio's volume scale is cubic: 50% is a gain of 0.5 * 0.5 * 0.5 = 0.125, and 20 *
  // log10(0.125) is -18.06 dB.
  EXPECT_NEAR(volume.db, -18.06, 0.01);
  EXPECT_FALSE(volume.mute);
  EXPECT_FALSE(beamora::os::ReadAudioVolume(AudioDirection::kOutput, "no-such-sink", &volume));
}

TEST_F(OsAudio, WithoutAServerNothingIsAvailable) {
  // A socket path inside the private daemon's folder that does not exist, so connecting fails
  // while the daemon itself keeps running.
  beamora::os::SetPulseServerForTesting("unix:" + TestPulseServer().Folder() + "/no-such-socket");
  const auto list = beamora::os::ListAudioDevices();
  EXPECT_FALSE(list.available);
  EXPECT_EQ(list.error, "sound server not reachable: audio devices not available");
  EXPECT_EQ(beamora::os::DefaultOutputDeviceName(), "");
  // Ends the override, so that the next listing, and the tests that follow in this process, reach
  // the private daemon again.
  beamora::os::SetPulseServerForTesting("");
  EXPECT_TRUE(beamora::os::ListAudioDevices().available);
}

TEST_F(OsAudio, DefaultOutputVolumeAndNullSinksOfThisProcess) {
  Load(TestPulseServer().LoadNullSink("speaker", "device.description=Speaker"));
  Load(TestPulseServer().LoadNullSink("headphones", "device.description=Headphones"));
  ASSERT_TRUE(TestPulseServer().SetDefaultSink("headphones"));
  auto outputs = beamora::os::ListOutputDevices();
  ASSERT_TRUE(outputs.available);
  // Two loaded sinks and the repeated default make three entries. It is a lower bound because the
  // daemon may have sinks of its own.
  ASSERT_GE(outputs.devices.size(), 3u);
  EXPECT_EQ(outputs.devices[0].name, "headphones") << "the default first";
  // The copy leaves out the first entry, so the search must hit the second mention of the default.
  EXPECT_EQ(Find(std::vector<AudioDevice>(outputs.devices.begin() + 1, outputs.devices.end()), "headphones")->name,
            "headphones")
      << "and again at its place";
  // The argument caps the number of entries; with a cap of 1 the default alone is left.
  EXPECT_EQ(beamora::os::ListOutputDevices(1).devices.size(), 1u);

  const std::string speaker = std::to_string(beamora::os::StableAudioDeviceId("speaker"));
  // Takes the device id as text, not the sink's name; an id that matches no device fails and fills
  // the error, as the 12345 below shows.
  ASSERT_TRUE(beamora::os::SetDefaultOutput(speaker));
  EXPECT_EQ(TestPulseServer().DefaultSink(), "speaker");
  std::string error;
  EXPECT_FALSE(beamora::os::SetDefaultOutput("12345", &error));
  EXPECT_FALSE(error.empty());
  // The volume is a fraction on the same cubic scale as the server's percentages, so 0.5 reads
  // back as -18.06 dB. A value above 1 is refused.
  ASSERT_TRUE(beamora::os::SetOutputVolume(speaker, 0.5));
  beamora::os::AudioVolume volume;
  ASSERT_TRUE(beamora::os::ReadAudioVolume(AudioDirection::kOutput, "speaker", &volume));
  EXPECT_NEAR(volume.db, -18.06, 0.01);
  EXPECT_FALSE(beamora::os::SetOutputVolume(speaker, 1.5));

  using beamora::os::NullSinkState;
  // This sink was loaded through the test server, not by EnsureNullSink, so it counts as existing
  // and RemoveNullSink refuses to unload it.
  EXPECT_EQ(beamora::os::EnsureNullSink("speaker"), NullSinkState::kExisting);
  EXPECT_FALSE(beamora::os::RemoveNullSink("speaker")) << "not ours";
  ASSERT_EQ(beamora::os::EnsureNullSink("share-sink"), NullSinkState::kLoaded);
  EXPECT_EQ(beamora::os::EnsureNullSink("share-sink"), NullSinkState::kExisting);
  const auto listed = beamora::os::ListAudioDevices();
  const auto* made = Find(listed.devices, "share-sink");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->description, "share-sink");
  EXPECT_EQ(made->rate, 48000u);
  EXPECT_EQ(made->channels, 2);
  // One removal is enough after two EnsureNullSink calls: the calls are not counted. The second
  // removal then finds nothing of its own to unload.
  EXPECT_TRUE(beamora::os::RemoveNullSink("share-sink"));
  EXPECT_EQ(Find(beamora::os::ListAudioDevices().devices, "share-sink"), nullptr);
  EXPECT_FALSE(beamora::os::RemoveNullSink("share-sink"));
  EXPECT_NE(Find(beamora::os::ListAudioDevices().devices, "speaker"), nullptr);

  beamora::os::SetPulseServerForTesting("unix:" + TestPulseServer().Folder() + "/no-such-socket");
  // An unreachable server has a state of its own, so a caller can tell it from a sink that was
  // found or loaded.
  EXPECT_EQ(beamora::os::EnsureNullSink("x", &error), NullSinkState::kNotAvailable);
  EXPECT_EQ(error, beamora::os::kAudioNotAvailable);
  EXPECT_FALSE(beamora::os::ListOutputDevices().available);
  EXPECT_FALSE(beamora::os::SetDefaultOutput(speaker));
  beamora::os::SetPulseServerForTesting("");
}

// What the watcher reported, as text.
class Reports {
 public:
  // The callbacks capture this, so a Reports object must outlive the watcher that holds them. The
  // tests declare it before the watcher, which is then destroyed first.
  beamora::os::AudioDeviceWatcher::Callbacks Callbacks() {
    return {
        [this](AudioDirection d, const std::string& name, bool added) {
          Add(std::string(added ? "added " : "removed ") + Side(d) + " " + name);
        },
        [this](AudioDirection d, const std::string& name) { Add(std::string("default ") + Side(d) + " " + name); },
        [this](AudioDirection d, const std::string& name, const beamora::os::AudioVolume& v) {
          char db[32];
          // Two decimals turn -18.0618 into "-18.06", a text that can be matched exactly.
          std::snprintf(db, sizeof(db), "%.2f", v.db);
          Add(std::string("volume ") + Side(d) + " " + name + " " + db + (v.mute ? " muted" : ""));
        },
        [this] { Add("reconnected"); },
        {},
    };
  }
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(std::count(m_seen.begin(), m_seen.end(), text));
  }
  // Polls Count, which takes and frees the mutex on each try, so a callback can append between two
  // tries. Returns false when the time runs out.
  bool Wait(const std::string& text) {
    return WaitUntil([&] { return Count(text) > 0; });
  }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
  }

 private:
  static const char* Side(AudioDirection d) { return d == AudioDirection::kOutput ? "sink" : "source"; }
  void Add(std::string text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seen.push_back(std::move(text));
  }
  std::mutex m_mutex;
  std::vector<std::string> m_seen;
};

TEST_F(OsAudio, WatcherReportsListDefaultAndListenedVolumeChanges) {
  Load(TestPulseServer().LoadNullSink("used"));
  Load(TestPulseServer().LoadNullSink("spare"));
  ASSERT_TRUE(TestPulseServer().SetDefaultSink("spare"));
  Reports reports;
  beamora::os::AudioDeviceWatcher watcher(reports.Callbacks());
  // Changes made before the watcher is ready could become part of its starting state and go
  // unreported.
  ASSERT_TRUE(WaitUntil([&] { return watcher.Ready(); }));
  watcher.Listen(AudioDirection::kOutput, "used");

  const int hot = TestPulseServer().LoadNullSink("hotplug");
  ASSERT_GE(hot, 0);
  EXPECT_TRUE(reports.Wait("added sink hotplug"));
  ASSERT_TRUE(TestPulseServer().UnloadModule(hot));
  EXPECT_TRUE(reports.Wait("removed sink hotplug"));
  // The sink brings a monitor source with it, which must not show up as a source of its own.
  EXPECT_EQ(reports.Count("added source hotplug.monitor"), 0);

  ASSERT_TRUE(TestPulseServer().SetDefaultSink("used"));
  EXPECT_TRUE(reports.Wait("default sink used"));

  // The sink that is not listened to changes first, so a wrong report about it would already be
  // there when the one for "used" arrives.
  ASSERT_TRUE(TestPulseServer().SetSinkVolume("spare", "30%"));
  ASSERT_TRUE(TestPulseServer().SetSinkVolume("used", "50%"));
  EXPECT_TRUE(reports.Wait("volume sink used -18.06"));
  ASSERT_TRUE(TestPulseServer().SetSinkMute("used", true));
  EXPECT_TRUE(reports.Wait("volume sink used -18.06 muted"));
  // The same volume again, and a sink that is not listened: nothing more.
  ASSERT_TRUE(TestPulseServer().SetSinkVolume("used", "50%"));
  ASSERT_TRUE(TestPulseServer().SetDefaultSink("used"));
  // Absence cannot be waited for. Loading and removing a marker sink gives two late events; once
  // they are reported, the repeated volume and default settings before them have had their turn.
  const int marker = TestPulseServer().LoadNullSink("marker");
  ASSERT_TRUE(reports.Wait("added sink marker"));
  TestPulseServer().UnloadModule(marker);
  ASSERT_TRUE(reports.Wait("removed sink marker"));
  EXPECT_EQ(reports.Count("default sink used"), 1);
  int volumes = 0;
  // rfind from position 0 tests for a prefix, and the comparison adds 1 for a matching line.
  for (const auto& line : reports.Seen()) volumes += line.rfind("volume ", 0) == 0;
  // One report for 50% and one for the mute; the 30% on "spare" and the repeated 50% add none.
  EXPECT_EQ(volumes, 2);
}

TEST_F(OsAudio, WatcherReconnectsAfterTheServerComesBack) {
  Reports reports;
  beamora::os::AudioDeviceWatcher watcher(reports.Callbacks());
  ASSERT_TRUE(WaitUntil([&] { return watcher.Ready(); }));
  TestPulseServer().Kill();
  // The loss must be noticed before the restart, or the wait for "reconnected" could begin with
  // the watcher still on its old connection.
  EXPECT_TRUE(WaitUntil([&] { return !watcher.Ready(); }));
  ASSERT_TRUE(TestPulseServer().Restart());
  // Module indexes belong to the daemon that handed them out, so those remembered from the killed
  // one mean nothing to its successor.
  ForgetModules();
  EXPECT_TRUE(reports.Wait("reconnected"));
}

}  // namespace
