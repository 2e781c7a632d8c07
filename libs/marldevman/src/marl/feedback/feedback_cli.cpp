/*
 * Puts a text command on the developer console that commits what was typed as a feedback report.
 * The module it talks to sits in a shared target whose mutex is held for the whole registration.
 */
#include "feedback_cli.h"

#include <mutex>
#include <string>
#include <vector>

#include "marl/base/cli/console.h"
#include "marl/console_target.h"

namespace marl::feedback {

namespace {

constexpr const char* kCommandName = "feedback.commit";

using CliTarget = ConsoleTarget<Feedback>;
CliTarget& Target() { return CliTarget::Get(); }

}  // namespace

void RegisterFeedbackCli(const std::weak_ptr<Feedback>& feedback) {
  auto& target = Target();
  std::lock_guard<std::mutex> lock(target.mutex);
  target.module = feedback;
  if (target.inserted) return;
  auto [menu, name] = base::cli::PrepareMenuAndCmdName(kCommandName);
  if (!menu || name.empty()) {
    // `inserted` stays false here, so the next registration tries the menu again; the module is
    // already set.
    base::log::LogManager::GetCommonLogger("marl.base.cli")->Warn("Insert cli [{}] fail.", kCommandName);
    return;
  }
  std::function<std::string(std::string)> callable = [](std::string desc) -> std::string {
    // Looked up at each run instead of captured, so the command follows the module of the latest
    // registration.
    const std::shared_ptr<Feedback> module = Target().Lock();
        if (!module) return {};
    Info info;
    info.type = FeedbackTypeOther;
    info.desc = std::move(desc);
    info.withLog = true;
    module->Commit(info);
    return {};
  };
  menu->Insert(std::make_shared<::cli::VariadicFunctionCommand<std::string>>(
      name, base::cli::ConvertCommand(std::move(callable), kCommandName, true), "other type feedback",
      std::vector<std::string>{"desc"}));
  target.inserted = true;
}

}  // namespace marl::feedback
