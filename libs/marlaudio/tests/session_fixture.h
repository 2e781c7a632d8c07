#pragma once
// The engine side the session tests run over: the real engine manager and
// wrapper over the scripted outside engine, engine type 1, a codec factory.

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <memory>
#include <string>

#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "beamora/testing/zrtc_audio_fake.h"
#include "marl/audio/audio_codec_factory.h"
#include "marl/base/profile/profile.h"
#include "marl/business/talk/media/audio_engine/audio_engine_manager_impl.h"
#include "marl/entry2/entry2.h"

// Threads of this process named "marl.audio_net_" (the sessions' network
// threads); -1 when unreadable.
inline int NetThreads() {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    count += name == "marl.audio_net_";
  }
  closedir(dir);
  return count;
}

// Threads name themselves after they start: wait for the count.
inline bool NetThreadsReach(int expected) {
  return beamora::testing::WaitUntil([expected] { return NetThreads() == expected; });
}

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
