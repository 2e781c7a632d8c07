// The standard senders: FEC counts by loss and group size, the loss FEC is
// dimensioned for and how slowly it falls, when a group is protected, and
// retransmissions once within the retransmission interval and twice after.
#include <gtest/gtest.h>

#include <list>
#include <vector>

#include "nov_sender_variants.h"
#include "trace_capture.h"
#include "trpt_rigs.h"

namespace {

using sfutest::AnySenderRig;
using sfutest::SenderKind;

// Checks the FEC controller on its own first, then whole senders through AnySenderRig, whose owner
// records what the sender sends and which ratios it is told. Times are plain arguments, so the
// tests step to the exact boundary without sleeping. The sender tests about protection report a
// loss first, then send media and run WorkLoop or DetFecEncode; units added to owner.sent after
// the media are the FEC. The NACK test compares owner.sent in the same way to count retransmitted
// copies.
TEST(TrptFecCtrl, FecCountsFollowTheTableBelow20AndTheRatioAbove) {
  struct Row {
    uint32_t loss;
    uint32_t n;
    uint32_t fec;
  };
  // The count does not simply grow with the group: at 2 % it is 6 for 55 units, 5 for 56 and 6
  // again for 57. At 19 % it is 28 for both 64 and 200 units.
  const std::vector<Row> rows = {
      {0, 10, 0},   {1, 0, 0},     {1, 3, 0},   {1, 4, 1},   {5, 10, 3},   {2, 55, 6}, {2, 56, 5}, {2, 57, 6},
      {19, 64, 28}, {19, 200, 28}, {20, 10, 5}, {30, 10, 7}, {99, 10, 60}, {10, 1, 1}, {16, 1, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.loss << "% of " << row.n);
    // A fresh controller for the row keeps the loss of the row before from influencing this one.
    nov::TrptFecCtrl ctrl;
    ASSERT_TRUE(ctrl.SetUsedLoss(row.loss, 0));
    EXPECT_EQ(row.fec, ctrl.FecCount(row.n));
  }
  sfutest::TraceCapture trace;
  nov::TrptFecCtrl ctrl;
  // The accepted range ends at 99. A loss of 100 is refused with a trace, and the ratio reads 1.0
  // afterwards.
  EXPECT_FALSE(ctrl.SetUsedLoss(100, 0));
  EXPECT_TRUE(trace.Contains("Assert failed: _used_loss < 100"));
  EXPECT_EQ(1.0f, ctrl._status_ratio);
}

TEST(StandardSender, UsedLossRisesAtOnceAndFallsAfterItsWait) {
  struct Step {
    int64_t at;
    uint32_t loss;
    uint32_t used;
  };
  struct Row {
    const char* what;
    std::vector<Step> steps;
  };
  // The waits end strictly after their limit: 30 still holds at 4000 and becomes 15 at 4001.
  // Repeated lower reports do not restart the wait: those at 1000 and 5999 leave 10 in use, yet
  // 6001 still drops it to 0.
  const std::vector<Row> rows = {
      {"low loss waits 6 s, then falls to the report", {{0, 10, 10}, {1000, 0, 10}, {5999, 0, 10}, {6001, 0, 0}}},
      {"above 20 waits 4 s and keeps 15", {{0, 30, 30}, {4000, 0, 30}, {4001, 0, 15}}},
      {"above 40 falls after 2 s to 30", {{0, 60, 60}, {2000, 0, 60}, {2001, 0, 30}}},
      {"a higher report rises at once", {{0, 5, 5}, {10, 12, 12}}},
      {"the cap of 70 below 70 %, 80 above", {{0, 69, 69}, {10, 95, 80}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    AnySenderRig rig(SenderKind::kStandard, nov::MEDTRPT_APP_VIDEO);
    for (const Step& s : row.steps) {
      rig.sender->SetLossRate(s.loss, s.at);
      EXPECT_EQ(s.used, rig.sender->FecCtrl()._used_loss) << "at " << s.at;
    }
  }
  // Data without NACK of media is capped at 38.
  AnySenderRig data(SenderKind::kStandard, nov::MEDTRPT_APP_DATA);
  nov::SendInfo info = sfutest::TestSendInfo(1);
  // Set before Start, which takes the info. The 60 reported below would be used in full on the
  // video rig above.
  info.nackmedpkt = 0;
  data.sender->Start(info);
  data.sender->SetLossRate(60, 0);
  EXPECT_EQ(38u, data.sender->FecCtrl()._used_loss);
}

TEST(StandardSender, GroupsAreProtectedBySizeAndAge) {
  struct Row {
    nov::MEDTRPT_APP_TYPE type;
    int units;
    int64_t age;
    uint32_t delay_base;
    bool fec;
  };
  // Sixteen units need no age. Twelve units turn due between 32 and 33 ms, two units between 119
  // and 120 ms. A delay_base of 100 moves the limit up: twelve units at 64 ms still wait.
  const std::vector<Row> rows = {
      {nov::MEDTRPT_APP_VIDEO, 16, 0, 0, true},    {nov::MEDTRPT_APP_VIDEO, 12, 33, 0, true},
      {nov::MEDTRPT_APP_VIDEO, 12, 32, 0, false},  {nov::MEDTRPT_APP_VIDEO, 2, 119, 0, false},
      {nov::MEDTRPT_APP_VIDEO, 2, 120, 0, true},   {nov::MEDTRPT_APP_VIDEO, 12, 64, 100, false},
      {nov::MEDTRPT_APP_VIDEO, 14, 65, 100, true}, {nov::MEDTRPT_APP_DATA, 16, 0, 0, true},
      {nov::MEDTRPT_APP_DATA, 6, 63, 0, false},    {nov::MEDTRPT_APP_DATA, 6, 64, 0, true},
      {nov::MEDTRPT_APP_DATA, 3, 385, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "type " << row.type << ", " << row.units << " units, " << row.age << " ms");
    AnySenderRig rig(SenderKind::kStandard, row.type);
    rig.owner.delay_base = row.delay_base;
    // Without loss the FEC count is 0, so a group that is due would add nothing and look
    // unprotected.
    rig.sender->SetLossRate(10, 0);
    // The first unit enters at 0, so the time given to WorkLoop equals the age of the oldest unit.
    for (int i = 0; i < row.units; ++i) rig.Media(sfutest::Payload(i, 200), i == 0 ? 0 : 1);
    // Taken after the media, which the owner records too, so growth from here on comes from
    // WorkLoop.
    const size_t before = rig.owner.sent.size();
    rig.sender->WorkLoop(row.age);
    EXPECT_EQ(row.fec, rig.owner.sent.size() > before);
  }
  // A data frame's units wait for the frame: 63 of one timestamp stay unprotected.
  AnySenderRig frame(SenderKind::kStandard, nov::MEDTRPT_APP_DATA);
  frame.sender->SetLossRate(10, 0);
  for (int i = 0; i < 63; ++i) sfutest::SendMedia(*frame.sender, 2, sfutest::Payload(i, 100), 0);
  const size_t before = frame.owner.sent.size();
  // Called at 100 ms, an age at which six data units are already protected in the table above.
  frame.sender->DetFecEncode(100);
  EXPECT_EQ(before, frame.owner.sent.size());
}

TEST(StandardSender, ANumberIsResentOnceWithinTheIntervalAndTwiceAfter) {
  AnySenderRig rig(SenderKind::kStandard, nov::MEDTRPT_APP_VIDEO);
  rig.sender->SetRTT(50);  // interval 30 + 8192 / 2097 = 33 ms
  const int64_t ncrt = rig.sender->Ncrt();
  ASSERT_EQ(33, ncrt);
  for (int i = 0; i < 10; ++i) rig.Media(sfutest::Payload(i, 100), i);
  struct Step {
    int64_t at;
    std::list<uint16_t> nacks;
    size_t copies;
  };
  // The interval must be exceeded: 2 is first resent at 100, gets nothing at 133 and two copies at
  // 134. That resend starts a new interval, so 135 gives nothing again.
  const std::vector<Step> steps = {
      {100, {8, 2, 40}, 2},  // 40 was never sent; the numbers after it still are
      {100 + ncrt, {2}, 0},
      {101 + ncrt, {2}, 2},
      {102 + ncrt, {2}, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at);
    rig.owner.sent.clear();
    rig.sender->OnNackAcked(s.nacks, s.at);
    EXPECT_EQ(s.copies, rig.owner.sent.size());
  }
  // Number 5 has not been resent before and 1000 is far past the interval, so the silence comes
  // from the owner's dropped set.
  rig.owner.dropped = {5};
  rig.owner.sent.clear();
  rig.sender->OnNackAcked({5}, 1000);
  EXPECT_TRUE(rig.owner.sent.empty());
}

TEST(StandardSender, TheStatusRatioFollowsEveryFifthGeneration) {
  AnySenderRig rig(SenderKind::kStandard, nov::MEDTRPT_APP_VIDEO);
  rig.sender->SetLossRate(10, 0);
  const float expected = nov::TrptFecCtrl::ExpectedMediaRatio(10);
  EXPECT_FLOAT_EQ(expected, rig.sender->GetFecStatusRatio());
  // Clears ratios told so far, so the count below covers the five groups alone.
  rig.owner.ratios.clear();
  int64_t now = 0;
  for (int round = 0; round < 5; ++round) {
    // Sixteen units are protected without waiting for age, so one WorkLoop per round closes one
    // group.
    for (int i = 0; i < 16; ++i) rig.Media(sfutest::Payload(i, 100), ++now);
    rig.sender->WorkLoop(++now);
  }
  ASSERT_EQ(1u, rig.owner.ratios.size()) << "told once, after the fifth group";
  // 16 raw units and 6 FEC units a group: 16 / 22 measured, above the
  // expected ratio, which the status keeps.
  EXPECT_NEAR(16.0 / 22.0, rig.sender->FecCtrl()._measured_ratio, 1e-6);
  EXPECT_FLOAT_EQ(expected, rig.owner.ratios[0]);
}

}  // namespace
