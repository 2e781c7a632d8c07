#pragma once
// What the BYOD acceptance tests do on the room's side: the user's start
// read back as the room sees it (W1 "on", then the start body), and the
// room's audio through the computer's audio-relay server (the relay server
// on a free port of 127.0.0.1, the room's speaker, a room simulator program,
// recording at its own port, and the two relays the room asks for, to its
// speaker and to the computer's microphone port).

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "beamora/testing/byod_media.h"
#include "beamora/testing/room_simulator.h"
#include "beamora/testing/udp_ports.h"
#include "byod_network_fixture.h"
#include "marl/audio_relay/audio_relay.h"
#include "marl/byod/byod_api.h"
#include "marl/cast_transfer/cast_transfer.h"

namespace marl::byod::test {

// The user's start (ByodApi::StartByod); the room's W1 is "on"; the start
// body (W2) the room got, null when none came.
inline nlohmann::json StartByodAndReadStartBody(beamora::testing::RoomSimulator& room) {
  std::atomic<int> code{0};
  ByodApi::StartByod("127.0.0.1", [&](int c, const std::string&) { code = c; });
  EXPECT_TRUE(WaitUntil([&] { return code != 0; }));
  auto button = room.WaitForMessage("/byod/v1/status/notify", std::chrono::seconds(5));
  EXPECT_TRUE(button.has_value());
  if (button) {
    EXPECT_EQ(nlohmann::json::parse(button->message.body)["byod_button"], "on");
  }
  auto control = room.WaitForMessage("/byod/v1/status/control", std::chrono::seconds(10));
  EXPECT_TRUE(control.has_value());
  return control ? nlohmann::json::parse(control->message.body) : nlohmann::json();
}

// The relay server's port, 0 when it did not start.
inline int StartRelayServer() {
  auto relays = base::module::ModuleManager::GetInstance()->Get<audio_relay::AudioRelay>();
  cast_transfer::NetInfo server;
  server.ip = "127.0.0.1";
  server.port = beamora::testing::FreeTcpPort();
  return OnLogic([&] { return relays->CreateUcpServer(server); }) ? server.port : 0;
}

// Starts `speaker` under `key`, connects `relay` (trusting `caFile`) and asks
// for the speaker's relay "spk-1" and the microphone's "mic-1" to `micPort`.
inline void StartRoomRelays(const std::string& program, int relayPort, int micPort, const std::string& key,
                            const std::string& caFile, beamora::testing::ByodMediaPeer& speaker,
                            std::unique_ptr<beamora::testing::AudioRelayClient>& relay) {
  std::string detail;
  ASSERT_TRUE(speaker.Start(program, {"--speaker-key", key}, &detail)) << detail;
  msglink::TlsOptions tls;
  tls.enabled = true;
  tls.trustAnchorsFile = caFile;
  relay = std::make_unique<beamora::testing::AudioRelayClient>(tls);
  ASSERT_TRUE(relay->Connect("127.0.0.1", static_cast<uint16_t>(relayPort), &detail)) << detail;
  const std::string speakerAt = "socket=\"127.0.0.1:" + std::to_string(speaker.SpeakerPort()) + "\"";
  ASSERT_EQ(relay->Start("spk-1", "127.0.0.1", {"DEV=0", ""}, {speakerAt, key}).status, 200);
  ASSERT_EQ(relay->Start("mic-1", "127.0.0.1", {"socket=127.0.0.1:" + std::to_string(micPort), ""}, {"dev=0", key})
                .status,
            200);
}

}  // namespace marl::byod::test
