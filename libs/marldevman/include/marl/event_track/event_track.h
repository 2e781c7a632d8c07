#pragma once
// The event-tracking module: usage events and media-quality reports, batched
// and uploaded through the device-management module. Found through the
// module manager by this type; it has no signals.

#include "marl/base/module/module.h"
#include "marl/event_track/event_track_records.h"

namespace marl::event_track {

// Every operation runs on the framework's logic executor. The virtual slots,
// in this order, are a contract with the client API.
class __attribute__((visibility("default"))) EventTrack : public base::module::Module {
 public:
  ~EventTrack() override = default;

  // Queues the event; it is uploaded later, once the device's base
  // information has reached the server.
  virtual void UploadBuriedPointEvent(const BuriedPointEvent& event) = 0;
  // A join report is uploaded before this returns (a failed upload throws);
  // periodic and leave reports are queued.
  virtual void UploadMediaTrackEvent(const MediaTrackInfo& info) = 0;
  // While in a talk, media uploads run under the configured send-speed limit.
  virtual void SetInTalk(bool inTalk) = 0;
};

}  // namespace marl::event_track
