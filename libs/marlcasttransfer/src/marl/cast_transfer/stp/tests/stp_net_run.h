#pragma once
// A stream (stp_stream_model.h) through two real StpUdpTransports across the
// loss fixture: the sender in namespace A, the receiver in namespace B, real
// time. For the loss tests that need the kernel's path and for the
// transport benchmark.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "beamora/testing/net_loss.h"
#include "marl/cast_transfer/stp/stp_udp_transport.h"
#include "marl/cast_transfer/stp/tests/stp_stream_model.h"

namespace marl::cast_transfer::stp::testing {

struct NetRun {
  StreamOutcome outcome;
  StpSession::Stats sender;
  StpSession::Stats receiver;
  std::string error;  // set when the transports could not be made
};

inline int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Sends for `duration`, then waits up to `settle` for the last frames;
// `each` runs on the frame clock's thread with the ms since the start, at
// every frame and wait (to change the link meanwhile).
inline NetRun RunStreamOverNet(beamora::testing::NetLoss& net, const StpConfig& config, const StreamOptions& options,
                               std::chrono::milliseconds duration, std::chrono::milliseconds settle = std::chrono::milliseconds(1500),
                               const std::function<void(int64_t)>& each = {}) {
  using Side = beamora::testing::NetLoss::Side;
  NetRun run;
  const int64_t start = SteadyMs();
  StreamModel model(options, start, config.startBps > 0 ? config.startBps : 2'000'000);
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;

  StpCallbacks receiverCallbacks;
  receiverCallbacks.onFrame = [&](ReceivedFrame&& f) { model.OnFrame(f, SteadyMs()); };
  StpCallbacks senderCallbacks;
  senderCallbacks.onEvent = [&](StpEvent e, const StpEventInfo& i) { model.OnEvent(e, i, SteadyMs()); };

  std::unique_ptr<StpUdpTransport> receiver;
  std::unique_ptr<StpUdpTransport> sender;
  net.RunIn(Side::kB, [&] {
    UdpEndpoint endpoint;
    endpoint.localIp = beamora::testing::NetLoss::Address(Side::kB);
    receiver = StpUdpTransport::Create(endpoint, config, receiverCallbacks, &run.error);
  });
  if (!receiver) return run;
  net.RunIn(Side::kA, [&] {
    UdpEndpoint endpoint;
    endpoint.localIp = beamora::testing::NetLoss::Address(Side::kA);
    endpoint.remoteIp = beamora::testing::NetLoss::Address(Side::kB);
    endpoint.remotePort = receiver->LocalPort();
    sender = StpUdpTransport::Create(endpoint, config, senderCallbacks, &run.error);
  });
  if (!sender) return run;

  // The frame clock: frames at their times, waiting in between.
  const int64_t end = start + duration.count();
  for (;;) {
    const int64_t now = SteadyMs();
    if (now >= end) break;
    if (each) each(now - start);
    if (auto frame = model.Due(now)) {
      sender->SendFrame(frame->info, frame->data.data(), frame->data.size());
      continue;
    }
    std::unique_lock lock(mutex);
    changed.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(2), [&] { return stop; });
  }
  const size_t sent = model.Summarize(0, 0, 0).sent;
  const auto settleEnd = std::chrono::steady_clock::now() + settle;
  while (model.FramesDelivered() < sent && std::chrono::steady_clock::now() < settleEnd) {
    std::unique_lock lock(mutex);
    changed.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(20), [&] { return stop; });
  }
  run.sender = sender->Session().GetStats();
  run.receiver = receiver->Session().GetStats();
  sender.reset();
  receiver.reset();
  run.outcome = model.Summarize(run.sender.packetsSent + run.sender.retransmissions, net.GetStats(Side::kA).dropped,
                                run.sender.retransmissions);
  return run;
}

}  // namespace marl::cast_transfer::stp::testing
