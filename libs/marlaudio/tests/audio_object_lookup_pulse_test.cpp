// Audio object lookups on the private PulseAudio daemon: ids as the
// operating-system layer lists them, names as pactl lists them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "beamora/os/audio_devices.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/pulse_server.h"
#include "marl/business/talk/media/audio_state/src/audio_object_lookup.h"

namespace {

using beamora::testing::LogCapture;
using beamora::testing::TestPulseServer;
using namespace marl::business::talk::media::audio_state;

class AudioObjectLookupPulse : public beamora::testing::PulseTest {};

// Compares names exactly, case included, and turns the listed decimal id into a number. 0 stands
// for "not listed", so callers must rule it out before they compare two results.
uint32_t ListedId(const std::string& name) {
  for (const auto& device : beamora::os::ListAudioDevices().devices) {
    if (device.name == name) return static_cast<uint32_t>(std::stoul(device.id));
  }
  return 0;
}

TEST_F(AudioObjectLookupPulse, NamesFindTheirListedIdsExactlyAndIdsAnswerTheirNames) {
  BEAMORA_REQUIRE_PULSE();
  // The two names differ in case alone, so a lookup that folded case would give one id for both.
  Load(TestPulseServer().LoadNullSink("LookupSink"));
  Load(TestPulseServer().LoadNullSink("lookupsink"));
  // The short listing separates its columns by tabs; searching with a tab on both sides matches
  // the whole name and not part of a longer one.
  const auto sinks = TestPulseServer().Pactl({"list", "short", "sinks"});
  ASSERT_NE(sinks.output.find("\tLookupSink\t"), std::string::npos) << sinks.output;
  ASSERT_NE(sinks.output.find("\tlookupsink\t"), std::string::npos) << sinks.output;
  const uint32_t upper = ListedId("LookupSink");
  const uint32_t lower = ListedId("lookupsink");
  // Without these guards the comparisons below could pass with 0 on both sides.
  ASSERT_NE(upper, 0u);
  ASSERT_NE(lower, 0u);
  ASSERT_NE(upper, lower);

  LogCapture log;
  EXPECT_EQ(GetDeviceIDByUID("LookupSink"), upper);
  EXPECT_EQ(GetDeviceIDByUID("lookupsink"), lower);
  EXPECT_EQ(GetDeviceIDByUID("LOOKUPSINK"), 0u);
  EXPECT_EQ(GetDeviceIDByUID(""), 0u);  // every listed device has a name
  EXPECT_GE(log.Count({"[marl.audio.loopback_frame]", "loopback audio source mac [GetDeviceIDByUID] uid [LOOKUPSINK]"}),
            1);
  EXPECT_GE(log.Count({"loopback audio source mac [GetDeviceIDByUID] deviceUID [LookupSink] id [" +
                       std::to_string(upper) + "]"}),
            1);

  EXPECT_EQ(GetStringProperty(upper, kUidSelector), "LookupSink");
  EXPECT_EQ(GetStringProperty(lower, kUidSelector), "lookupsink");
  // Ties two log lines together: one status line for each deviceUID line written for this sink,
  // plus one for the direct read just above.
  EXPECT_EQ(log.Count("loopback audio source mac [GetStringProperty] deviceId [" + std::to_string(upper) +
                      "] status [0]"),
            log.Count({"deviceUID [LookupSink]"}) + 1);
  EXPECT_EQ(GetStringProperty(upper, 0x6C6E616D), "");  // another selector
  EXPECT_TRUE(log.Contains("loopback audio source mac [GetStringProperty] deviceId [" + std::to_string(upper) +
                           "] status [" + std::to_string(kLookupUnknownSelector) + "]"));
  // Id 0, the not-found answer of the other lookup, reads as an empty string.
  EXPECT_EQ(GetStringProperty(0, kUidSelector), "");
}

TEST(AudioObjectLookupNoServer, AnswersZeroAndWarns) {
  LogCapture log;
  ::setenv("PULSE_SERVER", "unix:/nonexistent/beamora/native", 1);
  EXPECT_EQ(GetDeviceIDByUID("LookupSink"), 0u);
  EXPECT_EQ(GetStringProperty(1, kUidSelector), "");
  // The environment belongs to the whole process, so the test server's settings go back before
  // later tests run.
  TestPulseServer().ExportEnvironment();
  EXPECT_EQ(log.Count({"[marl.audio.loopback_frame]", "loopback audio source mac [GetDeviceIDByUID] "
                                                      "AudioObjectGetPropertyDataSize status [1]"}),
            1);
  EXPECT_TRUE(log.Contains("loopback audio source mac [GetStringProperty] deviceId [1] status [1]"));
}

}  // namespace
