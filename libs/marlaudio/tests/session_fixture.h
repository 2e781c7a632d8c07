#pragma once
// The engine side the session tests run over: the real engine manager and
// wrapper over the scripted outside engine, engine type 1, a codec factory.

#include <gtest/gtest.h>

#include <memory>

#include "beamora/testing/temp_profile.h"
#include "beamora/testing/zrtc_audio_fake.h"
#include "marl/audio/audio_codec_factory.h"
#include "marl/base/profile/profile.h"
#include "marl/business/talk/media/audio_engine/audio_engine_manager_impl.h"
#include "marl/entry2/entry2.h"

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    marl::entry2::Entry2::Create();
    marl::base::profile::ProfileSet("media.zrtc_enable", true);
    manager = std::make_shared<marl::business::talk::media::audio_engine::AudioEngineManagerImpl>();
    manager->OnStart();
    factory = std::make_shared<marl::business::talk::media::audio::AudioCodecFactory>(manager);
  }
  void TearDown() override {
    DropSessions();
    factory.reset();
    manager->OnStop();
    manager.reset();
    marl::entry2::Entry2::Destroy();
  }
  virtual void DropSessions() {}

  beamora::testing::TempProfile profile;
  beamora::testing::FakeAudioEngineFactory fakes;
  std::shared_ptr<marl::business::talk::media::audio_engine::AudioEngineManagerImpl> manager;
  std::shared_ptr<marl::business::talk::media::audio::AudioCodecFactory> factory;
};
