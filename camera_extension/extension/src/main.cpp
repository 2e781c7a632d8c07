// beamora-camera-extension: the user's virtual camera "Corvane Room Camera".
//   beamora-camera-extension [--loopback-in-use] [--version]
// Started by the camera-extension client library; ends 10 s after its last
// client left. A second instance finds the first answering and exits.
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "camera_extension_provider.h"

namespace {

std::string OwnFolder() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return ".";
  std::string self(path, static_cast<std::size_t>(n));
  return self.substr(0, self.rfind('/'));
}

// Beside the program in a build tree, else the installed resources.
std::string PlaceholderPath() {
  const std::string folder = OwnFolder();
  const std::string beside = folder + "/placeholder.png";
  if (::access(beside.c_str(), R_OK) == 0) return beside;
  return folder + "/../share/beamora/camera-extension/placeholder.png";
}

}  // namespace

int main(int argc, char** argv) {
  camext::ProviderOptions options;
  options.version = BEAMORA_VERSION;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", BEAMORA_VERSION);
      return 0;
    }
    if (std::strcmp(argv[i], "--loopback-in-use") == 0) {
      options.loopbackInUse = true;
    } else {
      std::fprintf(stderr, "usage: %s [--loopback-in-use] [--version]\n", argv[0]);
      return 2;
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  options.placeholder = PlaceholderPath();
  camext::CameraExtensionProvider provider(options);
  std::string error;
  bool alreadyRunning = false;
  if (!provider.Start(error, alreadyRunning)) {
    std::fprintf(stderr, "camera extension: %s\n", error.c_str());
    return alreadyRunning ? 0 : 1;
  }
  provider.Run();
  return 0;
}
