// The console menu "http" as a person at the console meets it.
#include <sstream>

#include "beamora/testing/log_capture.h"
#include "manager_fixture.h"
#include "marl/base/cli/console.h"
#include "marl/base/profile/profile.h"

namespace marl::connection::test {
namespace {

const std::string kSuccess = "\x1b[32m=== Command execute success ===\x1b[0m\n";

class Console : public ManagerTest {
 protected:
  // The menu this manager registered: the newest "http" of the root menu.
  std::shared_ptr<::cli::Menu> Menu() {
    std::shared_ptr<::cli::Menu> found;
    for (const auto& command : base::cli::GetRootMenu()->Commands()) {
      if (command->Name() == "http") found = std::dynamic_pointer_cast<::cli::Menu>(command);
    }
    return found;
  }
  // (taken, printed) for a line typed after the menu name.
  std::pair<bool, std::string> Run(const std::shared_ptr<::cli::Menu>& menu, const std::string& line) {
    std::istringstream in("http " + line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    std::ostringstream out;
    const bool taken = menu->Exec(words, out);
    return {taken, out.str()};
  }
  static std::string Stored(const std::string& key) {
    int value = 0;
    return base::profile::ProfileGet(key, value) ? std::to_string(value) : "absent";
  }
};

TEST_F(Console, CommandsStoreReadAndDeclineAsTheyShould) {
  auto menu = Menu();
  ASSERT_TRUE(menu);
  struct Row {
    const char* line;
    bool taken;
    std::string printed;  // without the banner; only for taken lines
    const char* key;
    const char* stored;
  };
  const Row rows[] = {
      {"Get-http-debug-log-size", true, "http log size : 1024 [10kb]\n", "global.http.log_size", "absent"},
      {"Get-http-debug-log-nums", true, "http log nums : 2\n", "global.http.log_nums", "absent"},
      {"Enable-debug-log 1", true, "success\n", "global.libcurl_log_open", "1"},
      {"Enable-debug-log 5", true, "success\n", "global.libcurl_log_open", "5"},
      {"Enable-debug-console 1", true, "success\n", "global.libcurl_log_console", "1"},
      {"Set-http-debug-log-size -5", true, "success\n", "global.http.log_size", "-5"},
      {"Get-http-debug-log-size", true, "http log size : -5 [10kb]\n", "global.http.log_size", "-5"},
      {"Set-http-debug-log-size 0", true, "success\n", "global.http.log_size", "0"},
      {"Set-http-debug-log-size +7", true, "success\n", "global.http.log_size", "7"},
      {"Set-http-debug-log-nums -2147483648", true, "success\n", "global.http.log_nums", "-2147483648"},
      {"Set-http-debug-log-nums 2147483648", false, "", "global.http.log_nums", "-2147483648"},
      {"Set-http-debug-log-nums 4294967296", false, "", "global.http.log_nums", "-2147483648"},
      {"Set-http-debug-log-nums 12x", false, "", "global.http.log_nums", "-2147483648"},
      {"Set-http-debug-log-nums -", false, "", "global.http.log_nums", "-2147483648"},
      {"Set-http-debug-log-nums", false, "", "global.http.log_nums", "-2147483648"},
      {"Set-http-debug-log-nums 1 2", false, "", "global.http.log_nums", "-2147483648"},
      {"Get-http-debug-log-size 3", false, "", "global.http.log_size", "7"},
      {"get-http-debug-log-size", false, "", "global.http.log_size", "7"},
      {"Enable-debug-log 0", true, "success\n", "global.libcurl_log_open", "0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    const auto [taken, printed] = Run(menu, row.line);
    EXPECT_EQ(taken, row.taken);
    EXPECT_EQ(printed, row.taken ? row.printed + kSuccess : "");
    EXPECT_EQ(Stored(row.key), row.stored);
  }
}

TEST_F(Console, DebugLogSwitchActsAtOnceAndHelpReadsAsListed) {
  auto menu = Menu();
  ASSERT_TRUE(menu);
  beamora::testing::LogCapture log;
  base::log::LogManager::SetLevel(base::log::Level::kDebug);
  EXPECT_TRUE(Run(menu, "Enable-debug-log 1").first);
  auto connection = Create();
  connection->SetUrl(m_sim->Base("plain"));
  EXPECT_EQ(connection->Get("/console/on").curlCode, 0);
  EXPECT_TRUE(log.WaitFor("[http]"));
  base::log::LogManager::SetLevel(base::log::Level::kInfo);
  EXPECT_TRUE(log.Contains("Command[Enable-debug-log] executing."));
  EXPECT_TRUE(log.Contains("Command[Enable-debug-log] execute success."));

  std::ostringstream help;
  menu->Help(help);
  EXPECT_EQ(help.str(), " - http\n\t(menu)\n");
  help.str("");
  menu->HelpAll(help);
  EXPECT_EQ(help.str(),
            " - Enable-debug-console <open>\n\tEnable curl debug log in console\n"
            " - Enable-debug-log <open>\n\tEnable curl debug log\n"
            " - Set-http-debug-log-size <size>\n\thttp log size\n"
            " - Get-http-debug-log-size\n\t\n"
            " - Set-http-debug-log-nums <nums>\n\thttp log nums\n"
            " - Get-http-debug-log-nums\n\t\n");
}

TEST_F(Console, CommandsOfAGoneManagerAnswerModuleNullptr) {
  auto menu = Menu();
  ASSERT_TRUE(menu);
  m_manager->StopMultiPerform();
  m_manager.reset();
  for (const char* line : {"Enable-debug-console 1", "Enable-debug-log 1", "Set-http-debug-log-size 3",
                           "Get-http-debug-log-size", "Set-http-debug-log-nums 3", "Get-http-debug-log-nums"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Run(menu, line), std::make_pair(true, "Module nullptr\n" + kSuccess));
  }
  for (const char* key : {"global.libcurl_log_console", "global.libcurl_log_open", "global.http.log_size",
                          "global.http.log_nums"}) {
    EXPECT_EQ(Stored(key), "absent") << key;
  }
}

TEST(ConvertCommand, FailuresGiveTheRedBannerOfTheirKind) {
  struct Case {
    std::function<std::string()> callable;
    std::string printed;
  };
  const Case cases[] = {
      {[]() -> std::string { throw base::exception::MarlException("store failed", 902001); },
       "\x1b[31m=== Command execute fail: [902001] store failed ===\x1b[0m\n"},
      {[]() -> std::string { throw std::runtime_error("plain failure"); },
       "\x1b[31m=== Command execute fail: plain failure ===\x1b[0m\n"},
      {[]() -> std::string { throw 5; }, "\x1b[31m=== Command execute fail: unknown exception ===\x1b[0m\n"},
  };
  for (const auto& c : cases) {
    ::cli::VariadicFunctionCommand<> command("Boom", base::cli::ConvertCommand(c.callable, "Boom", false), "", {});
    std::ostringstream out;
    EXPECT_TRUE(command.Exec({"Boom"}, out));
    EXPECT_EQ(out.str(), c.printed);
  }
}

}  // namespace
}  // namespace marl::connection::test
