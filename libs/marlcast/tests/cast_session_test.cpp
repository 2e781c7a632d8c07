/*
 * Checks the helpers and signals of a cast session: enum printing, codec lookup, the process-wide
 * cast id counter, and the connection and active signals. The counter runs from 1 to 100, wraps
 * and steps over held ids. It outlives a single test, so each counter test starts from wherever
 * the counter stands and gives back what it held. The signal test connects its handlers on the
 * logic executor and waits until the expected number of events has been recorded before comparing
 * them.
 */
#include "marl/cast/sessions/cast_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <vector>

#include "beamora/testing/drain.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "marl/base/threading/fiber.h"

namespace marl::cast {
namespace {

using beamora::testing::WaitUntil;
using marl::base::threading::Fiber;

// A value with an enumerator prints its qualified name, and one without, such as 7 or -1 for
// CastState, prints its number after the type name.
TEST(CastEnumPrinters, NamesAndOutOfRangeForm) {
  struct Row {
    std::string printed;
    std::string expected;
  } rows[] = {
      {ToString(CastStateIdle), "marl::cast::CastState::CastStateIdle"},
      {ToString(CastStateWaitResStart2), "marl::cast::CastState::CastStateWaitResStart2"},
      {ToString(static_cast<CastState>(7)), "(marl::cast::CastState::7"},
      {ToString(static_cast<CastState>(-1)), "(marl::cast::CastState::-1"},
      {ToString(ConStateReconnecting), "marl::cast::ConnectionState::ConStateReconnecting"},
      {ToString(ConStateNotConnected2), "marl::cast::ConnectionState::ConStateNotConnected2"},
      {ToString(static_cast<ConnectionState>(5)), "(marl::cast::ConnectionState::5"},
      {ToString(HARDWARE_CODED), "marl::cast::CastType::HARDWARE_CODED"},
      {ToString(static_cast<CastType>(2)), "(marl::cast::CastType::2"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.printed, row.expected);
}

// The whole name has to match. H2645 merely begins like a known name and gets 1, the same fallback
// as VP8 and the empty string, which is also the type of H264.
TEST(CastSessionStatics, CodecTypeIgnoresCase) {
  struct Row {
    const char* name;
    int type;
  } rows[] = {{"H264", 1}, {"h265", 2}, {"Mjpeg", 3}, {"yuv", 4}, {"", 1}, {"VP8", 1}, {"H2645", 1}};
  for (const auto& row : rows) EXPECT_EQ(CastSession::GetCodecType(row.name), row.type) << row.name;
}

// The counter is process-wide, so the test reads the sequence from wherever
// it stands.
TEST(CastSessionStatics, NextCastIdWrapsAfterHundredAndSkipsHeldIds) {
  int previous = CastSession::NextCastId();
  ASSERT_GE(previous, 1);
  // 250 takes pass the step from 100 back to 1 at least twice, wherever the counter began.
  for (int i = 0; i < 250; ++i) {
    const int id = CastSession::NextCastId();
    EXPECT_EQ(id, previous < 100 ? previous + 1 : 1);
    previous = id;
  }
  // Hold the next two ids: the counter steps over them.
  const int held1 = previous < 100 ? previous + 1 : 1;
  // The next id in sequence after held1, with the same wrap. If previous is 99, the held ids are
  // 100 and 1, and the next take must give 2.
  const int held2 = held1 < 100 ? held1 + 1 : 1;
  CastSession::HoldCastId(held1);
  CastSession::HoldCastId(held2);
  const int next = CastSession::NextCastId();
  EXPECT_NE(next, held1);
  EXPECT_NE(next, held2);
  EXPECT_EQ(next, held2 < 100 ? held2 + 1 : 1);
  // A hold left behind would make later tests in this process miss these ids.
  CastSession::ReleaseCastId(held1);
  CastSession::ReleaseCastId(held2);

  // With every id held there is none to give: 0 and an error line.
  beamora::testing::LogCapture log;
  // The two earlier holds are released by now, so this loop holds each of the 100 ids once and the
  // second loop undoes it completely.
  for (int id = 1; id <= 100; ++id) CastSession::HoldCastId(id);
  EXPECT_EQ(CastSession::NextCastId(), 0);
  EXPECT_TRUE(log.Contains("NextCastId all 100 ids are held"));
  for (int id = 1; id <= 100; ++id) CastSession::ReleaseCastId(id);
  EXPECT_GE(CastSession::NextCastId(), 1);
}

TEST(CastSessionStatics, NextCastIdIsOneCounterAcrossThreads) {
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::vector<int> ids;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        const int id = CastSession::NextCastId();
        // The lock guards the vector alone and is taken after the id, so the takes themselves run
        // unguarded against one another. An id handed out twice would leave the set smaller than
        // 100.
        std::lock_guard lock(mutex);
        ids.push_back(id);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 100 takes in a row hand out each of the 100 ids once.
  EXPECT_EQ(std::set<int>(ids.begin(), ids.end()).size(), 100u);
}

TEST(CastSessionStatics, SessionHoldsItsCastIdUntilDestroyed) {
  auto session = std::make_unique<CastSession>(5, ProtocolTypeUcp2, false);
  const int first = CastSession::NextCastId();
  // The id that the next take would return, so the first pass of the loop below would already hit
  // it if the session did not hold it.
  const int held = first < 100 ? first + 1 : 1;
  session->SetCastId(held);
  for (int i = 0; i < 99; ++i) EXPECT_NE(CastSession::NextCastId(), held);
  session.reset();
  std::set<int> seen;
  // With nothing held, 100 takes go once round the counter and must meet the id that the destroyed
  // session gave back.
  for (int i = 0; i < 100; ++i) seen.insert(CastSession::NextCastId());
  EXPECT_TRUE(seen.count(held));
}

// Handlers add events on the executor's thread while the test polls, so both sides take the mutex,
// and Get hands out a copy that can be compared without it.
struct Recorded {
  std::mutex mutex;
  std::vector<std::string> events;
  void Add(std::string e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  }
  std::vector<std::string> Get() {
    std::lock_guard lock(mutex);
    return events;
  }
};

TEST(CastSessionBase, ConnectStateAndActiveSignals) {
  CastSession session(42, ProtocolTypeUcp2, false);
  Recorded rec;
  // One executor for the three handlers lets the test compare the order across the signals, not
  // just the events themselves.
  auto logic = Fiber::GetLogicExecutor();
  auto c1 = session.onConnectionStateChanged.Connect(
      [&](ConnectionState s) { rec.Add("state:" + std::to_string(s)); }, logic, "t.state");
  auto c2 = session.onConnectionStateChanged2.Connect(
      [&](ConnectionState s, ProtocolType p, bool active) {
        rec.Add("state2:" + std::to_string(s) + "," + std::to_string(p) + "," + std::to_string(active));
      },
      logic, "t.state2");
  auto c3 = session.onActiveChanged.Connect(
      [&](long long h, bool a) { rec.Add("active:" + std::to_string(h) + "," + std::to_string(a)); }, logic,
      "t.active");

  session.UpdateConnectstate(ConStateNotConnected);  // the stored state: nothing
  session.UpdateConnectstate(ConStateConnecting);    // inactive: only the second signal
  session.SetActiveStatus(true, false);
  session.SetActiveStatus(true, false);  // no change, no force: nothing
  session.SetActiveStatus(true, true);   // forced: again
  session.UpdateConnectstate(ConStateConnected);
  ASSERT_TRUE(WaitUntil([&] { return rec.Get().size() == 5; }));
  // 42 is the handle given to the constructor. In a state2 entry the numbers are the state, the
  // protocol type and the active flag, so state2:1,4,0 is the connecting step taken while
  // inactive. Once the session is active, a change raises the first signal and then the second.
  EXPECT_EQ(rec.Get(), (std::vector<std::string>{"state2:1,4,0", "active:42,1", "active:42,1", "state:2",
                                                 "state2:2,4,1"}));
  // The protocol alone is not enough: the same type with the opposite flag is no match, whether
  // the session was built with true or false.
  EXPECT_TRUE(session.IsMatchType(ProtocolTypeUcp2, false));
  EXPECT_FALSE(session.IsMatchType(ProtocolTypeUcp2, true));
  CastSession pod(7, ProtocolTypePodUcp, true);
  EXPECT_FALSE(pod.IsMatchType(ProtocolTypePodUcp, false));
  EXPECT_TRUE(pod.IsMatchType(ProtocolTypePodUcp, true));
}

}  // namespace
}  // namespace marl::cast
