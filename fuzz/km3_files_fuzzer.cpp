// The KM3 Linux file commands against a scripted device (km3_scripted_channel.h):
// descriptor copies into a host path and into a buffer, the log export,
// pushes of a host file and of data, typed pulls into a path, a string and
// the test pull, and the file check. Host files stay within the pull cap,
// a buffer's reported length within its capacity, and nothing is written
// outside the harness's folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "fuzz_input.h"
#include "km3/km3_if_linux.h"
#include "km3_scripted_channel.h"
#include "rushing_clock.h"
#include "usblink/os_util.h"
#include "usblink/tracer.h"

namespace {

namespace fs = std::filesystem;
using namespace usblink;

struct Folder {
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "fuzz_km3_XXXXXX").string();
    path = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
  }
  ~Folder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  fs::path path;
};

void CheckHostFile(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (!ec) BEAMORA_FUZZ_CHECK(size <= static_cast<uintmax_t>(usblink::kMaxAnnouncedBytes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Tracer::Instance().SetLevel(0);
  static fuzzing::RushingClock clock;
  static Folder folder;
  if (folder.path.empty()) return 0;
  SetClockForTesting(&clock);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder.path, ec)) fs::remove_all(entry.path(), ec);
  const fs::path pushed = folder.path / "push.bin";
  if (std::FILE* f = std::fopen(pushed.c_str(), "wb")) {
    const std::string bytes(5000, 'p');
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  auto channel = std::make_shared<fuzzing::ScriptedChannel>(beamora::fuzz::SplitDatagrams(data, size));
  Km3IfLinux k3(nullptr, 0xC8, 0, channel, 0);

  const fs::path pulled = folder.path / "pulled.bin";
  k3.FilePull(pulled.c_str(), "/data/file");
  CheckHostFile(pulled);

  char buffer[8192];
  unsigned int length = sizeof(buffer);
  if (k3.FilePullData(buffer, &length, "/data/small")) BEAMORA_FUZZ_CHECK(length <= sizeof(buffer));
  BEAMORA_FUZZ_CHECK(length <= sizeof(buffer));

  const fs::path logs = folder.path / "logs.tar";
  k3.LogExport(logs.c_str(), 100);
  CheckHostFile(logs);

  k3.FilePush(pushed.c_str(), "/data/up");
  char up[300] = {1, 2, 3};
  k3.FilePushData(up, sizeof(up), "/data/up2");

  const fs::path typed = folder.path / "typed.bin";
  k3.FilePull(FileTypeR{9}, "version.json", typed.c_str(), nullptr);
  CheckHostFile(typed);
  std::string text;
  if (k3.FilePull(FileTypeR{8}, std::string("mac.data"), text, nullptr) == 0) {
    BEAMORA_FUZZ_CHECK(text.size() <= static_cast<size_t>(usblink::kMaxAnnouncedBytes));
  }
  const fs::path tested = folder.path / "tested.bin";
  k3.TestFilePull(FileTypeR{9}, "version.json", tested.c_str(), nullptr);
  CheckHostFile(tested);
  k3.FilePush(FileTypeW{9}, pushed.c_str(), nullptr);
  k3.FileCheck(FileTypeR{12}, FileCheckInfo{}, 100);

  for (const auto& entry : fs::directory_iterator(folder.path, ec)) {
    const std::string name = entry.path().filename().string();
    BEAMORA_FUZZ_CHECK(name == "push.bin" || name == "pulled.bin" || name == "logs.tar" || name == "typed.bin" ||
                       name == "tested.bin");
  }
  SetClockForTesting(nullptr);
  return 0;
}
