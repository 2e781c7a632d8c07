/*
 * Pins the defaults, text forms and error mapping of plain cast-transfer records by calling the
 * conversions directly, with no module or connection. The tests share no state, so their order
 * does not matter.
 */
#include <gtest/gtest.h>

#include "marl/cast_transfer/cast_transfer_event_types.h"
#include "marl/cast_transfer/cast_transfer_types.h"

using namespace marl::cast_transfer;

TEST(CastTransferRecords, DefaultsAreTheContractValues) {
  NetInfo net;
  EXPECT_TRUE(net.enableSsl);
  EXPECT_EQ(net.authType, 1);
  EXPECT_EQ(net.pcClientAuthType, 1);
  EXPECT_EQ(net.port, 0);
  EXPECT_EQ(net.socketType, SocketType::Bsd);
  EXPECT_FALSE(net.enableUsbKeyAuth);
  EXPECT_FALSE(net.connectInCurrentExecutor);
  EXPECT_TRUE(net.pinCode.empty() && net.localMac.empty());

  ChannelInfo channel;
  EXPECT_EQ(channel.socketType, SocketType::Bsd);
  EXPECT_EQ(channel.socketProtocolType, 0);
  // Fails if any of the three flags defaults to true, without telling which.
  EXPECT_FALSE(channel.enableStp || channel.enableKcp || channel.enableTls);
  EXPECT_EQ(channel.transport, 0);

  UcpRequestResponse response;
  EXPECT_FALSE(response.result);
  StpEventInfo info;
  EXPECT_EQ(info.bps, 0);
  EXPECT_EQ(info.prob, 0);
}

TEST(CastTransferRecords, TextForms) {
  // The cast 7 takes the fallback: a value without a name prints its number after the type name.
  const std::pair<GadgetLedType, const char*> types[] = {
      {GadgetLedType::Green, "GadgetLedType::Green"},   {GadgetLedType::Red, "GadgetLedType::Red"},
      {GadgetLedType::Light4k, "GadgetLedType::Light4k"}, {GadgetLedType::Trouble, "GadgetLedType::Trouble"},
      {GadgetLedType::Orange, "GadgetLedType::Orange"}, {static_cast<GadgetLedType>(7), "GadgetLedType::7"},
  };
  for (const auto& [type, text] : types) EXPECT_EQ(ToString(type), text);
  EXPECT_EQ(ToString(GadgetLedMode::Breath), "GadgetLedMode::Breath");
  EXPECT_EQ(ToString(static_cast<GadgetLedMode>(-1)), "GadgetLedMode::-1");

  EXPECT_EQ(ToString(UcpConnectStatus::Idle), "Idle");
  EXPECT_EQ(ToString(UcpConnectStatus::Reconnecting), "Reconnecting");
  // Unlike the LED enums, the fallback here drops the number, so 9 leaves no trace in the text.
  EXPECT_EQ(ToString(static_cast<UcpConnectStatus>(9)), "UnknownStatus");
}

TEST(CastTransferRecords, PeerAuthCodesMapToErrorTypes) {
  // The tested codes outside -7 to 0 share the result of -1: 5 and -9 both give 900599. The
  // mapping is no plain offset, as -4 gives 900401 between 902613 and 902614.
  const std::pair<int, int> cases[] = {
      {0, 900200}, {-1, 900599}, {-2, 902612}, {-3, 902613}, {-4, 900401},
      {-5, 902614}, {-6, 902615}, {-7, 902616}, {5, 900599}, {-9, 900599},
  };
  for (const auto& [peer, expected] : cases) {
    EXPECT_EQ(static_cast<int>(ErrorTypeFromPeerCode(peer)), expected) << "peer code " << peer;
  }
}
