// The channel context: makes channels and lends them the send and receive
// transport contexts, which it creates on the first channel's start.
#pragma once

#include <functional>

#include "CmReferenceControl.h"
#include "nov_trpt_api.h"
#include "sfutransport/p2p_channel.h"

namespace p2p {

class P2PChannelContext : public IP2PChannelContext, public IP2PChanOwner {
 public:
  // Makes both transport contexts; a test lends its own pair this way.
  using TrptCtxFactory =
      std::function<void(const nov::VideoTrptCtxInfo& info, const nov::NovTrptNegedFeature& feature,
                         CCmComAutoPtr<nov::ISendTrptContextApi>& send, CCmComAutoPtr<nov::IRecvTrptContextApi>& recv)>;

  explicit P2PChannelContext(TrptCtxFactory factory = nullptr);
  ~P2PChannelContext() override;

  int CreateChannel(CHANNEL_TYPE type, IP2PChannel*& out, IP2PChannelSink* sink) override;
  int DestroyChannel(IP2PChannel*& channel) override;
  // Network thread only. The pointers stay the context's; the first call's
  // feature mask holds for every later one.
  int GetTrptCtx(nov::ISendTrptContextApi*& send, nov::IRecvTrptContextApi*& recv, unsigned int feature) override;

 private:
  CCmComAutoPtr<nov::ISendTrptContextApi> _send_ctx;
  CCmComAutoPtr<nov::IRecvTrptContextApi> _recv_ctx;
  TrptCtxFactory _factory;
};

}  // namespace p2p
