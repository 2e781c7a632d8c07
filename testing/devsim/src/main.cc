// beamora_devsim --control PATH --devices FILE.json: serves the devices of
// FILE.json ({"devices":[…]}) at the control socket PATH until SIGTERM/SIGINT.
// A device entry may carry "attached": false (plugged later by the control
// op "plug") and, per HID interface, "km3": {"reportLen": L, "replies":
// {"<uid>": {"size": N}}, "events": {"<uid>": "<hex>"}}: a KM3 packet device
// whose scripted reply of N bytes is (i * 13 + 5) & 0xFF; or "km3linux":
// {…} (Km3LinuxDevice::FromJson): the KM3 Linux device personality; or
// "km3mcu": {…} (Km3McuDevice::FromJson): the microcontroller personality. A
// device entry {"name": N, "gadget": {"pid": P, "serial": S, "ports": {"<pod
// port>": <port>}, "files": {"<pod path>": "<file of this computer>"},
// "commands": {"<command>": "<output>"}, …}} is a casting pod's vendor
// interface (GadgetDevice::Configure) bridging its tunnels to 127.0.0.1,
// keeping the files' bytes (read at start) and answering the commands with
// their output and its terminating NUL. An HID interface's "pod":
// {"scenario": FILE, "reportLen": L} serves a scenario file's pod
// (PodScenarioFile): its KM3 face there, its gadget face as the device
// "<device>-gadget".
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "beamora/os/hex_text.h"

#include "beamora/testing/devsim/gadget_device.h"
#include "beamora/testing/devsim/km3_device.h"
#include "beamora/testing/devsim/km3_mcu_device.h"
#include "beamora/testing/devsim/km3_linux_device.h"
#include "beamora/testing/devsim/pod_device.h"
#include "beamora/testing/devsim/simulator.h"

#include <memory>
#include <vector>

int main(int argc, char** argv) {
  const char* control = nullptr;
  const char* devices = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--control") == 0) control = argv[i + 1];
    if (std::strcmp(argv[i], "--devices") == 0) devices = argv[i + 1];
  }
  if (!control || !devices) {
    std::fprintf(stderr, "usage: beamora_devsim --control PATH --devices FILE.json\n");
    return 2;
  }
  std::ifstream in(devices);
  const auto file = nlohmann::json::parse(in, nullptr, false);
  if (file.is_discarded() || !file.contains("devices") || !file["devices"].is_array()) {
    std::fprintf(stderr, "beamora_devsim: %s is not a devices file\n", devices);
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the service thread starts

  using namespace beamora::testing::devsim;
  Simulator simulator;
  std::vector<std::unique_ptr<Km3Device>> km3;
  std::vector<std::unique_ptr<Km3LinuxDevice>> km3linux;
  std::vector<std::unique_ptr<Km3McuDevice>> km3mcu;
  std::vector<std::unique_ptr<GadgetDevice>> pods;
  std::vector<std::unique_ptr<PodDevice>> podKm3;
  // A pod's vendor interface as a USB device of its own; plugged at once, or
  // held for the control op "plug" when `attached` is false.
  auto addGadget = [&](const std::string& name, const nlohmann::json& g, bool attached = true) {
    auto pod = std::make_unique<GadgetDevice>(simulator, GadgetDevice::PathOf(name));
    std::string bad;
    if (!pod->Configure(g, &bad)) {
      std::fprintf(stderr, "beamora_devsim: bad \"%s\" in the gadget of %s\n", bad.c_str(), name.c_str());
      return false;
    }
    simulator.SetHandler(GadgetDevice::PathOf(name), pod->Handler());
    const DeviceModel model = GadgetDevice::Model(name, g.value("pid", 0xB022), g.value("serial", std::string("GG000001")));
    if (attached) {
      simulator.Plug(model);
    } else {
      simulator.Hold(model);
    }
    pods.push_back(std::move(pod));
    return true;
  };
  for (const auto& entry : file["devices"]) {
    if (entry.contains("gadget") && entry["gadget"].is_object()) {
      const auto& g = entry["gadget"];
      const std::string name = entry.value("name", "pod");
      if (!addGadget(name, g, entry.value("attached", true))) return 2;
      continue;
    }
    DeviceModel model;
    if (!DeviceModel::FromJson(entry, &model)) {
      std::fprintf(stderr, "beamora_devsim: bad device entry %s\n", entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
      return 2;
    }
    const auto interfaces = entry.value("hid", nlohmann::json::array());
    for (const auto& interface : interfaces) {
      if (interface.contains("km3linux")) {
        auto device = Km3LinuxDevice::FromJson(interface["km3linux"]);
        if (!device) {
          std::fprintf(stderr, "beamora_devsim: bad km3linux entry\n");
          return 2;
        }
        simulator.SetHandler("sim:" + model.name + "/" + interface.value("name", ""), device->Handler());
        km3linux.push_back(std::move(device));
        continue;
      }
      if (interface.contains("pod")) {
        // {"scenario": a pod_scenario.json, "reportLen": L}: the scenario's
        // KM3 face on this interface, its gadget face as the device
        // "<device>-gadget", plugged and held with this one.
        PodScenarioFile scenario;
        if (!PodScenarioFile::Read(interface["pod"].value("scenario", ""), &scenario)) {
          std::fprintf(stderr, "beamora_devsim: bad pod entry\n");
          return 2;
        }
        podKm3.push_back(std::make_unique<PodDevice>(simulator, "sim:" + model.name + "/" + interface.value("name", ""),
                                                     std::move(scenario.km3), interface["pod"].value("reportLen", 1024)));
        if (!scenario.gadget.is_null() && !addGadget(model.name + "-gadget", scenario.gadget, entry.value("attached", true))) {
          return 2;
        }
        continue;
      }
      if (interface.contains("km3mcu")) {
        auto device = Km3McuDevice::FromJson(interface["km3mcu"]);
        if (!device) {
          std::fprintf(stderr, "beamora_devsim: bad km3mcu entry\n");
          return 2;
        }
        simulator.SetHandler("sim:" + model.name + "/" + interface.value("name", ""), device->Handler());
        km3mcu.push_back(std::move(device));
        continue;
      }
      if (!interface.contains("km3") || !interface["km3"].is_object()) continue;
      const auto& script = interface["km3"];
      auto device = std::make_unique<Km3Device>(script.value("reportLen", 64));
      const auto replies = script.value("replies", nlohmann::json::object());
      const auto events = script.value("events", nlohmann::json::object());
      for (const auto& [uid, reply] : replies.items()) {
        std::vector<uint8_t> bytes(reply.value("size", 0));
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 5);
        device->Script(std::atoi(uid.c_str()), std::move(bytes));
      }
      for (const auto& [uid, hex] : events.items()) {
        auto bytes = beamora::os::FromHex(hex.is_string() ? hex.get<std::string>() : "");
        if (bytes) device->ScriptEvent(std::atoi(uid.c_str()), std::move(*bytes));
      }
      simulator.SetHandler("sim:" + model.name + "/" + interface.value("name", ""), device->Handler());
      km3.push_back(std::move(device));
    }
    if (entry.value("attached", true)) {
      simulator.Plug(model);
    } else {
      simulator.Hold(model);
    }
  }
  if (!simulator.Listen(control)) {
    std::fprintf(stderr, "beamora_devsim: cannot listen at %s\n", control);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int signal = 0;
  sigwait(&signals, &signal);
  // The service thread ends before the devices its handlers call go.
  simulator.Stop();
  return 0;
}
