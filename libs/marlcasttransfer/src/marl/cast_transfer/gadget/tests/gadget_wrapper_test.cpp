// The gadget wrapper over the real library against the simulator's pod: the
// events it raises, the LED, versions, pod files, log export and upgrade.

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/process.h"
#include "gadget_rig.h"
#include "marl/cast_transfer/gadget/gadget_pod_files.h"
#include "marl/cast_transfer/gadget/gadget_stream_transport.h"
#include "msglink/transport.h"

namespace marl::cast_transfer::gadget::testing {
namespace {

using beamora::testing::LogCapture;
using beamora::testing::ReadFile;

// Copies the characters alone, with no terminator, and keeps any NUL bytes inside the text, so
// binary content such as a tar archive passes through unchanged.
std::vector<uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

// Keeps a path with spaces one word in the shell command lines below; the path itself must contain
// no single quote.
std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Tests share one open library through the rig, so it is closed once, after the last test of the
// program, and not in a fixture.
class CloseLibrary : public ::testing::Environment {
 public:
  void TearDown() override {
    Rig& rig = TheRig();
    // The exit comes before the folder is removed, because the library's log file lies inside it.
    rig.wrapper->GadgetExit();
    EXPECT_FALSE(rig.wrapper->GetGadgetLibInitState());
    EXPECT_EQ(msglink::FindTransport(msglink::kSocketTypeUsbTunnel), nullptr) << "socket type 2 left with the library";
    std::filesystem::remove_all(rig.dir.path);
  }
};
// The namespace-scope initialiser registers the environment before main runs the tests. GoogleTest
// owns the object from then on, so it must not be deleted here.
const auto* const g_close = ::testing::AddGlobalTestEnvironment(new CloseLibrary);

// Uses a wrapper and a folder of its own, never initialised, and so stays independent of the rig's
// open library.
TEST(GadgetWrapperClosed, EveryOperationAnswersItsFailureWithoutTheLibrary) {
  beamora::testing::TempDir dir{"gadget_closed"};
  auto wrapper = std::make_shared<GadgetWrapperImpl>(dir.path.string());
  LogCapture log;
  EXPECT_FALSE(wrapper->GetGadgetLibInitState());
  EXPECT_FALSE(wrapper->GadgetSetLed({}));
  EXPECT_TRUE(log.Contains("SetLed Ignore Action. m_bInit:false m_bDevConnected:false"));
  EXPECT_FALSE(wrapper->GadgetFactoryReset());
  EXPECT_TRUE(log.Contains("FactoryReset Ignore Action. m_bInit:false m_bDevConnected:false"));
  EXPECT_FALSE(wrapper->GadgetExportLog((dir.path / "log.tar").string()));
  EXPECT_EQ(wrapper->GadgetGetSwVer(), "");
  EXPECT_EQ(wrapper->GadgetGetMac(), "");
  EXPECT_EQ(wrapper->GadgetGetUpgradeId(), -1);
  EXPECT_FALSE(wrapper->GadgetIsSupportTls());
  // The temporary stream closes at the end of the statement. The image is therefore a real,
  // readable file, and its absence cannot be what makes the upgrade fail.
  std::ofstream(dir.path / "image.bin") << "image";
  EXPECT_FALSE(wrapper->UpgradeDevice((dir.path / "image.bin").string(), "/tmp/image.bin"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path / "gadget")) << "the library's log folder is made at creation";
}

TEST_F(PodTest, InitRaisesThePodsStateAndInstallsTheTunnelTransport) {
  Rig& rig = TheRig();
  EXPECT_TRUE(Wrapper().GetGadgetLibInitState());
  EXPECT_TRUE(Wrapper().GadgetInit()) << "a second init keeps the open library";
  EXPECT_EQ(msglink::FindTransport(msglink::kSocketTypeUsbTunnel), GadgetStreamTransport());
  {
    // The lock lives only in this block: a wait further down takes the same mutex in its predicate
    // and could not get it if it were still held here.
    std::lock_guard lock(rig.raised.mutex);
    EXPECT_EQ(rig.raised.system, std::vector<int>{3});
    ASSERT_EQ(rig.raised.network.size(), 1u);
  }
  // The key pad passes its second word only; network events the library's
  // two value words (it fills the first).
  pod->SendEvent(GG_EVENTID_KEYPAD, {0x00020001, 77});
  pod->SendEvent(GG_EVENTID_NET_DISCONNECT, {5, 9});
  ASSERT_TRUE(WaitUntil([&] { return rig.raised.HasNetwork(10); }));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(rig.raised.mutex);
    return !rig.raised.keys.empty();
  }));
  {
    std::lock_guard lock(rig.raised.mutex);
    EXPECT_EQ(rig.raised.keys[0].iType, 0);
    EXPECT_EQ(rig.raised.keys[0].iCode, 0);
    EXPECT_EQ(rig.raised.keys[0].iValue, 77);
    const auto& net = rig.raised.network.back();
    // Of the words 5 and 9 sent above, 5 arrives as iParam; the 9 does not show up in iBandwidth,
    // which stays 0.
    EXPECT_EQ(net.iParam, 5);
    EXPECT_EQ(net.iBandwidth, 0);
  }
  // The library's log goes to the folder given, readable by the owner only.
  const auto log = rig.dir.path / "gadget" / "ruzeridir-0.log";
  // The keyword struct is needed because stat also names the function called on the next line.
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0) << log;
  // The mask drops the file type bits that st_mode also carries and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(ReadFile(log).find("1.3.1.61 for ruzeridir"), std::string::npos);
}

