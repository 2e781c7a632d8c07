#pragma once

// The audio module over recording neighbours: the real device wrapper over
// a scripted audio device module, recording fakes of the audio device module,
// the audio state and the engine manager, and real talk sessions over
// scripted engines. Operations run on the logic executor as the client API
// runs them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "beamora/testing/drain.h"
#include "beamora/testing/module_fakes/audio_fakes.h"
#include "beamora/testing/module_fakes/fake_webrtc_device.h"
#include "beamora/testing/temp_profile.h"
#include "marl/audio/audio_impl.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"

namespace audio_impl_test {

using beamora::testing::Drain;
using beamora::testing::ScriptedAdm;
using marl::audio::MediaDirection;
using marl::base::exception::MarlException;
using marl::base::threading::Fiber;
using marl::business::talk::media::audio::AudioImpl;

template <typename Module>
int Count(const Module& module, const std::string& name) {
  int count = 0;
  for (const auto& call : module.Calls()) count += call.name == name;
  return count;
}

template <typename Module>
std::vector<std::string> Names(const Module& module) {
  std::vector<std::string> names;
  for (const auto& call : module.Calls()) names.push_back(call.name);
  return names;
}

// The code of what `call` throws; 0 when it returns.
template <typename F>
int CodeOf(F call) {
  try {
    call();
  } catch (const MarlException& e) {
    return e.Code();
  }
  return 0;
}

class AudioImplTest : public ::testing::Test, public beamora::testing::AudioNeighbours {
 protected:
  template <typename F>
  static auto OnLogic(F task) {
    return Fiber::Sync(task, Fiber::GetLogicExecutor(), "test.OnLogic");
  }
  void SetUp() override {
    ASSERT_TRUE(webrtc->SetRecordDevice(ScriptedAdm::kDeviceId, false));
    ASSERT_TRUE(webrtc->SetPlayOutDevice(ScriptedAdm::kDeviceId, false));
    OnLogic([&] {
      audio = std::make_shared<AudioImpl>();
      audio->OnStart();
    });
  }
  void TearDown() override {
    if (audio) OnLogic([&] { audio->OnStop(); });
    Drain(Fiber::GetLogicExecutor());
    audio.reset();
    Drain(Fiber::GetLogicExecutor());
    marl::base::module::ModuleManager::GetInstance()->Clear();
  }


  // A started talk of `kind` with its scripted engine.
  std::shared_ptr<beamora::testing::ScriptedAudioEngine> StartTalk(int talkId,
                                                                  marl::audio::ChannelSessionType kind = marl::audio::Dpx) {
    OnLogic([&] {
      audio->CreateSession(talkId, kind, MediaDirection::SendRecv);
      marl::audio::AudioStreamInfo info;
      info.stream.mediaDirection = MediaDirection::SendRecv;
      audio->UpdateSessionAudioStreamInfo(talkId, info);
      audio->StartSession(talkId);
    });
    return engines->Scripted(talkId);
  }

  bool Playing() { return webrtc->Playing(); }
  bool Recording() { return webrtc->Recording(); }

  beamora::testing::TempProfile profile;
  std::shared_ptr<AudioImpl> audio;
};

}  // namespace audio_impl_test
