/*
 * Compares what the environment classes report about memory, resolvers, autostart, system version,
 * kernel variables and network state with fixed values or with what shell tools read from the same
 * system. Expected values are worked out at run time, so the cases hold on differing machines. The
 * autostart case redirects the configuration folder through an environment variable and puts it
 * back at the end. The online check runs in a separate probe program, because it has to be started
 * inside its own network namespace.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <sstream>
#include <string>
#include <vector>

#include "beamora/os/autostart.h"
#include "beamora/testing/command.h"
#include "beamora/testing/fixture.h"
#include "uibusiness/os_env/mac_os_x_env.h"
#include "uibusiness/os_env/os_env.h"

namespace {

using beamora::testing::RunCommand;

// Blank lines are dropped, so empty command output gives an empty list and not one empty entry.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Only the output is kept; a script that fails shows up as empty or partial text, not as an error.
std::string Sh(const std::string& script) { return RunCommand({"sh", "-c", script}).output; }

TEST(OSEnv, FixedAnswersAndResolversAsTheSystemListsThem) {
  EXPECT_EQ(OSEnv::GetPhysicalMemory(), 0);
  EXPECT_TRUE(OSEnv::GetCpuName().isEmpty());
  std::vector<std::string> expected =
      Lines(Sh("awk '/^nameserver/{print $2}' /etc/resolv.conf 2>/dev/null | grep -v ':' | head -n 3"));
  expected.push_back("8.8.8.8");
  expected.push_back("8.8.8.4");
  EXPECT_EQ(OSEnv::GetResolvers(), expected);
}

TEST(OSEnv, AutostartEntryAddedOnceThenRemoved) {
  QTemporaryDir config;
  const QByteArray old = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  const std::string entry = beamora::os::AutostartEntryPath(QCoreApplication::applicationName().toStdString());
  // Searching with rfind at position 0 tests for a prefix. The case stops here if the entry would
  // land outside the temporary folder, before anything is written to a user's real autostart
  // folder.
  ASSERT_EQ(entry.rfind(config.path().toStdString() + "/autostart/", 0), 0u) << entry;

  EXPECT_FALSE(OSEnv::AppPowerUp());
  OSEnv::SetAppPowerUp(true);
  EXPECT_TRUE(OSEnv::AppPowerUp());
  QFile file(QString::fromStdString(entry));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray first = file.readAll();
  file.close();
  EXPECT_TRUE(first.contains("Exec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\"\n")) << first.data();
  // Switching on a second time must leave the file byte for byte the same, with no second entry in
  // it.
  OSEnv::SetAppPowerUp(true);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), first);
  file.close();
  const auto validate = RunCommand({"desktop-file-validate", entry});
  // A negative exit code with no output is taken as the validator not having started, which fails
  // the case instead of skipping the check.
  if (validate.exitCode < 0 && validate.output.empty()) {
    ADD_FAILURE() << "desktop-file-validate did not run";
  } else {
    EXPECT_EQ(validate.exitCode, 0) << validate.output;
  }

  // An entry of the same name for another program is not ours.
  OSEnv::SetAppPowerUp(false);
  EXPECT_FALSE(OSEnv::AppPowerUp());
  EXPECT_FALSE(QFile::exists(QString::fromStdString(entry)));
  // This entry has the same file name but another program in it, so ownership has to be judged by
  // the Exec program. Going by the name alone would report autostart as on and delete the other
  // program's entry.
  ASSERT_TRUE(beamora::os::AddAutostartEntry(QCoreApplication::applicationName().toStdString(), "/usr/bin/other"));
  EXPECT_FALSE(OSEnv::AppPowerUp());
  OSEnv::SetAppPowerUp(false);
  EXPECT_TRUE(QFile::exists(QString::fromStdString(entry)));
  // If the variable was unset before, this leaves it empty, which the XDG base directory rules
  // treat like unset.
  qputenv("XDG_CONFIG_HOME", old);
}

TEST(OSEnv, ExecQuotingRoundTripsAwkwardPaths) {
  // The last path collects characters with a meaning in a quoted Exec value: quote, dollar,
  // backtick and backslash, and the percent sign that starts a field code.
  for (const std::string path : {"/opt/app/beamora", "/opt/my app/x", "/o/\"q\"/$HOME/`x`/back\\slash/100%"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(beamora::os::ExecProgram(beamora::os::QuoteExecProgram(path)), path);
  }
  // Unquoted, the program ends at the first space; a quote that is never closed gives an empty
  // program.
  EXPECT_EQ(beamora::os::ExecProgram("/usr/bin/plain --flag"), "/usr/bin/plain");
  EXPECT_EQ(beamora::os::ExecProgram("\"/unterminated"), "");
}

TEST(MacOSXEnv, VersionsAndKernelVariablesAsTheSystemReportsThem) {
  const std::string id = Sh(". /etc/os-release 2>/dev/null; printf %s \"$VERSION_ID\"");
  std::vector<int> parts;
  std::istringstream in(id);
  std::string part;
  while (std::getline(in, part, '.')) parts.push_back(std::atoi(part.c_str()));
  // Pads or cuts to three numbers: "22.04" becomes 22, 4, 0, and a system without VERSION_ID gives
  // 0, 0, 0.
  parts.resize(3, 0);
  EXPECT_EQ(MacOSXEnv::GetSystemVersionMajor(), parts[0]) << id;
  EXPECT_EQ(MacOSXEnv::GetSystemVersionMinor(), parts[1]) << id;
  EXPECT_EQ(MacOSXEnv::GetSystemVersionBugFix(), parts[2]) << id;

  const std::string ostype = Sh("sysctl -n kernel.ostype 2>/dev/null || cat /proc/sys/kernel/ostype");
  // The command ends its output with a newline and GetSysctlValue does not, so one is added before
  // comparing.
  EXPECT_EQ(MacOSXEnv::GetSysctlValue("kernel.ostype").toStdString() + "\n", ostype);
  EXPECT_EQ(MacOSXEnv::GetSysctlIntValue("kernel.pid_max"), std::stoi(Sh("cat /proc/sys/kernel/pid_max")));
  // Computed the same way on any machine: a CPU without "model name" (ARM)
  // gives an empty model, and a core is a distinct (physical id, core id) pair
  // of one processor block, none where the kernel lists neither.
  EXPECT_EQ(MacOSXEnv::GetCpuModel().toStdString(),
            Sh("awk '/^model name[ \\t]*:/ {v = substr($0, index($0, \":\") + 1); gsub(/^[ \\t]+|[ \\t]+$/, \"\", v); "
               "printf \"%s\", v; exit}' /proc/cpuinfo"));
  // An empty RS makes awk read one blank-line-separated processor block per record, with each line
  // a field. Two threads of one core both print "0,0", which sort -u reduces to one.
  EXPECT_EQ(MacOSXEnv::GetCpuCoreCount(),
            std::stoi(Sh("awk -v RS= -F'\\n' '{p = \"\"; c = \"\"; for (i = 1; i <= NF; i++) {split($i, kv, /[ \\t]*:[ \\t]*/); "
                         "if (kv[1] == \"physical id\") p = kv[2]; if (kv[1] == \"core id\") c = kv[2]} "
                         "if (p != \"\" || c != \"\") print p \",\" c}' /proc/cpuinfo | sort -u | wc -l")));
  // The list mixes a directory, a missing variable and malformed names. All must give empty text
  // and 0, so a caller cannot tell a variable whose value is 0 from a failed lookup.
  for (const char* unsafe : {"", "kernel", "kernel.no_such_variable", "../../etc/passwd", "kernel/ostype",
                             "kernel..ostype", ".kernel", "kernel.ostype.", "kernel.ost ype", "-kernel.ostype"}) {
    SCOPED_TRACE(unsafe);
    EXPECT_TRUE(MacOSXEnv::GetSysctlValue(unsafe).isEmpty());
    EXPECT_EQ(MacOSXEnv::GetSysctlIntValue(unsafe), 0);
  }
}

