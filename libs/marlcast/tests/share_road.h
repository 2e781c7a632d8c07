#pragma once

// The base of every share road test: the real cast-transfer module from its
// library, the video fake that encodes a moving pattern for the share session
// the cast asked it to make (key-frame requests force an IDR), the cast
// module over both, and the module connected to a room as its UCP client.
// A test changes what the fake emits (Emit) and reads the session the cast
// asked for (OnShareSession).

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "beamora/testing/drain.h"
#include "beamora/testing/h264_pattern.h"
#include "beamora/testing/module_fakes/fake_audio.h"
#include "beamora/testing/module_fakes/library_module.h"
#include "beamora/testing/room_simulator.h"
#include "beamora/testing/video_fake.h"
#include "beamora/testing/wait.h"
#include "marl/audio_relay/audio_relay.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/cast/core/cast_impl.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "test_profile.h"

namespace marl::cast::test {

class ShareRoad : public ::testing::Test {
 protected:
  using Fiber = marl::base::threading::Fiber;
  using FakeVideo = marl::video::test::FakeVideo;

  template <typename F>
  decltype(auto) OnLogic(F task) {
    return Fiber::Sync(task, Fiber::GetLogicExecutor(), "test.OnLogic");
  }

  void SetUp() override {
    transfer = beamora::testing::ModuleFromLibrary<marl::cast_transfer::CastTransfer>(MARLCASTTRANSFER_LIBRARY);
    ASSERT_NE(transfer, nullptr);
    transfer->OnStart();
    video->SetScript([this](const FakeVideo::Call& call) -> std::any {
      if (call.name == "CreateAvcSession") {
        const auto& [id, type, info] =
            std::any_cast<const std::tuple<int, marl::video::VideoType, marl::video::VideoStreamInfo>&>(
                call.arguments);
        emitter->Resize(info.remoteCodec.width, info.remoteCodec.height);
        OnShareSession(info);
        sessionKeyed = false;
        talkId = id;
      } else if (call.name == "RequestKeyFrame") {
        ++keyRequests;
        emitter->RequestKeyFrame();
      }
      return {};
    });
    emitter = std::make_unique<beamora::testing::H264PatternEmitter>(
        1280, 720, 30, [this](const std::vector<unsigned char>& frame, bool idr) {
          if (talkId.load() <= 0) return;
          // A session's stream begins with a key frame: the resize's first
          // picture may have come before the session was set up.
          if (!sessionKeyed.load()) {
            if (!idr) {
              emitter->RequestKeyFrame();
              return;
            }
            sessionKeyed = true;
          }
          Emit(frame);
        });
    MakeCast();
  }

  // The modules filed anew, and a cast that finds them when it is made.
  void MakeCast() {
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    modules->Clear();
    modules->Add(typeid(marl::cast_transfer::CastTransfer), transfer);
    modules->Add(typeid(marl::video::Video), video);
    modules->Add(typeid(marl::audio::Audio), audio);
    if (relay) modules->Add(typeid(marl::audio_relay::AudioRelay), relay);
    connections.clear();
    cast = std::make_shared<CastImpl>();
    connections.push_back(cast->GetSignals().onConnectionStateChanged.Connect(
        [this](ConnectionState s) { connection = s; }, Fiber::GetCallbackExecutor(), "test.connection"));
    connections.push_back(cast->GetSignals().onCastStateChanged.Connect(
        [this](CastState s) {
          std::lock_guard lock(statesMutex);
          states.push_back(s);
          castState = s;
        },
        Fiber::GetCallbackExecutor(), "test.cast"));
  }

  void TearDown() override {
    if (emitter) emitter->Stop();
    if (clientId > 0) OnLogic([&] { transfer->StopUcpClient(clientId); });
    if (cast) OnLogic([&] { cast->Stop(); });
    if (relay) OnLogic([&] { relay->OnStop(); });
    beamora::testing::Drain(Fiber::GetLogicExecutor());
    connections.clear();
    cast.reset();
    simulator.Stop();
    marl::base::module::ModuleManager::GetInstance()->Clear();
    if (transfer) transfer->OnStop();
  }

  // A cast-transfer module made anew, which reads the profile's TLS identity,
  // and a cast over it.
  void RenewTransfer() {
    transfer->OnStop();
    transfer = beamora::testing::ModuleFromLibrary<marl::cast_transfer::CastTransfer>(MARLCASTTRANSFER_LIBRARY);
    ASSERT_NE(transfer, nullptr);
    transfer->OnStart();
    MakeCast();
  }

  // The module connects to the room at `port` as its UCP client and the cast
  // takes that client.
  void ConnectCast(uint16_t port) {
    std::atomic<int> openedId{0};
    auto opened = transfer->GetUcpEventSignals().onOpen.Connect([&](int id, long long) { openedId = id; },
                                                                Fiber::GetCallbackExecutor(), "test.onOpen");
    marl::cast_transfer::NetInfo endpoint;
    endpoint.enableSsl = false;
    endpoint.ip = "127.0.0.1";
    endpoint.port = port;
    clientId = OnLogic([&] { return transfer->StartUcpClient(endpoint); });
    ASSERT_GT(clientId, 0);
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return openedId.load() == clientId; }));
    OnLogic([&] {
      cast->Start();
      cast->SetCastVideoInfo({1280, 720, 30, "bt709_limit"});
      cast->SetUcpClient(clientId, NetTypeNormal);
    });
  }

  // The share session the cast asked the video module to make; called before
  // the fake emits for it.
  virtual void OnShareSession(const marl::video::VideoStreamInfo&) {}
  // One encoded frame of the pattern for the share session, on the emitter's
  // thread: by default handed on as the encoded frame.
  virtual void Emit(const std::vector<unsigned char>& frame) {
    video->dataSignals.onSendAvcNetData(talkId.load(), marl::video::VideoType::Share, frame,
                                        marl::video::NetStreamType::EncodedFrame);
  }

  TemporaryProfile profile;
  std::shared_ptr<marl::cast_transfer::CastTransfer> transfer;
  std::shared_ptr<marl::audio_relay::AudioRelay> relay;  // none unless a test makes it
  std::shared_ptr<FakeVideo> video = std::make_shared<FakeVideo>();
  std::shared_ptr<beamora::testing::FakeAudio> audio = std::make_shared<beamora::testing::FakeAudio>();
  std::unique_ptr<beamora::testing::H264PatternEmitter> emitter;
  std::atomic<int> talkId{0};
  std::atomic<bool> sessionKeyed{false};  // the session's stream has begun with a key frame
  std::atomic<int> keyRequests{0};
  std::shared_ptr<CastImpl> cast;
  std::list<marl::base::threading::ScopedSignalConnection> connections;
  std::atomic<int> connection{-1};
  std::atomic<int> castState{-1};
  std::mutex statesMutex;
  std::vector<int> states;  // every cast state the observers saw
  beamora::testing::RoomSimulator simulator;
  int clientId = 0;
};

}  // namespace marl::cast::test
