// km3_probe: one KM3 command to the pod as a second process would send it,
// over the device seam (BEAMORA_DEVICE_SIM names the simulator).
//   km3_probe pull KIND NAME OUT   typed pull into the host file OUT
//   km3_probe env NAME             the value on standard output
//   km3_probe version              the two version texts
//   km3_probe hold                 takes the device's lock, prints "held" and
//                                  keeps it until its standard input closes
// Exit status: 0 done, 1 the device was busy (another process held its
// lock), 2 failed, 3 not opened, 64 bad arguments.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "km3/km3_if_linux.h"

namespace {

int Outcome(bool ok, usblink::Km3IfLinux& k3) {
  if (ok) return 0;
  return k3.GetLastError() == 1 ? 1 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string command = argv[1];
  usblink::Km3IfLinux k3(nullptr, 0xC8, 1, nullptr, 0);
  const char* serial = std::getenv("KM3_PROBE_SERIAL");
  if (!k3.Open(0x6993, 0xB022, serial ? serial : "SIM0001", 0xFF02, 0, false)) return 3;
  int status = 64;
  if (command == "pull" && argc == 5) {
    const int result = k3.FilePull(static_cast<usblink::FileTypeR>(std::atoi(argv[2])), argv[3], argv[4], nullptr);
    std::printf("result %d\n", result);
    status = Outcome(result == 0, k3);
  } else if (command == "env" && argc == 3) {
    std::vector<char> value(2016, 0);
    const bool ok = k3.EnvGet(argv[2], value.data(), 0, 0);
    if (ok) std::printf("%s\n", value.data());
    status = Outcome(ok, k3);
  } else if (command == "hold" && argc == 2) {
    if (!k3.Channel()->MSG_Lock(1500)) return Outcome(false, k3);
    std::printf("held\n");
    std::fflush(stdout);
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
    k3.Channel()->MSG_Unlock();
    status = 0;
  } else if (command == "version" && argc == 2) {
    usblink::Version version{};
    const bool ok = k3.GetVersion(version);
    if (ok) std::printf("%.64s %.64s\n", version.text0, version.text1);
    status = Outcome(ok, k3);
  }
  k3.Close();
  return status;
}
