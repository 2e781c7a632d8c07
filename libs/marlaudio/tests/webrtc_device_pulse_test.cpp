// The device wrapper over the real audio device module and a private
// PulseAudio daemon; the registration as the framework sees it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "marl/audio/audio.h"

#include <algorithm>
#include <cstdlib>

#include "admwrap/stable_id.h"
#include "beamora/testing/pulse_server.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/component_module.h"
#include "marl/base/threading/fiber.h"
#include "marl/audio_device/device.h"
#include "marl/business/talk/media/datadump/data_dump_wrapper.h"
#include "marl/ultrasonic_algorithm/ultrasonic_algorithm.h"
#include "marl/webrtcdevice/webrtc_device.h"

namespace {

using beamora::testing::TestPulseServer;
using marl::business::webrtcdevice::WebRtcDevice;

// The pointer only gives the registration a place to run at namespace scope, ahead of main.
// GoogleTest takes ownership of the environment and deletes it, so nothing here may free it.
[[maybe_unused]] auto* const kPulse = ::testing::AddGlobalTestEnvironment(new beamora::testing::PulseEnvironment);

// The wrapper names a device by the decimal text of StableDeviceId over the server's own sink
// name, not over the description, so a test can work out the id before it lists anything.
std::string Id(const std::string& name) { return std::to_string(admwrap::StableDeviceId(name)); }

TEST(WrapperPulseTest, ListsChoosesAndPlaysOnTheServer) {
  BEAMORA_REQUIRE_PULSE();
  // The returned index is what UnloadModule needs at the end; a negative one means there is no
  // sink and the test stops.
  const int sink = TestPulseServer().LoadNullSink("wrapper-spk", "device.description=Wrapper");
  ASSERT_GE(sink, 0);
  {
    // The wrapper lives only in this inner block, so it has let go of the sink before the module
    // behind it is unloaded.
    auto device = std::make_shared<WebRtcDevice>();
    const auto speakers = device->EnumAudioPlayOutDevices();
    const auto found = std::find_if(speakers.begin(), speakers.end(),
                                    [](const auto& d) { return d.deviceId == Id("wrapper-spk"); });
    // This has to be an ASSERT, because the next line reads through the iterator.
    ASSERT_NE(found, speakers.end());
    EXPECT_EQ(found->friendlyName, "Wrapper");
    ASSERT_TRUE(device->SetPlayOutDevice(Id("wrapper-spk"), false));
    EXPECT_TRUE(device->StartPlayOut());
    EXPECT_TRUE(device->Playing());
    // Playing() is the wrapper's own word; this asks the server whether exactly one stream
    // arrived, and polls because it may be listed a little after the start returns.
    EXPECT_TRUE(beamora::testing::WaitUntil([] { return TestPulseServer().SinkInputs().size() == 1; }));
    device->StopPlayOut();
    EXPECT_FALSE(device->Playing());
  }
  TestPulseServer().UnloadModule(sink);
}

// Without a server the wrapper stands on the null module: empty lists, and a
// start that reports the speaker it could not set.
TEST(WrapperPulseTest, WithoutAServerListsAreEmptyAndStartsReport) {
  // The value is copied because the next setenv may invalidate the pointer getenv returned.
  const std::string saved = std::getenv("PULSE_SERVER") ?: "";
  ::setenv("PULSE_SERVER", "unix:/nonexistent/beamora/native", 1);
  // The unreachable address is in force only while the wrapper is built. The expectations below
  // hold after the restore, so the choice of module is made once, at construction.
  auto device = std::make_shared<WebRtcDevice>();
  ::setenv("PULSE_SERVER", saved.c_str(), 1);
  EXPECT_TRUE(device->EnumAudioPlayOutDevices().empty());
  EXPECT_TRUE(device->EnumAudioRecordDevices().empty());
  EXPECT_FALSE(device->SetPlayOutDevice("1", false));
  EXPECT_FALSE(device->StartRecord());
}

TEST(Registration, TheLibraryRegistersTheDumpModuleUltrasonicThenTheWrapperThenTheDeviceModule) {
  // RTLD_NOW resolves the functions at load, so an unresolved one fails here with dlerror's text
  // and not in the middle of a later call.
  void* library = ::dlopen(MARLAUDIO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto get = reinterpret_cast<marl::base::module::GetComponentModulesFunction>(
      ::dlsym(library, marl::base::module::kGetComponentModulesSymbol));
  ASSERT_NE(get, nullptr);
  marl::base::module::ComponentModules modules;
  get(modules);
  // The data dump module, the ultrasonic module, the wrapper, the device
  // module, the engine manager, the audio state, the audio module and its stub.
  ASSERT_EQ(modules.modules.size(), 8u);
  EXPECT_EQ(modules.modules[0].type,
            std::type_index(typeid(marl::business::talk::media::data_dump::DataDumpWrapper)));
  EXPECT_EQ(modules.modules[1].type, std::type_index(typeid(marl::ultrasonic_algorithm::UltrasonicAlgorithm)));
  EXPECT_EQ(modules.modules[2].type, std::type_index(typeid(marl::business::webrtcdevice::WebRtcDevice)));
  // This set has zmrSlave and the device module's set below does not: 13 entries against 12. The
  // order of spelling is irrelevant in a std::set.
  EXPECT_EQ(modules.modules[2].appTypes,
            (std::set<std::string>{"zm", "ovo", "zmt", "zmr", "ovoPhone", "whiteBoard", "castScreen", "osd",
                                   "hardware", "agent", "zmrSlave", "assist", ""}));
  EXPECT_EQ(modules.modules[3].type, std::type_index(typeid(marl::audio_device::Device)));
  EXPECT_EQ(modules.modules[3].appTypes,
            (std::set<std::string>{"zm", "ovo", "zmt", "zmr", "ovoPhone", "whiteBoard", "castScreen", "osd",
                                   "hardware", "agent", "assist", ""}));
  // Two entries carry the same type, so only their app types tell them apart; the two sets below
  // share no entry.
  for (std::size_t i : {6u, 7u}) EXPECT_EQ(modules.modules[i].type, std::type_index(typeid(marl::audio::Audio)));
  EXPECT_EQ(modules.modules[6].appTypes,
            (std::set<std::string>{"", "assist", "castScreen", "hardware", "osd", "ovo", "ovoPhone", "whiteBoard", "zm",
                                   "zmr", "zmt"}));
  EXPECT_EQ(modules.modules[7].appTypes, (std::set<std::string>{"zmk", "zmrSlave"}));
  // Only this beginning is compared, so whatever follows "c=" may vary from build to build.
  EXPECT_NE(modules.version.find("unknown(b=,c="), std::string::npos);
  // Only GetComponentModules is exported.
  EXPECT_EQ(::dlsym(library, "_ZN4marl8business12webrtcdevice12WebRtcDevice12StartPlayOutEv"), nullptr);
}

}  // namespace
