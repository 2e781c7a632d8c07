#include "beamora/testing/event_decoder.h"

#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"

namespace beamora::testing {

namespace {

// Single-quoted for the shell; the options are the test's own texts.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

bool Succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace

std::string EventDecoderMissing() {
  if (!std::filesystem::exists("/usr/bin/python3")) return "python3 is not installed";
  int status = -1;
  ShellOutput("protoc --version >/dev/null 2>&1", &status);
  if (!Succeeded(status)) return "protoc is not installed";
  ShellOutput("/usr/bin/python3 -c 'import google.protobuf' >/dev/null 2>&1", &status);
  if (!Succeeded(status)) return "python3-protobuf is not installed";
  return {};
}

nlohmann::json DecodeEvents(const std::string& kind, const std::string& body,
                            const std::vector<std::string>& options) {
  static std::atomic<int> s_count{0};
  TempDir folder("decode_events_" + std::to_string(s_count++));
  const auto file = folder.path / "body.bin";
  std::ofstream(file, std::ios::binary) << body;
  std::string command = "/usr/bin/python3 " + Quoted(BEAMORA_DEVMAN_SIM_DIR "/decode_events.py") + " --kind " +
                        Quoted(kind) + " " + Quoted(file.string());
  for (const auto& option : options) command += " " + Quoted(option);
  auto result = nlohmann::json::parse(ShellOutput(command + " 2>/dev/null"), nullptr, false);
  return result.is_object() ? result : nlohmann::json();
}

bool DecodeRaw(const std::string& body, std::string* text) {
  static std::atomic<int> s_count{0};
  TempDir folder("decode_raw_" + std::to_string(s_count++));
  const auto file = folder.path / "body.bin";
  std::ofstream(file, std::ios::binary) << body;
  int status = -1;
  const auto out = ShellOutput("protoc --decode_raw < " + Quoted(file.string()) + " 2>&1", &status);
  if (text) *text = out;
  return Succeeded(status);
}

}  // namespace beamora::testing
