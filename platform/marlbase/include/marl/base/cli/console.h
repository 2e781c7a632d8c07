#pragma once
// The framework's console: its root menu and the handler adaptor commands use.

#include <exception>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "marl/base/cli/cli.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/marlbase_export.h"
#include "marl/base/threading/fiber.h"

namespace marl::base::cli {

// The console's root menu, made at first use and kept for the process.
MARLBASE_EXPORT std::shared_ptr<::cli::Menu> GetRootMenu();

// Where a command of the dotted name `fullName` goes: its menu path (every
// part but the last, each a menu under the one before, the first under the
// root; missing menus are made and inserted) and its own name, the last
// part. "a.b.run" → menu "b" inside menu "a", name "run"; the command is then
// run as the line "a b run". A null menu or an empty name when a part is
// empty or there is only one part. Thread-safe against other calls of it.
MARLBASE_EXPORT std::pair<std::shared_ptr<::cli::Menu>, std::string> PrepareMenuAndCmdName(
    const std::string& fullName);

// Splits `line` at blanks and offers it to the root menu's commands; true
// when one took it.
MARLBASE_EXPORT bool ExecuteLine(const std::string& line, std::ostream& out);

// A command handler around `callable`: logs "Command[<name>] executing.",
// runs it (inline, or with `onLogicExecutor` as the task "Cli.CommandExecute"
// of the logic executor, waited for), writes its result and a line feed, then
// the green success banner; an exception gives the red failure banner and its
// log line instead. The banners always carry their colour sequences.
template <typename... Args>
std::function<void(std::ostream&, Args...)> ConvertCommand(std::function<std::string(Args...)> callable,
                                                           std::string name, bool onLogicExecutor) {
  return [callable = std::move(callable), name = std::move(name), onLogicExecutor](std::ostream& out, Args... args) {
    auto logger = log::LogManager::GetCommonLogger("marl.base.cli");
    try {
      logger->Info("Command[{}] executing.", name);
      std::string result;
      if (onLogicExecutor) {
        result = threading::Fiber::Await([&] { return callable(args...); }, threading::Fiber::GetLogicExecutor(),
                                         "Cli.CommandExecute");
      } else {
        result = callable(args...);
      }
      out << result << "\n" << std::flush;
      logger->Info("Command[{}] execute success.", name);
      out << "\x1b[32m=== Command execute success ===\x1b[0m\n" << std::flush;
    } catch (const exception::MarlException& error) {
      logger->Info("Command[{}] execute fail: [{}]{}", name, error.Code(), error.what());
      out << "\x1b[31m=== Command execute fail: [" << error.Code() << "] " << error.what() << " ===\x1b[0m\n"
          << std::flush;
    } catch (const std::exception& error) {
      logger->Info("Command[{}] execute fail: {}", name, error.what());
      out << "\x1b[31m=== Command execute fail: " << error.what() << " ===\x1b[0m\n" << std::flush;
    } catch (...) {
      logger->Info("Command[{}] execute fail: unknown exception", name);
      out << "\x1b[31m=== Command execute fail: unknown exception ===\x1b[0m\n" << std::flush;
    }
  };
}

}  // namespace marl::base::cli
