#pragma once

// What the event-tracking module hands to FakeDevman, read back from its
// recorded calls, and the base-information signal it follows.

#include <any>
#include <string>
#include <tuple>
#include <vector>

#include "beamora/testing/module_fakes/fake_devman.h"

namespace beamora::testing {

// One UploadMediaTrackInfo call.
struct MediaUpload {
  std::string path;
  std::string body;
  long long sendSpeedLimit = 0;
};

// The bodies of the UploadBuriedPointInfo calls so far, in call order.
inline std::vector<std::string> BuriedPointUploads(const FakeDevman& devman) {
  std::vector<std::string> bodies;
  for (const auto& call : devman.Calls()) {
    if (call.name != "UploadBuriedPointInfo") continue;
    bodies.push_back(std::get<0>(std::any_cast<std::tuple<std::string>>(call.arguments)));
  }
  return bodies;
}

// The UploadMediaTrackInfo calls so far, in call order.
inline std::vector<MediaUpload> MediaUploads(const FakeDevman& devman) {
  std::vector<MediaUpload> uploads;
  for (const auto& call : devman.Calls()) {
    if (call.name != "UploadMediaTrackInfo") continue;
    const auto& [path, body, limit] =
        std::any_cast<const std::tuple<std::string, std::string, long long>&>(call.arguments);
    uploads.push_back({path, body, limit});
  }
  return uploads;
}

// Emits onBehaviorBaseInfoUploaded(uploaded), as the module does after (or on
// failing) the base-information upload.
inline void RaiseBehaviorBaseInfoUploaded(FakeDevman& devman, bool uploaded) {
  devman.signals.onBehaviorBaseInfoUploaded(uploaded);
}

}  // namespace beamora::testing
