// Key texts handed to the audio client API reach the module and never the log.
#include <future>
#include <memory>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_audio.h"
#include "marl/audio/audio_api.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/result_code.h"

namespace {

using namespace std::chrono_literals;
using marl::audio::AudioApi;
using marl::audio::AudioStreamInfo;

// Sends one record with key texts through two posted methods, twice, then compares what the fake
// module received with what the log captured.
TEST(AudioApiSecrets, StreamKeysReachTheModuleAndNoLogLine) {
  auto fake = std::make_shared<beamora::testing::FakeAudio>();
  marl::client_api::test::RegisteredModule<marl::audio::Audio> registered(fake);
  const std::string key = "inline:c2VjcmV0LWtleS1tYXRlcmlhbC0zMC1ieXRlcyEh";
  AudioStreamInfo info;
  info.stream.channelSend.rtpKey = key;
  info.stream.channelReceive.rtcpKey = key;
  info.stream.channelSend.svcCryptoKey = key;
  marl::base::log::LogManager::SetLevel(marl::base::log::Level::kDebug);
  beamora::testing::LogCapture log;
  // The second pass fails inside the module: its failure is logged, the keys are not.
  int pass = 0;
  // The two static methods share one signature, so the list can hold their plain function
  // pointers.
  for (auto* method : {&AudioApi::UpdateSessionAudioStreamInfo, &AudioApi::ResetTvsSession,
                       &AudioApi::UpdateSessionAudioStreamInfo, &AudioApi::ResetTvsSession}) {
    if (pass++ == 2) fake->Throw(902006, "function not support");
    std::promise<int> answered;
    method(7, info, [&answered](int code, const std::string&) { answered.set_value(code); });
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    // pass is already incremented here: it reads 1 and 2 for the successful calls, 3 and 4 for the
    // failing ones, because the failure set on the third pass stays in force.
    EXPECT_EQ(future.get(), pass > 2 ? 902006 : marl::base::result::kSuccess);
    // any_cast needs the exact tuple type the fake stored: the session number, then the record.
    const auto kept = std::get<1>(std::any_cast<std::tuple<int, AudioStreamInfo>>(fake->LastCall().arguments));
    EXPECT_EQ(kept.stream.channelSend.rtpKey, key);
  }
  marl::base::log::LogManager::SetLevel(marl::base::log::Level::kTrace);  // the program's level (ProfileFolder)
  // Without this line the search below would also pass on an empty capture.
  EXPECT_GT(log.Lines().size(), 0u);
  // Searching for the first characters of the key text also finds a key that was logged shortened.
  EXPECT_EQ(log.All().find("c2VjcmV0"), std::string::npos) << log.All();
}

}  // namespace
