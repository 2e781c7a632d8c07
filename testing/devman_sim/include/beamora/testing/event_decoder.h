#pragma once
// The data platform's reading of captured report bodies, by tools that share
// nothing with the client's code: decode_events.py (the platform's own
// schema in testing/devman_sim/proto, compiled with protoc at run time) and
// `protoc --decode_raw`.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace beamora::testing {

// Empty when python3 with its protobuf runtime and protoc are there; else
// what is missing (for BEAMORA_FIXTURE_UNAVAILABLE).
std::string EventDecoderMissing();

// decode_events.py's verdict on `body` uploaded to the path ending in `kind`
// (behaviors_event, behaviors, report, join, leave), with its further
// options (`--content-type`, `--since`, `--until`, `--vocabulary`) in
// `options`. Its JSON object ("problems" empty when the platform accepts the
// body); null when the decoder printed none.
nlohmann::json DecodeEvents(const std::string& kind, const std::string& body,
                            const std::vector<std::string>& options = {});

// `protoc --decode_raw` of `body`; false when protoc refuses it.
bool DecodeRaw(const std::string& body, std::string* text = nullptr);

}  // namespace beamora::testing
