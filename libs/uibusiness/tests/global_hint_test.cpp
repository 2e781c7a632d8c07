#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "beamora/testing/ui.h"
#include "uibusiness/global_hint/global_hint.h"

namespace {

using beamora::testing::WaitUntilUi;

class Recorder : public CGlobalHintProcessor {
 public:
  void ShowHint(const GLOBAL_HINT_DATA& data) override {
    shown << data.strHint;
    extras.push_back(data.nExtra);
  }
  QStringList shown;
  std::vector<int> extras;
};

class QObjectRecorder : public QObject, public Recorder {};

GLOBAL_HINT_DATA Hint(int location, int emergency, const QString& text, int extra = 0) {
  GLOBAL_HINT_DATA d;
  d.location = static_cast<GLOBAL_HINT_LOCATION>(location);
  d.eEmergency = static_cast<GLOBAL_HINT_EMERGENCY>(emergency);
  d.strHint = text;
  d.nExtra = extra;
  return d;
}

TEST(GlobalHintTest, RecordOperations) {
  GLOBAL_HINT_DATA a = Hint(3, 2, "x", 1), b = Hint(3, 2, "x", 9);
  EXPECT_TRUE(a == b);  // nExtra is not compared
  b.nTag = 4;
  EXPECT_FALSE(a == b);
  a.reset();
  EXPECT_EQ(a.location, 0);
  EXPECT_TRUE(a.strHint.isEmpty());
  EXPECT_EQ(a.nExtra, 1);  // kept by reset
  GLOBAL_HINT_DATA c;
  c = b;
  EXPECT_EQ(c.nExtra, 9);
}

// Each case on its own location with a short interval; the display order and
// which hints were shown at once.
TEST(GlobalHintTest, SequencesPerLocation) {
  struct Case {
    const char* name;
    std::function<void(int location)> run;
    QStringList expected;
  };
  const auto show = [](int location, int emergency, const char* text) {
    modGlobalHintShowGlobalHint(Hint(location, emergency, text));
  };
  const std::vector<Case> cases = {
      {"queued ones in order", [&](int l) { show(l, 2, "a"); show(l, 2, "b"); show(l, 2, "c"); }, {"a", "b", "c"}},
      {"priority 1 before older queued, reversed among themselves",
       [&](int l) { show(l, 2, "a"); show(l, 2, "b"); show(l, 1, "p"); show(l, 1, "q"); }, {"a", "q", "p", "b"}},
      {"priority 0 at once", [&](int l) { show(l, 2, "a"); show(l, 2, "b"); show(l, 0, "now"); }, {"a", "now", "b"}},
      {"idle shows at once again", [&](int l) { show(l, 1, "a"); }, {"a"}},
  };
  int location = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder display;
    registerGlobalHintProcessor(static_cast<GLOBAL_HINT_LOCATION>(++location), &display);
    setGlobalHintInterval(static_cast<GLOBAL_HINT_LOCATION>(location), 60);
    c.run(location);
    ASSERT_FALSE(display.shown.isEmpty());
    EXPECT_EQ(display.shown.front(), c.expected.front());  // the first one at once
    ASSERT_TRUE(WaitUntilUi([&] { return display.shown.size() >= c.expected.size(); }));
    EXPECT_EQ(display.shown, c.expected);
    unregisterGlobalHintProcessor(static_cast<GLOBAL_HINT_LOCATION>(location));
  }
}

TEST(GlobalHintTest, RegistrationRules) {
  Recorder first, second;
  modGlobalHintShowGlobalHint(QString("before any registration"));  // location 0 has no queue: dropped
  setGlobalHintInterval(static_cast<GLOBAL_HINT_LOCATION>(200), 10);  // not registered: nothing
  registerGlobalHintProcessor(static_cast<GLOBAL_HINT_LOCATION>(200), &first);
  modGlobalHintShowGlobalHint(Hint(200, 2, "a", 42));
  EXPECT_EQ(first.shown, QStringList{"a"});
  EXPECT_EQ(first.extras, std::vector<int>{42});
  // A second display keeps the queue and the running timer (3000 ms again: the next waits).
  registerGlobalHintProcessor(static_cast<GLOBAL_HINT_LOCATION>(200), &second);
  modGlobalHintShowGlobalHint(Hint(200, 2, "b"));
  EXPECT_TRUE(second.shown.isEmpty());
  setGlobalHintInterval(static_cast<GLOBAL_HINT_LOCATION>(200), 30);
  modGlobalHintShowGlobalHint(Hint(200, 0, "now"));  // at once, fresh 30 ms interval
  EXPECT_EQ(second.shown, QStringList{"now"});
  ASSERT_TRUE(WaitUntilUi([&] { return second.shown.size() == 2; }));
  EXPECT_EQ(second.shown.at(1), "b");

  // Unregistered: hints queue but nobody shows them; a destroyed QObject display counts as unregistered.
  auto display = std::make_unique<QObjectRecorder>();
  registerGlobalHintProcessor(static_cast<GLOBAL_HINT_LOCATION>(201), display.get());
  setGlobalHintInterval(static_cast<GLOBAL_HINT_LOCATION>(201), 20);
  modGlobalHintShowGlobalHint(Hint(201, 2, "x"));
  modGlobalHintShowGlobalHint(Hint(201, 2, "y"));
  EXPECT_EQ(display->shown, QStringList{"x"});
  display.reset();  // destroyed while its timer runs: the timeout finds no display
  modGlobalHintShowGlobalHint(Hint(201, 0, "z"));
  EXPECT_TRUE(beamora::testing::StaysFalse([] { return false; }, std::chrono::milliseconds(60),
                                           [] { QCoreApplication::processEvents(); }));
  Recorder again;
  registerGlobalHintProcessor(static_cast<GLOBAL_HINT_LOCATION>(201), &again);  // the queue starts empty
  modGlobalHintShowGlobalHint(Hint(201, 1, "fresh"));
  EXPECT_EQ(again.shown, QStringList{"fresh"});
  unregisterGlobalHintProcessor(static_cast<GLOBAL_HINT_LOCATION>(200));
  unregisterGlobalHintProcessor(static_cast<GLOBAL_HINT_LOCATION>(201));
}

}  // namespace
