#include "marl/cast/core/port_mng.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/module_fakes/library_module.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/cast/core/pod_port_plan.h"
#include "test_profile.h"

namespace marl::cast {
namespace {

using beamora::testing::FakeCastTransfer;

// A cast-transfer fake whose UDP binds fail on the ports marked busy.
struct Ports {
  std::shared_ptr<FakeCastTransfer> transfer = std::make_shared<FakeCastTransfer>();
  std::mutex mutex;
  std::set<int> busy;
  Ports() {
    transfer->createChannel = [this](const marl::cast_transfer::ChannelInfo& info) {
      std::lock_guard lock(mutex);
      return busy.count(info.localPort) ? -1 : 1000 + info.localPort;
    };
  }
  void Busy(int first, int last) {
    std::lock_guard lock(mutex);
    for (int p = first; p <= last; ++p) busy.insert(p);
  }
  void Free(int first, int last) {
    std::lock_guard lock(mutex);
    for (int p = first; p <= last; ++p) busy.erase(p);
  }
};

TEST(PortMng, TakesWalkForwardAndWrapOnce) {
  Ports ports;
  PortMng mng(ports.transfer);
  EXPECT_EQ(mng.TakePort(PortModuleVideo), 64338);
  EXPECT_EQ(mng.TakePort(PortModuleVideo), 64339);
  EXPECT_EQ(mng.TakePort(PortModuleVideo), 64340);
  EXPECT_EQ(mng.TakePort(PortModuleVideo), 64341);
  // The probe binds all interfaces with a plain UDP channel and releases it.
  auto probe = ports.transfer->Channels().front();
  EXPECT_EQ(probe.localIp, "0.0.0.0");
  EXPECT_EQ(probe.localPort, 64338);
  EXPECT_EQ(probe.socketProtocolType, 0);
  EXPECT_FALSE(probe.enableStp);
  EXPECT_FALSE(probe.enableKcp);
  EXPECT_EQ(ports.transfer->Released().front(), 1000 + 64338);

  // Next stored at 64342; with 64342..64357 busy the search wraps to 64338.
  ports.Busy(64342, 64357);
  EXPECT_EQ(mng.TakePort(PortModuleVideo), 64338);
}

TEST(PortMng, LastPortOnlyFromAPassThatStartedBelowIt) {
  Ports ports;
  PortMng mng(ports.transfer);
  ports.Busy(64338, 64355);
  EXPECT_EQ(mng.TakePort(PortModuleVideo), 64356);  // next is now 64357, the last port
  ports.Free(64338, 64355);
  EXPECT_EQ(mng.TakePort(PortModuleVideo), 64338);  // restarts at the first port
  ports.Busy(64338, 64356);
  PortMng second(ports.transfer);
  EXPECT_EQ(second.TakePort(PortModuleVideo), 64357);
  ports.Free(64338, 64356);
  EXPECT_EQ(second.TakePort(PortModuleVideo), 64338);  // next 64358 is above the range
}

TEST(PortMng, FullRangeAndUnknownModule) {
  Ports ports;
  PortMng mng(ports.transfer);
  ports.Busy(64338, 64357);
  beamora::testing::LogCapture log;
  EXPECT_EQ(mng.TakePort(PortModuleVideo), 0);
  EXPECT_TRUE(log.Contains("take port failed! module:0 current:64338, range(64338-64357)"));
  EXPECT_EQ(ports.transfer->Channels().size(), 20u);  // every port probed once
  ports.Free(64338, 64357);
  EXPECT_EQ(mng.TakePort(PortModuleVideo), 64338);
  // A module without a range probes port 0, which never counts as found.
  log.Clear();
  EXPECT_EQ(mng.TakePort(static_cast<PortModule>(42)), 0);
  EXPECT_TRUE(log.Contains("CheckAvailablePort ok, port:0"));
  EXPECT_TRUE(log.Contains("take port failed! module:42 current:0, range(0-0)"));
  EXPECT_EQ(mng.TakePort(PortModuleCooperateUpload), 64389);
  EXPECT_EQ(mng.TakePort(PortModuleRecord), 64306);
}

TEST(PortMng, WithoutCastTransferNoPortIsFree) {
  PortMng mng(nullptr);
  EXPECT_FALSE(mng.CheckAvailablePort(64338));
  EXPECT_EQ(mng.TakePort(PortModuleAudio), 0);
}

// A UDP socket bound to address:port, -1 when the bind fails.
int BindUdp(in_addr_t address, int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(address);
  at.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct HeldPorts {
  std::vector<int> fds;
  // Holds each port of first..last that can be bound on 127.0.0.1 (a port
  // something else holds is busy all the same).
  void Hold(int first, int last) {
    for (int p = first; p <= last; ++p) {
      const int fd = BindUdp(INADDR_LOOPBACK, p);
      if (fd >= 0) fds.push_back(fd);
    }
  }
  ~HeldPorts() {
    for (int fd : fds) close(fd);
  }
};

// The probes go through the real cast-transfer module's UDP channels.
TEST(PortMng, RealSocketsSkipHeldPortsAndProbesLetGo) {
  auto transfer = beamora::testing::ModuleFromLibrary<marl::cast_transfer::CastTransfer>(MARLCASTTRANSFER_LIBRARY);
  ASSERT_NE(transfer, nullptr);
  transfer->OnStart();
  {
    HeldPorts held;
    held.Hold(64338, 64339);
    PortMng mng(transfer);
    const int port = mng.TakePort(PortModuleVideo);
    EXPECT_GE(port, 64340);
    EXPECT_LE(port, 64357);
    EXPECT_FALSE(mng.CheckAvailablePort(64338));
    // The probe's channel was released: the port binds again on all interfaces.
    const int fd = BindUdp(INADDR_ANY, port);
    EXPECT_GE(fd, 0) << port;
    if (fd >= 0) close(fd);
    EXPECT_TRUE(mng.CheckAvailablePort(port));

    held.Hold(64340, 64357);
    beamora::testing::LogCapture log;
    EXPECT_EQ(mng.TakePort(PortModuleVideo), 0);
    EXPECT_TRUE(log.Contains("take port failed! module:0"));
  }
  transfer->OnStop();
}

TEST(PodPortPlan, KeysAndUnchangedPorts) {
  test::TemporaryProfile profile;
  EXPECT_EQ(PodPortKey(50000), "dpx.present.send.port");
  EXPECT_EQ(PodPortKey(64305), "dpx.conn.tls.port");
  EXPECT_EQ(PodPortKey(12345), "");
  EXPECT_EQ(LookupPodPort(50000), 50000);
  EXPECT_EQ(PodPortRangeKey(64338, 64357), "dpx.video.port");
  EXPECT_EQ(PodPortRangeKey(60000, 60005), "dpx.present.recv.port");
  EXPECT_EQ(PodPortRangeKey(50000, 50004), "");
  int first = 64338, last = 64357;
  LookupPodPortRange(first, last);
  EXPECT_EQ(first, 64338);
  EXPECT_EQ(last, 64357);
}

}  // namespace
}  // namespace marl::cast
