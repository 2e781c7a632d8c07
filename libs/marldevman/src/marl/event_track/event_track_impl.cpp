#include "event_track_impl.h"

#include <mutex>

#include "marl/base/cli/console.h"
#include "marl/console_target.h"
#include "marl/base/threading/fiber.h"

namespace marl::common::event_track {

EventTrackImpl::EventTrackImpl()
    : m_devmanTask(std::make_shared<DevmanTask>()), m_buriedPointTask(std::make_shared<BuriedPointTask>()) {}

void EventTrackImpl::OnStart() {
  m_devmanTask->OnStart();
  m_buriedPointTask->OnStart();
  const std::weak_ptr<EventTrackImpl> weak = weak_from_this();
  base::threading::Fiber::Async(
      [weak] {
        if (weak.lock()) RegisterCli(weak);
      },
      base::threading::Fiber::GetLogicExecutor(), "event-track.RegisterCli");
}

void EventTrackImpl::OnPause() { m_buriedPointTask->UploadAll(); }

void EventTrackImpl::OnStop() {
  m_devmanTask->Stop();
  m_buriedPointTask->Stop();
}

void EventTrackImpl::UploadBuriedPointEvent(const marl::event_track::BuriedPointEvent& event) {
  m_buriedPointTask->UploadBuriedPointEvent(event);
}

void EventTrackImpl::UploadMediaTrackEvent(const marl::event_track::MediaTrackInfo& info) {
  m_devmanTask->UploadMediaTrackEvent(info);
}

void EventTrackImpl::SetInTalk(bool inTalk) { m_devmanTask->SetInTalk(inTalk); }

namespace {

using CliTarget = ConsoleTarget<EventTrackImpl>;
CliTarget& Target() { return CliTarget::Get(); }

}  // namespace

void EventTrackImpl::RegisterCli(const std::weak_ptr<EventTrackImpl>& weakSelf) {
  auto& target = Target();
  std::lock_guard<std::mutex> lock(target.mutex);
  target.module = weakSelf;
  if (target.inserted) return;
  auto [menu, name] = base::cli::PrepareMenuAndCmdName(kCommandName);
  if (!menu || name.empty()) {
    base::log::LogManager::GetCommonLogger("marl.base.cli")->Warn("Insert cli [{}] fail.", kCommandName);
    return;
  }
  std::function<std::string()> callable = []() -> std::string {
    const std::shared_ptr<EventTrackImpl> self = Target().Lock();
        return self ? self->m_devmanTask->GetLatestMeetingUploadedInfo() : std::string();
  };
  menu->Insert(std::make_shared<::cli::VariadicFunctionCommand<>>(
      name, base::cli::ConvertCommand(std::move(callable), kCommandName, true), "Get Last Meeting Uploaded Info",
      std::vector<std::string>{}));
  target.inserted = true;
}

}  // namespace marl::common::event_track