TEST_F(PodTest, UnpluggedPodTurnsTheOperationsAway) {
  LogCapture log;
  Unplug();
  // Losing the pod does not close the library, so the two flags in the log line below differ,
  // unlike with a library that was never opened.
  EXPECT_TRUE(Wrapper().GetGadgetLibInitState());
  EXPECT_FALSE(Wrapper().GadgetSetLed({}));
  EXPECT_TRUE(log.Contains("SetLed Ignore Action. m_bInit:true m_bDevConnected:false"));
  EXPECT_FALSE(Wrapper().GadgetFactoryReset());
  EXPECT_EQ(Wrapper().GadgetGetSwVer(), "");
  EXPECT_EQ(Wrapper().GadgetGetUpgradeId(), -1);
}

TEST_F(PodTest, LedValuesReachThePodAtTheirOffsets) {
  for (int type = 0; type <= 4; ++type) {
    for (int mode = 0; mode <= 2; ++mode) {
      SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(mode));
      const GadgetLedParams p{0, static_cast<GadgetLedType>(type), static_cast<GadgetLedMode>(mode), 10 + type, mode};
      // The pod keeps the requests of earlier rounds, so the wait has to look for growth over this
      // count; waiting for a non-empty list would pass at once on an old request.
      const size_t before = pod->RequestsOf(GG_LEDSET).size();
      ASSERT_TRUE(Wrapper().GadgetSetLed(p));
      ASSERT_TRUE(WaitUntil([&] { return pod->RequestsOf(GG_LEDSET).size() > before; }));
      const auto led = pod->RequestsOf(GG_LEDSET).back();
      // The four values sit in consecutive 32-bit words from byte 20. For type 4 and mode 2 they
      // are 4, 2, 14 and 2; the added 10 tells the third word from the first.
      EXPECT_EQ(led.Word(20), static_cast<uint32_t>(type));
      EXPECT_EQ(led.Word(24), static_cast<uint32_t>(mode));
      EXPECT_EQ(led.Word(28), static_cast<uint32_t>(10 + type));
      EXPECT_EQ(led.Word(32), static_cast<uint32_t>(mode));
    }
  }
  EXPECT_TRUE(Wrapper().GadgetFactoryReset());
  EXPECT_TRUE(WaitUntil([&] { return !pod->RequestsOf(GG_FACTRESET).empty(); }));
}

TEST_F(PodTest, VersionsAndMacAreThePodsTerminatedTexts) {
  Unplug();
  Plug([](GadgetDevice& d) {
    GadgetDevice::Info info;
    info.swver = "2.7.1.9";
    info.hwver = "3.1.0.2.0.0.1";
    info.mac = "0123456789abcdef";  // the whole 16-byte field, no terminator
    d.SetInfo(info);
  });
  EXPECT_EQ(Wrapper().GadgetGetSwVer(), "2.7.1.9");
  EXPECT_EQ(Wrapper().GadgetGetHwVer(), "3.1.0.2.0.0.1");
  // The field holds 16 characters and the answer 15: the final 'f' is cut off when no terminator
  // is found in the field.
  EXPECT_EQ(Wrapper().GadgetGetMac(), "0123456789abcde");
}

