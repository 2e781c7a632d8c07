#pragma once
// The recording neighbours of a BYOD session (cast transfer, video, audio,
// driver), filed with the module manager on a framework of the test's own
// before the session is made and cleared after the test.

#include <memory>

#include "beamora/testing/framework.h"
#include "beamora/testing/module_fakes/fake_audio.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/module_fakes/fake_driver.h"
#include "beamora/testing/video_fake.h"
#include "marl/audio/audio.h"
#include "marl/base/module/module_manager.h"
#include "marl/byod/driver.h"
#include "marl/cast_transfer/cast_transfer.h"

namespace marl::byod::test {

struct SessionModules {
  SessionModules() {
    auto* modules = base::module::ModuleManager::GetInstance();
    modules->Add(typeid(cast_transfer::CastTransfer), transfer);
    modules->Add(typeid(video::Video), videoModule);
    modules->Add(typeid(audio::Audio), audioModule);
    modules->Add(typeid(Driver), driver);
  }
  ~SessionModules() { base::module::ModuleManager::GetInstance()->Clear(); }
  SessionModules(const SessionModules&) = delete;
  SessionModules& operator=(const SessionModules&) = delete;

  beamora::testing::Framework framework;
  std::shared_ptr<beamora::testing::FakeCastTransfer> transfer = std::make_shared<beamora::testing::FakeCastTransfer>();
  std::shared_ptr<video::test::FakeVideo> videoModule = std::make_shared<video::test::FakeVideo>();
  std::shared_ptr<beamora::testing::FakeAudio> audioModule = std::make_shared<beamora::testing::FakeAudio>();
  std::shared_ptr<beamora::testing::FakeDriver> driver = std::make_shared<beamora::testing::FakeDriver>();
};

}  // namespace marl::byod::test