std::string Probe(bool ownNetwork) {
  std::vector<std::string> argv{UIBUSINESS_OS_ENV_PROBE};
  // The prefix makes unshare start the probe in a new network namespace, leaving this test's own
  // network untouched.
  if (ownNetwork) argv.insert(argv.begin(), {"unshare", "-n"});
  return RunCommand(argv).output;
}

TEST(OnlineNetns, OfflineInAFreshNetworkNamespaceOnlineWithADefaultRoute) {
  const std::string isolated = Probe(true);
  // The probe prints "online" with either answer, so its absence means that the probe never ran,
  // for instance because unshare was not permitted.
  if (isolated.find("online") == std::string::npos) {
    BEAMORA_FIXTURE_UNAVAILABLE("no network namespace (unshare -n): " + isolated);
  }
  EXPECT_NE(isolated.find("online 0"), std::string::npos) << isolated;
  // Being offline is an ordinary answer and must not write to the UI log.
  EXPECT_EQ(isolated.find("log "), std::string::npos) << isolated;
  // The online half needs an IPv4 default route on the host; without one, or without the ip tool,
  // it is skipped.
  if (Sh("ip -4 route show default 2>/dev/null").empty()) GTEST_SKIP() << "this computer has no default route";
  EXPECT_NE(Probe(false).find("online 1"), std::string::npos);
}

}  // namespace
