#pragma once
// The event-tracking module: forwards to its media-quality task and its
// behaviour task, and offers the latest meeting's upload record on the
// console.

#include <memory>

#include "buried_point_task.h"
#include "devman_task.h"
#include "marl/event_track/event_track.h"

namespace marl::common::event_track {

class EventTrackImpl final : public marl::event_track::EventTrack,
                             public std::enable_shared_from_this<EventTrackImpl> {
 public:
  static constexpr const char* kCommandName = "marl.event-track.get-latest-meeting-uploaded-info";

  // Builds the media task, then the behaviour task.
  EventTrackImpl();

  // Starts the media task, then the behaviour task, then registers the
  // console command from a task of the logic executor.
  void OnStart() override;
  // Sends (or drops) the queued behaviour events; media reports stay queued.
  void OnPause() override;
  // Disarms both timers; queued entries and the meeting record stay.
  void OnStop() override;
  void UploadBuriedPointEvent(const marl::event_track::BuriedPointEvent& event) override;
  void UploadMediaTrackEvent(const marl::event_track::MediaTrackInfo& info) override;
  void SetInTalk(bool inTalk) override;

  // For tests: the behaviour task's queue length.
  const BuriedPointTask& BehaviourTask() const { return *m_buriedPointTask; }

 private:
  static void RegisterCli(const std::weak_ptr<EventTrackImpl>& weakSelf);

  std::shared_ptr<DevmanTask> m_devmanTask;
  std::shared_ptr<BuriedPointTask> m_buriedPointTask;
};

}  // namespace marl::common::event_track
