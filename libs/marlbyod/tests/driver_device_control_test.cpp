// Showing and hiding the room's audio device in a private PulseAudio, judged
// by pactl.
#include "marl/byod/driver/device_control.h"

#include <gtest/gtest.h>

#include "beamora/os/room_audio_devices.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/pulse_server.h"

namespace {

using beamora::testing::TestPulseServer;

// Registered during static initialization, so it is in place before the tests run. Googletest
// takes ownership of the environment, so nothing here may delete it.
[[maybe_unused]] auto* const kPulse = ::testing::AddGlobalTestEnvironment(new beamora::testing::PulseEnvironment);

class RoomDeviceControl : public beamora::testing::PulseTest {
 protected:
  std::string DefaultSink() {
    const auto result = TestPulseServer().Pactl({"get-default-sink"});
    std::string text = result.output;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }
  // This is a substring search over the whole listing, so a longer name that contains the wanted
  // one counts as a match too. Names looked up here should not be part of another device's name.
  bool Listed(const std::string& what, const std::string& name) {
    return TestPulseServer().Pactl({"list", "short", what}).output.find(name) != std::string::npos;
  }
};

TEST_F(RoomDeviceControl, ShowMakesTheRoomDeviceTheDefaultAndHideGivesTheOldOneBack) {
  Load(TestPulseServer().LoadNullSink("speakers", "device.description=Speakers"));
  ASSERT_TRUE(TestPulseServer().SetDefaultSink("speakers"));
  // Capturing starts before the first hide, so the count at the end covers four calls. Only the
  // show and the hide that changed something may log success, which makes two; the early hide and
  // the repeated show must not.
  beamora::testing::LogCapture log;
  EXPECT_FALSE(marl::byod::VirSetAudioDevice(false)) << "the first hide does nothing";
  ASSERT_TRUE(marl::byod::VirSetAudioDevice(true));
  EXPECT_EQ(DefaultSink(), beamora::os::kRoomSinkName);
  EXPECT_TRUE(Listed("sources", beamora::os::kRoomSourceName)) << "the room microphone";
  // The long listing is needed here, because the short one leaves out the description. The format
  // searched for is 16-bit little-endian mono at 32 kHz.
  const auto sinks = TestPulseServer().Pactl({"list", "sinks"}).output;
  EXPECT_NE(sinks.find("s16le 1ch 32000Hz"), std::string::npos) << sinks;
  EXPECT_NE(sinks.find("Corvane Room Audio"), std::string::npos);
  EXPECT_FALSE(marl::byod::VirSetAudioDevice(true)) << "a second show changes nothing";

  ASSERT_TRUE(marl::byod::VirSetAudioDevice(false));
  EXPECT_EQ(DefaultSink(), "speakers");
  EXPECT_FALSE(Listed("sinks", beamora::os::kRoomSinkName));
  EXPECT_FALSE(Listed("sources", beamora::os::kRoomSourceName));
  EXPECT_EQ(log.Count("SetAudioDevice macos succeed"), 2);
}

// The room's sink is then index 0, a real sink to unload.
TEST_F(RoomDeviceControl, WithoutAnyOtherSinkShowAndHideStillWork) {
  // An existing sink would give the hide an output to return to and so bypass the case under test.
  // For the same reason no default is checked after the hide: there is no earlier output to
  // expect.
  ASSERT_EQ(TestPulseServer().Pactl({"list", "short", "sinks"}).output, "") << "no sink to begin with";
  ASSERT_TRUE(marl::byod::VirSetAudioDevice(true));
  EXPECT_EQ(DefaultSink(), beamora::os::kRoomSinkName);
  ASSERT_TRUE(marl::byod::VirSetAudioDevice(false));
  EXPECT_FALSE(Listed("sinks", beamora::os::kRoomSinkName));
  EXPECT_FALSE(Listed("sources", beamora::os::kRoomSourceName));
  EXPECT_FALSE(marl::byod::VirSetAudioDevice(false)) << "hidden already";
}

TEST_F(RoomDeviceControl, ALeftoverRoomDeviceIsReusedAndUnloadedWithTheRest) {
  Load(TestPulseServer().LoadNullSink("other", "device.description=Other"));
  ASSERT_TRUE(TestPulseServer().SetDefaultSink("other"));
  // A crashed run left its room sink behind.
  TestPulseServer().LoadNullSink(beamora::os::kRoomSinkName, "device.description=\"Corvane Room Audio\"");
  ASSERT_TRUE(marl::byod::VirSetAudioDevice(true));
  // The short listing names a sink once per line, while the long one repeats the name in its
  // monitor source. First and last match at the same place therefore mean that the show did not
  // load a second room sink beside the leftover.
  const auto sinks = TestPulseServer().Pactl({"list", "short", "sinks"}).output;
  EXPECT_EQ(sinks.find(beamora::os::kRoomSinkName), sinks.rfind(beamora::os::kRoomSinkName)) << "only one: " << sinks;
  ASSERT_TRUE(marl::byod::VirSetAudioDevice(false));
  EXPECT_FALSE(Listed("sinks", beamora::os::kRoomSinkName));
  EXPECT_EQ(DefaultSink(), "other");
}

// What a run that ended mid-share leaves: the room's sink (remembering the
// default it replaced), its microphone feed and source, and the default on
// the room's sink.
void LeaveRoomDevicesBehind(const std::string& remembered) {
  // The single quotes keep both properties in one module argument, and the inner double quotes
  // protect the spaces in the description. With "speakers" remembered, the argument ends in the
  // restore property, an equals sign and speakers.
  TestPulseServer().LoadModule("module-null-sink", std::string("sink_name=") + beamora::os::kRoomSinkName +
                                                       " sink_properties='device.description=\"Corvane Room Audio\" " +
                                                       beamora::os::kRoomRestoreProperty + "=" + remembered + "'");
  TestPulseServer().LoadNullSink(beamora::os::kRoomMicFeedName);
  // The microphone is a remap of the feed sink's monitor, so the feed has to be loaded first.
  TestPulseServer().LoadRemapSource(beamora::os::kRoomSourceName, std::string(beamora::os::kRoomMicFeedName) + ".monitor");
  // A failed assertion here returns from this helper only; the calling test carries on with its
  // next statement.
  ASSERT_TRUE(TestPulseServer().SetDefaultSink(beamora::os::kRoomSinkName));
}

TEST_F(RoomDeviceControl, AnEarlierRunsRoomDevicesGoAtStartAndTheRealDefaultComesBack) {
  Load(TestPulseServer().LoadNullSink("other", "device.description=Other"));
  Load(TestPulseServer().LoadNullSink("speakers", "device.description=Speakers"));
  struct Case {
    const char* remembered;
    const char* expected;
  };
  // The first remembered sink still exists and is used. The second is gone, and the third is the
  // room's own sink, which is about to be removed, so both fall back to a real sink, here "other".
  for (const Case& c : {Case{"speakers", "speakers"}, Case{"gone_sink", "other"},
                        Case{beamora::os::kRoomSinkName, "other"}}) {
    SCOPED_TRACE(c.remembered);
    LeaveRoomDevicesBehind(c.remembered);
    // Asked while the room's sink is still the default, so the answer has to look past it to the
    // remembered or fallback sink. The removal must then arrive at the same one.
    EXPECT_EQ(beamora::os::RealDefaultSinkName(), c.expected);
    EXPECT_TRUE(beamora::os::RemoveLeftoverRoomAudioDevices());
    EXPECT_EQ(DefaultSink(), c.expected);
    for (const char* what : {"sinks", "sources"}) {
      const std::string listed = TestPulseServer().Pactl({"list", "short", what}).output;
      // Searching for a part of the name also catches related entries, such as the monitor source
      // that belongs to a sink.
      EXPECT_EQ(listed.find("corvane_room"), std::string::npos) << listed;
    }
    EXPECT_FALSE(beamora::os::RemoveLeftoverRoomAudioDevices()) << "nothing left";
  }
  // The devices of this run are not leftovers.
  ASSERT_TRUE(marl::byod::VirSetAudioDevice(true));
  // The same call that removed the leftovers above must report nothing to do and leave the devices
  // alone once this process has shown them itself.
  EXPECT_FALSE(beamora::os::RemoveLeftoverRoomAudioDevices());
  EXPECT_TRUE(Listed("sinks", beamora::os::kRoomSinkName));
  ASSERT_TRUE(marl::byod::VirSetAudioDevice(false));
  EXPECT_EQ(DefaultSink(), "other");
}

TEST_F(RoomDeviceControl, ShowingOverARoomDefaultRemembersTheUsersOwnOutput) {
  Load(TestPulseServer().LoadNullSink("other", "device.description=Other"));
  Load(TestPulseServer().LoadNullSink("speakers", "device.description=Speakers"));
  LeaveRoomDevicesBehind("speakers");
  ASSERT_TRUE(marl::byod::VirSetAudioDevice(true));
  EXPECT_EQ(DefaultSink(), beamora::os::kRoomSinkName);
  ASSERT_TRUE(marl::byod::VirSetAudioDevice(false));
  // The room's sink was already the default when the show began, so the output to restore has to
  // come from the property the earlier run left on that sink.
  EXPECT_EQ(DefaultSink(), "speakers") << "not the room's own sink";
  EXPECT_FALSE(Listed("sinks", beamora::os::kRoomSinkName));
  // A fresh show remembers the real default in the room's sink.
  ASSERT_TRUE(TestPulseServer().SetDefaultSink("other"));
  ASSERT_TRUE(marl::byod::VirSetAudioDevice(true));
  EXPECT_EQ(beamora::os::RealDefaultSinkName(), "other");
  // The long listing prints a property as its key, an equals sign and the quoted value. Finding it
  // there shows that the remembered output is kept in the sound server, where a later run can
  // still read it.
  EXPECT_NE(TestPulseServer().List("sinks").find(std::string(beamora::os::kRoomRestoreProperty) + " = \"other\""),
            std::string::npos);
  ASSERT_TRUE(marl::byod::VirSetAudioDevice(false));
  EXPECT_EQ(DefaultSink(), "other");
}

// The sound share plays through its own output, the default while it runs:
// the room device shown for the share's sound leaves it there.
TEST_F(RoomDeviceControl, ShowingWhileTheSharesOutputIsTheDefaultLeavesItTheDefault) {
  Load(TestPulseServer().LoadNullSink("speakers", "device.description=Speakers"));
  Load(TestPulseServer().LoadNullSink("CorvaneAudioDevice", "device.description=CorvaneAudioDevice"));
  ASSERT_TRUE(TestPulseServer().SetDefaultSink("CorvaneAudioDevice"));
  ASSERT_TRUE(marl::byod::VirSetAudioDevice(true));
  EXPECT_TRUE(Listed("sinks", beamora::os::kRoomSinkName)) << "the room device is shown";
  EXPECT_EQ(DefaultSink(), "CorvaneAudioDevice");
  // The hide does not simply put back the default it found at the show, which was the share's sink
  // and is still loaded. It has to pick the user's output instead.
  ASSERT_TRUE(marl::byod::VirSetAudioDevice(false));
  EXPECT_FALSE(Listed("sinks", beamora::os::kRoomSinkName));
  EXPECT_EQ(DefaultSink(), "speakers") << "the user's own output, not the share's";
}

// The share's driver state shows the room device before the share's own
// output exists: the default stays the user's output until that output
// takes it, never the room device in between.
TEST_F(RoomDeviceControl, ShownForTheShareAloneTheRoomDeviceNeverTakesTheDefault) {
  Load(TestPulseServer().LoadNullSink("speakers", "device.description=Speakers"));
  ASSERT_TRUE(TestPulseServer().SetDefaultSink("speakers"));
  // The second argument is false, so the device is shown without becoming the default. The later
  // hide gets no such hint and must still leave the default where it is.
  ASSERT_TRUE(marl::byod::VirSetAudioDevice(true, false));
  EXPECT_TRUE(Listed("sinks", beamora::os::kRoomSinkName)) << "the room device is shown";
  EXPECT_EQ(DefaultSink(), "speakers");
  ASSERT_TRUE(marl::byod::VirSetAudioDevice(false));
  EXPECT_FALSE(Listed("sinks", beamora::os::kRoomSinkName));
  EXPECT_EQ(DefaultSink(), "speakers");
}

TEST_F(RoomDeviceControl, SelectionByNameMatchesExactlyAndVirtualMeansANullSink) {
  Load(TestPulseServer().LoadNullSink("desk", "device.description=Desk"));
  Load(TestPulseServer().LoadNullSink("hall", "device.description=Hall"));
  // The argument is made a std::string on purpose: a bare literal would convert to bool first and
  // choose the show and hide overload. "Hall" is the sink's description, while the default sink is
  // then reported by its name, "hall".
  EXPECT_TRUE(marl::byod::VirSetAudioDevice(std::string("Hall")));
  EXPECT_EQ(DefaultSink(), "hall");
  EXPECT_FALSE(marl::byod::VirSetAudioDevice(std::string("hall ")));
  EXPECT_FALSE(marl::byod::VirSetAudioDevice(std::string("DESK"))) << "letter case counts";
  // Both failed selections must leave the earlier choice in place.
  EXPECT_EQ(DefaultSink(), "hall");
  std::string name;
  std::uint32_t id = 0;
  marl::byod::GetDefaultOutputDevice(name, id);
  EXPECT_EQ(name, "hall");
  EXPECT_TRUE(marl::byod::IsVirtualDevice(id));
  // An index that belongs to no sink has to answer false, like a real device would.
  EXPECT_FALSE(marl::byod::IsVirtualDevice(999999));
  beamora::testing::LogCapture log;
  marl::byod::SetDeviceVisible(marl::byod::kNoAudioDevice, true);
  EXPECT_FALSE(Listed("sinks", beamora::os::kRoomSinkName)) << "no device: only logged";
}

}  // namespace