TEST_F(PodTest, UpgradeIdAndTlsAreReadFromThePodsFiles) {
  struct IdCase {
    const char* version;  // nullptr: no version file
    int id;
  };
  // Spaces around the equals sign and a carriage return at the line's end do not disturb the
  // number. A missing key, a value that is no number and an empty value give -1.
  const IdCase ids[] = {
      {"HW=3.1\nSWID=20250623\nBUILD=x\n", 20250623}, {"SWID = 7\r\n", 7}, {"HW=3.1\n", -1},
      {"SWID=x\n", -1}, {"SWID=\n", -1}, {nullptr, -1},
  };
  for (const auto& c : ids) {
    SCOPED_TRACE(c.version ? c.version : "(none)");
    if (c.version) pod->PutFile(pod_files::kVersionFile, Text(c.version));
    EXPECT_EQ(Wrapper().GadgetGetUpgradeId(), c.id);
  }

  struct TlsCase {
    const char* host;  // nullptr: the file is missing
    const char* net;
    bool tls;
  };
  // Only the row where both files say 1 gives true; a 2 does not count as on.
  const TlsCase cases[] = {
      {"tmp.dpx.dev.tls=1\n", "a=0\ndpx.host.tls=1\n", true},
      {"tmp.dpx.dev.tls=1\n", "dpx.host.tls=0\n", false},
      {"tmp.dpx.dev.tls=0\n", "dpx.host.tls=1\n", false},
      {"tmp.dpx.dev.tls=2\n", "", false},
      {nullptr, "dpx.host.tls=1\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host ? c.host : "(none)") + " / " + c.net);
    Unplug();  // a fresh file store
    Plug([&c](GadgetDevice& d) {
      // For nullptr nothing is written, and the replugging above keeps the previous row's file
      // from standing in for it.
      if (c.host) d.PutFile("/config/host.conf", Text(c.host));
      d.PutFile("/config/net.cfg", Text(c.net));
    });
    EXPECT_EQ(Wrapper().GadgetIsSupportTls(), c.tls);
  }
}

TEST_F(PodTest, ExportedLogIsTheArchiveThePodPacked) {
  Rig& rig = TheRig();
  const auto logs = rig.dir.path / "podlogs";
  std::filesystem::create_directories(logs);
  std::ofstream(logs / "messages") << "boot\n";
  std::ofstream(logs / "gadget.log") << std::string(20000, 'g');
  int status = -1;
  // Packing "." from inside the folder gives the entries their "./" prefix, which the searches in
  // the listing rely on.
  beamora::testing::ShellOutput("tar -cf " + Quoted(rig.dir.path / "made.tar") + " -C " + Quoted(logs) + " .",
                                &status);
  ASSERT_EQ(status, 0);
  const std::string tar = ReadFile(rig.dir.path / "made.tar");
  pod->PutFile(pod_files::kLogArchive, Text(tar));
  // The pod only answers this command with the scripted bytes, so the archive has to be in place
  // beforehand.
  pod->ScriptCommand(pod_files::kLogPackCommand, {'o', 'k', '\0'});

  const auto out = rig.dir.path / "exported.tar";
  ASSERT_TRUE(Wrapper().GadgetExportLog(out.string()));
  const auto commands = pod->RequestsOf(GG_SYSCMD);
  ASSERT_EQ(commands.size(), 1u);
  // The command text starts at byte 20 of the request and is read up to its terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(commands[0].first.data()) + 20), pod_files::kLogPackCommand);
  const std::string listed = beamora::testing::ShellOutput("tar -tf " + Quoted(out), &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(listed.find("./messages"), std::string::npos) << listed;
  EXPECT_NE(listed.find("./gadget.log"), std::string::npos) << listed;

  // No archive on the pod: the export fails.
  Unplug();
  Plug([](GadgetDevice& d) { d.ScriptCommand(pod_files::kLogPackCommand, {'\0'}); });
  EXPECT_FALSE(Wrapper().GadgetExportLog((rig.dir.path / "none.tar").string()));
}

TEST_F(PodTest, UpgradePushesTheImageWholeThenNamesIt) {
  Rig& rig = TheRig();
  const auto image = Pattern(3u << 20, 3);
  const auto local = rig.dir.path / "image.bin";
  std::ofstream(local, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  LogCapture log;
  ASSERT_TRUE(Wrapper().UpgradeDevice(local.string(), "/tmp/upgrade.bin"));
  // Compared without a wait, since the push is complete once UpgradeDevice returns; the upgrade
  // request is waited for. EXPECT_TRUE keeps a mismatch from printing 3 MiB of bytes.
  EXPECT_TRUE(pod->File("/tmp/upgrade.bin") == image);
  ASSERT_TRUE(WaitUntil([&] { return !pod->RequestsOf(GG_UPGRADE).empty(); }));
  const auto upgrade = pod->RequestsOf(GG_UPGRADE);
  ASSERT_EQ(upgrade.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(upgrade[0].first.data()) + 16), "/tmp/upgrade.bin");
  EXPECT_TRUE(log.Contains("push file to pod, src:" + local.string() + ", dst:/tmp/upgrade.bin"));
  EXPECT_TRUE(log.Contains("upgrade pod:/tmp/upgrade.bin"));

  // A push the pod refuses (an empty image) starts no upgrade; a folder is no image.
  const auto empty = rig.dir.path / "empty.bin";
  // Creates an empty file. The braces matter: with parentheses this would declare a stream
  // variable named empty instead.
  std::ofstream{empty};
  EXPECT_FALSE(Wrapper().UpgradeDevice(empty.string(), "/tmp/empty.bin"));
  EXPECT_FALSE(Wrapper().UpgradeDevice(rig.dir.path.string(), "/tmp/dir.bin"));
  // One request remains from the successful upgrade, so a second would betray a refused one. The
  // 300 ms leave time for a late request to arrive.
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return pod->RequestsOf(GG_UPGRADE).size() > 1; }, 300ms));
}

}  // namespace
}  // namespace marl::cast_transfer::gadget::testing
