/*
 * Checks how command-line arguments turn into start-up switches and a start delay. Args puts a
 * program path in front of the given arguments, and two tables feed such lists to the parsers and
 * compare the answers.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "core/app_switches.h"

namespace {

QStringList Args(std::initializer_list<const char*> rest) {
  QStringList args{QStringLiteral("/opt/beamora/bin/beamora")};
  for (const char* arg : rest) args << QString::fromUtf8(arg);
  return args;
}

}  // namespace

TEST(AppSwitches, SwitchesMatchExactlyAnywhere) {
  struct Case {
    const char* arg;
    bool daemon, activeDaemon, imbed, noShow;
  };
  const Case cases[] = {
      {"daemon", true, false, false, false},        {"Daemon", false, false, false, false},
      {"--daemon", false, false, false, false},     {"no_show", false, false, false, true},
      {"active_daemon", false, true, false, false}, {"imbed_server", false, false, true, false},
      {"daemonx", false, false, false, false},
  };
  for (const auto& c : cases) {
    const QStringList args = Args({"x", c.arg});
    EXPECT_EQ(IsDaemonParam(args), c.daemon) << c.arg;
    EXPECT_EQ(IsActiceDaemonParam(args), c.activeDaemon) << c.arg;
    EXPECT_EQ(IsAppLoadBySDKImbed(args), c.imbed) << c.arg;
    EXPECT_EQ(NeedShowWindow(false, args), !c.noShow) << c.arg;
  }
  // With true as the first argument the answer is no window, even though no_show is absent from
  // the list.
  EXPECT_FALSE(NeedShowWindow(true, Args({})));
  EXPECT_TRUE(NeedShowWindow(false, Args({})));
  // The program path itself is compared too.
  EXPECT_TRUE(IsDaemonParam(QStringList{QStringLiteral("daemon")}));
}

TEST(AppSwitches, DelayTakesTheFirstTwoPartArgument) {
  struct Case {
    std::initializer_list<const char*> args;
    int seconds;
  };
  // An argument with two equals signs is passed over, so delay=1=2 followed by delay=2 gives 2.
  // Negative or non-numeric values give 0, and xdelay=3 still counts as 3.
  const Case cases[] = {
      {{"delay=3"}, 3},
      {{"delay=0"}, 0},
      {{"delay=-1"}, 0},
      {{"delay=x"}, 0},
      {{"delay=1=2", "delay=2"}, 2},
      {{"xdelay=3"}, 3},
      {{"delay=100"}, 100},
      {{"delay"}, 0},
      {{}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(DelaySeconds(Args(c.args)), c.seconds) << *c.args.begin();
}
