// The crash and performance-monitoring reporters against the management
// servers' simulator over HTTPS (its /events and /upload routes judge the
// bodies), with a scripted device-management module for the dump alarm.
// The zips are read back with Python's zipfile.

#include <gtest/gtest.h>

#pragma push_macro("signals")
#pragma push_macro("slots")
#undef signals
#undef slots
#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/module_fakes/fake_devman.h"
#include "marl/base/exception/marl_exception.h"
#pragma pop_macro("slots")
#pragma pop_macro("signals")

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "beamora/testing/devman_sim.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/test_pki.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/ui_log.h"
#include "services/apm_reporter.h"
#include "services/crash_reporter.h"
#include "marlui/action_pool.h"
#include "services/live_service.h"
#include "uibusiness/common/trace_dirs.h"
#include "uibusiness/crash/crash_recorder.h"
#include "uibusiness/env/public_env.h"

namespace {

using beamora::testing::DevmanSim;
using beamora::testing::FakeDevman;
using beamora::testing::UiLogCapture;
using beamora::testing::WaitUntilUi;
using json = nlohmann::json;
using namespace std::chrono_literals;

class TestLiveService : public LiveService {
 public:
  void SetAgreementAccepted() override {}
  int Pending() const { return m_pool ? m_pool->PendingCount() : 0; }
};

void WriteText(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(text);
}

// Every entry of a zip as Python's zipfile reads it: name -> Latin-1 text.
json ZipEntries(const std::string& zip) {
  const std::string script =
      "import json,sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "print(json.dumps({i.filename: z.read(i).decode('latin-1') for i in z.infolist()}))\n";
  beamora::testing::TempDir dir("read_zip");
  const std::string file = (dir.path / "read_zip.py").string();
  {
    QFile out(QString::fromStdString(file));
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(script.c_str());
  }
  int status = 0;
  const std::string out = beamora::testing::ShellOutput("python3 '" + file + "' '" + zip + "'", &status);
  if (status != 0) return nullptr;
  return json::parse(out, nullptr, false);
}

// A reporter's run on a thread of its own, as the pool runs it. Its end is
// told through an atomic: QThread's own finished state lives under Qt's lock,
// which orders nothing the thread sanitizer sees before the reporter goes.
bool RunReporter(Reporter* reporter, std::chrono::milliseconds limit = 30s) {
  std::unique_ptr<Reporter> owned(reporter);
  std::atomic<bool> done{false};
  std::unique_ptr<QThread> thread(QThread::create([reporter, &done] {
    reporter->DoWork();
    done = true;
  }));
  thread->start();
  const bool ended = WaitUntilUi([&] { return done.load(); }, limit);
  thread->wait();
  return ended;
}

class ReporterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pki = new beamora::testing::TestPki();
    s_sim = new DevmanSim(*s_pki);
    s_devman = std::make_shared<FakeDevman>();
    s_module = new marl::client_api::test::RegisteredModule<marl::devman::Devman>(s_devman);
    // The simulator's CA as the process's trust; the reporters verify the peer as usual.
    QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
    trust.addCaCertificates(QString::fromStdString(s_pki->CaCertificate()));
    QSslConfiguration::setDefaultConfiguration(trust);
  }
  static void TearDownTestSuite() {
    delete s_module;
    s_module = nullptr;
    s_devman.reset();
    delete s_sim;
    s_sim = nullptr;
    delete s_pki;
    s_pki = nullptr;
  }

  void SetUp() override {
    if (!s_sim->Started()) BEAMORA_FIXTURE_UNAVAILABLE("devman_sim: " + s_sim->Why());
    s_sim->Command({{"cmd", "clear"}});
    ASSERT_EQ(s_sim->Command({{"cmd", "apm_capture"}, {"folder", capture.path.string()}})["done"], "apm_capture");
    PublicEnv::Instance()->SetProfile(QStringLiteral("apm.server"), QString::fromStdString(s_sim->Base("plain")));
    PublicEnv::Instance()->SetProfile(QStringLiteral("general.devman.feedback.enable"), true);
    s_devman->SetScript({});
    s_alarmsBefore = AllAlarms().size();
    s_requestsBefore = AllApmRequests();
    for (const QString& folder : {CrashReporter::LogFolder(), APMReporter::MemoryCrashFolder(),
                                  uibusiness::common::GetTraceDumpDir().absolutePath()}) {
      QDir(folder).removeRecursively();
    }
  }

  static json Captured() { return s_sim->Command({{"cmd", "apm"}}); }
  // The alarms and APM requests of this test.
  static std::vector<marl::devman::Alarm> Alarms() {
    std::vector<marl::devman::Alarm> alarms = AllAlarms();
    alarms.erase(alarms.begin(), alarms.begin() + static_cast<std::ptrdiff_t>(s_alarmsBefore));
    return alarms;
  }
  static size_t ApmRequests() { return AllApmRequests() - s_requestsBefore; }
  static std::vector<marl::devman::Alarm> AllAlarms() {
    std::vector<marl::devman::Alarm> alarms;
    for (const auto& call : s_devman->Calls()) {
      if (call.name == "UploadAlarm") {
        alarms.push_back(std::get<0>(std::any_cast<std::tuple<marl::devman::Alarm>>(call.arguments)));
      }
    }
    return alarms;
  }
  static size_t AllApmRequests() {
    s_sim->Sync();
    return s_sim->Requests([](const json& r) { return r["path"] == "/events" || r["path"] == "/upload"; }).size();
  }

  beamora::testing::TempDir capture{"apm_capture"};

  static beamora::testing::TestPki* s_pki;
  static DevmanSim* s_sim;
  static std::shared_ptr<FakeDevman> s_devman;
  static marl::client_api::test::RegisteredModule<marl::devman::Devman>* s_module;
  static size_t s_alarmsBefore;
  static size_t s_requestsBefore;
};
size_t ReporterTest::s_alarmsBefore = 0;
size_t ReporterTest::s_requestsBefore = 0;

beamora::testing::TestPki* ReporterTest::s_pki = nullptr;
DevmanSim* ReporterTest::s_sim = nullptr;
std::shared_ptr<FakeDevman> ReporterTest::s_devman;
marl::client_api::test::RegisteredModule<marl::devman::Devman>* ReporterTest::s_module = nullptr;

TEST_F(ReporterTest, SlownessAndViewLatencyLinesBecomeEventsWithTheirZips) {
  const QString logs = CrashReporter::LogFolder();
  WriteText(logs + "/UI_Slowly_Detect2.log",
            "plain before\n"
            "#slowly end: {\"app_version\":\"1.2.3\",\"timestamp\":1700000000123.7,\"cost\":900}\n"
            "plain after\n"
            "#slowly end : {\"timestamp\":5}\n"
            "#SLOWLY end:{\"app_version\":\"1.2.3\",\"timestamp\":1700000000999}\n"
            "#slowly END: {\"app_version\":\"x\",\"timestamp\":7}\n");
  const QByteArray full =
      "{\"app_ver\":\"2.0.0\",\"app_id\":\"beamora\",\"begin\":1700000001000,\"cpu\":12.5,\"end_mem\":300,"
      "\"launch_time\":40}";
  WriteText(logs + "/performance_info_1.log", full + "\n{\"app_ver\":\"2.0.0\",\"cpu\":1}\n{\"app_id\":\"none\"}\n");
  UiLogCapture log;
  ASSERT_TRUE(RunReporter(new CrashReporter()));

  const json kept = Captured();
  ASSERT_EQ(kept["events"].size(), 2u) << kept.dump();
  for (const json& request : kept["events"]) EXPECT_EQ(request["verdict"], "ok") << request.dump();

  SCOPED_TRACE("stuck events: the line's keys, the shared and stuck keys, one zip each");
  const json& stuck = kept["events"][0]["events"];
  ASSERT_EQ(stuck.size(), 2u) << stuck.dump();
  ASSERT_EQ(kept["uploads"].size(), 2u) << kept.dump();
  const std::vector<std::string> zips{"1700000000123.zip", "1700000000999.zip"};
  const std::vector<std::string> contents{
      "plain before\r\n#slowly end: {\"app_version\":\"1.2.3\",\"timestamp\":1700000000123.7,\"cost\":900}\r\n",
      "plain after\r\n#slowly end : {\"timestamp\":5}\r\n"
      "#SLOWLY end:{\"app_version\":\"1.2.3\",\"timestamp\":1700000000999}\r\n"};
  for (size_t i = 0; i < 2; ++i) {
    const json& upload = kept["uploads"][i];
    EXPECT_EQ(upload["verdict"], "ok");
    EXPECT_EQ(upload["filename"], zips[i]);
    EXPECT_EQ(ZipEntries(upload["file"]), json({{"stuck.log", contents[i]}}));
    const json& event = stuck[i];
    EXPECT_EQ(event["attachment"], upload["fileid"]);
    EXPECT_EQ(event["key"], "anr");
    EXPECT_EQ(event["name"], "UI Stuck");
    EXPECT_EQ(event["event_type"], "alert");
    EXPECT_EQ(event["serverType"], "ZMS");
    EXPECT_EQ(event["app_version"], "1.2.3");
    EXPECT_EQ(event["apm_version"], "1.0.1");
    EXPECT_EQ(event["disk_space"], 0);
    EXPECT_EQ(event["apm_client_id"], QSysInfo::machineUniqueId().toStdString());
    EXPECT_EQ(event["os_version"], QSysInfo::kernelVersion().toStdString());
    const json extra = json::parse(event["extra_info"].get<std::string>());
    EXPECT_EQ(extra["serverType"], "ZMS");
    EXPECT_EQ(extra["device_mem"], "0MB");
    EXPECT_EQ(extra.count("key"), 0u) << "the line's object, before the event's own keys";
    EXPECT_FALSE(QFile::exists(logs + "/" + QString::fromStdString(zips[i])));
  }
  EXPECT_EQ(stuck[0]["cost"], 900);

  SCOPED_TRACE("view-latency events: copied keys, null where the line lacks one");
  const json& latency = kept["events"][1]["events"];
  ASSERT_EQ(latency.size(), 2u) << latency.dump();
  EXPECT_EQ(latency[0]["timestamp"], 1700000001000);
  EXPECT_EQ(latency[0]["mem"], 300);
  EXPECT_EQ(latency[0]["cpu"], 12.5);
  EXPECT_EQ(latency[0]["launch_time"], 40);
  EXPECT_EQ(latency[0]["app_id"], "beamora");
  EXPECT_EQ(latency[0]["extra_info"], full.toStdString());
  EXPECT_EQ(latency[0]["key"], "viewLatency");
  EXPECT_EQ(latency[0]["name"], "PCUI viewLatency");
  EXPECT_TRUE(latency[1]["timestamp"].is_null());
  EXPECT_TRUE(latency[1]["app_id"].is_null());

  SCOPED_TRACE("sent logs removed");
  EXPECT_FALSE(QFile::exists(logs + "/UI_Slowly_Detect2.log"));
  EXPECT_FALSE(QFile::exists(logs + "/performance_info_1.log"));
  EXPECT_TRUE(log.Contains("upload log file [path:" + (logs + "/UI_Slowly_Detect2.log").toStdString() + "], result: 1"));
  s_sim->Sync();
  const auto posts = s_sim->Requests([](const json& r) { return r["path"] == "/events"; });
  ASSERT_FALSE(posts.empty());
  EXPECT_EQ(DevmanSim::Header(posts.back(), "Content-Type"), "application/json");
  EXPECT_EQ(posts.back()["tls"].get<std::string>().rfind("TLS", 0), 0u);
}

TEST_F(ReporterTest, StuckZipHoldsOnlyTheNewestMebibyteOfLines) {
  QByteArray text;
  for (int i = 0; i < 120000; ++i) text += QByteArray("line ") + QByteArray::number(i).rightJustified(6, '0') + '\n';
  const QByteArray event = "#slowly end: {\"app_version\":\"1\",\"timestamp\":42}";
  WriteText(CrashReporter::LogFolder() + "/ui_slowly_detect.log", text + event + '\n');
  ASSERT_TRUE(RunReporter(new CrashReporter()));
  const json kept = Captured();
  ASSERT_EQ(kept["uploads"].size(), 1u) << kept.dump().substr(0, 2000);
  const std::string stuck = ZipEntries(kept["uploads"][0]["file"])["stuck.log"];
  EXPECT_LE(stuck.size(), static_cast<size_t>(CrashReporter::kStuckBufferLimit));
  EXPECT_GT(stuck.size(), static_cast<size_t>(CrashReporter::kStuckBufferLimit) - 200);
  EXPECT_EQ(stuck.rfind("line ", 0), 0u) << "starts with a whole line";
  EXPECT_EQ(stuck.substr(stuck.size() - event.size() - 2), event.toStdString() + "\r\n");
  EXPECT_NE(stuck.find("line 119999\r\n"), std::string::npos);
  EXPECT_EQ(stuck.find("line 000000\r\n"), std::string::npos);
}

TEST_F(ReporterTest, DumpsAreRemovedOnlyOnceTheirAlarmSucceeded) {
  const QDir dumps = CrashRecorder::GetInstance()->GetDumpFileQDir();
  const QDir trace = uibusiness::common::GetTraceDumpDir();
  WriteText(dumps.filePath("a.dmp"), "A");
  WriteText(dumps.filePath("b.dmp"), "B");
  WriteText(trace.filePath("crash_version - 0.9.0.txt"), "");
  UiLogCapture log;
  {
    SCOPED_TRACE("refused: the dumps stay, the markers are replaced");
    s_devman->Throw(902003, "server down");
    ASSERT_TRUE(RunReporter(new CrashReporter()));
    ASSERT_EQ(Alarms().size(), 1u);
    const marl::devman::Alarm alarm = Alarms()[0];
    EXPECT_EQ(alarm.type, 480000);
    EXPECT_EQ(alarm.desc, "MAIN_PROCESS_CRASH");
    EXPECT_EQ(alarm.appId, QCoreApplication::applicationName().toStdString());
    EXPECT_NEAR(static_cast<double>(alarm.time), static_cast<double>(QDateTime::currentMSecsSinceEpoch()), 60000.0);
    const std::vector<std::string> files{dumps.filePath("a.dmp").toStdString(), dumps.filePath("b.dmp").toStdString(),
                                         trace.filePath("crash_version - 0.9.0.txt").toStdString()};
    EXPECT_EQ(alarm.files, files);
    EXPECT_TRUE(dumps.exists("a.dmp"));
    EXPECT_TRUE(dumps.exists("b.dmp"));
    EXPECT_TRUE(log.Contains("Upload crash alarm failed, ret: 902003 server down"));
    EXPECT_EQ(trace.entryList({"*.txt"}, QDir::Files), QStringList{CrashReporter::VersionMarkerName()});
    EXPECT_TRUE(log.Contains("create version file :1"));
  }
  {
    SCOPED_TRACE("accepted: the reported dumps go, one written meanwhile stays");
    s_devman->SetScript([&](const FakeDevman::Call& call) -> std::any {
      if (call.name == "UploadAlarm") WriteText(dumps.filePath("c.dmp"), "C");
      return {};
    });
    ASSERT_TRUE(RunReporter(new CrashReporter()));
    ASSERT_EQ(Alarms().size(), 2u);
    EXPECT_EQ(Alarms()[1].files.back(), trace.filePath(CrashReporter::VersionMarkerName()).toStdString());
    EXPECT_TRUE(log.Contains("Upload alaram done."));
    EXPECT_EQ(dumps.entryList({"*.dmp"}, QDir::Files), QStringList{"c.dmp"});
  }
  {
    SCOPED_TRACE("no dump: no alarm, the marker still renewed");
    QFile::remove(dumps.filePath("c.dmp"));
    ASSERT_TRUE(RunReporter(new CrashReporter()));
    EXPECT_EQ(Alarms().size(), 2u);
    EXPECT_EQ(trace.entryList({"*.txt"}, QDir::Files), QStringList{CrashReporter::VersionMarkerName()});
  }
  EXPECT_EQ(ApmRequests(), 0u) << "no log to send: the APM server is not asked";
}

TEST_F(ReporterTest, MemoryCrashFoldersArePackedReportedAndRotated) {
  const QDir crashes(APMReporter::MemoryCrashFolder());
  for (int i = 1; i <= 7; ++i) WriteText(crashes.filePath(QStringLiteral("crash%1/stack.txt").arg(i)), "frame " + QByteArray::number(i));
  WriteText(crashes.filePath("crash0_old/stack.txt"), "reported");
  WriteText(crashes.filePath("app_info.txt"), "info");
  WriteText(crashes.filePath("log_heart_1"), "beat");
  UiLogCapture log;
  ASSERT_TRUE(RunReporter(new APMReporter()));

  const json kept = Captured();
  ASSERT_EQ(kept["uploads"].size(), 1u) << kept.dump();
  const json& upload = kept["uploads"][0];
  EXPECT_EQ(upload["verdict"], "ok");
  EXPECT_EQ(upload["filename"], "memcrashreport.zip");
  const json entries = ZipEntries(upload["file"]);
  json expected = {{"app_info.txt", "info"}, {"log_heart_1", "beat"}};
  for (int i = 1; i <= 7; ++i) {
    expected["crash" + std::to_string(i) + "/"] = "";
    expected["crash" + std::to_string(i) + "/stack.txt"] = "frame " + std::to_string(i);
  }
  expected["Version"] = QStringLiteral("appname=%1\r\nappversion=%2\r\nplatform=linux\r\narch=%3")
                            .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion(),
                                 QSysInfo::currentCpuArchitecture())
                            .toStdString();
  EXPECT_EQ(entries, expected);

  ASSERT_EQ(kept["events"].size(), 1u);
  EXPECT_EQ(kept["events"][0]["verdict"], "ok") << kept["events"][0].dump();
  const json& event = kept["events"][0]["events"][0];
  EXPECT_EQ(event["key"], "memcrash");
  EXPECT_EQ(event["serverType"], "CLOUD");
  EXPECT_EQ(event["attachment"], upload["fileid"]);
  EXPECT_EQ(event["process_id"], std::to_string(QCoreApplication::applicationPid()));
  EXPECT_EQ(event["app_name"], QCoreApplication::applicationName().toStdString());
  EXPECT_TRUE(log.Contains("Upload Memory Crash Log to APM Server success."));

  // Eight folders by name: the three first go, the last five are marked.
  EXPECT_EQ(crashes.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
            QStringList({"crash3_old", "crash4_old", "crash5_old", "crash6_old", "crash7_old"}));
  EXPECT_FALSE(crashes.exists("memcrashreport.zip"));

  SCOPED_TRACE("nothing left to report");
  ASSERT_TRUE(RunReporter(new APMReporter()));
  EXPECT_TRUE(log.Contains("No Memory Crash Log waiting to be uploaded."));
  EXPECT_EQ(Captured()["uploads"].size(), 1u);
}

TEST_F(ReporterTest, FailedReportsKeepWhatTheyCarried) {
  const QString logs = CrashReporter::LogFolder();
  const QDir crashes(APMReporter::MemoryCrashFolder());
  struct Row {
    const char* what;
    json fault;  // null: no server address
  };
  const std::vector<Row> rows{
      {"no server address", nullptr},
      {"untrusted server certificate", {{"cmd", "fault"}, {"kind", "untrusted_cert"}, {"role", "plain"}}},
      {"events refused", {{"cmd", "fault"}, {"route", "/events"}, {"kind", "status"}, {"code", 503}, {"count", -1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    s_sim->Command({{"cmd", "clear"}});
    if (row.fault.is_null()) {
      PublicEnv::Instance()->SetProfile(QStringLiteral("apm.server"), QString());
    } else {
      PublicEnv::Instance()->SetProfile(QStringLiteral("apm.server"), QString::fromStdString(s_sim->Base("plain")));
      s_sim->Command(row.fault);
    }
    WriteText(logs + "/performance_info_x", "{\"app_ver\":\"1\"}\n");
    WriteText(crashes.filePath("crash1/stack.txt"), "frame");
    UiLogCapture log;
    ASSERT_TRUE(RunReporter(new CrashReporter()));
    ASSERT_TRUE(RunReporter(new APMReporter()));
    EXPECT_TRUE(QFile::exists(logs + "/performance_info_x"));
    EXPECT_TRUE(crashes.exists("crash1"));
    EXPECT_FALSE(crashes.exists("memcrashreport.zip"));
    EXPECT_TRUE(log.Contains("Upload Memory Crash Log to APM Server failed."));
  }
  s_sim->Command({{"cmd", "clear"}});
}

TEST_F(ReporterTest, NothingStartsBeforeConsent) {
  TestLiveService live;
  live.Init();
  WriteText(CrashReporter::LogFolder() + "/performance_info_c", "{\"app_ver\":\"1\"}\n");
  WriteText(CrashRecorder::GetInstance()->GetDumpFileQDir().filePath("c.dmp"), "C");
  struct Row {
    bool accepted;
    bool enabled;
    int started;
  };
  const std::vector<Row> rows{{false, true, 0}, {true, false, 0}, {false, false, 0}, {true, true, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "accepted " << row.accepted << ", enabled " << row.enabled);
    live.SetUserAgreementAccepted(row.accepted);
    PublicEnv::Instance()->SetProfile(QStringLiteral("general.devman.feedback.enable"), row.enabled);
    EXPECT_EQ(StartCrashReporters(&live), row.started);
    if (row.started == 0) {
      EXPECT_EQ(ApmRequests(), 0u);
      EXPECT_TRUE(Alarms().empty());
    }
  }
  EXPECT_TRUE(WaitUntilUi([] { return Alarms().size() == 1; }));
  EXPECT_TRUE(WaitUntilUi([] { return Captured()["events"].size() == 1; }));
  EXPECT_EQ(StartCrashReporters(nullptr), 0);
  live.Uninit();
}

// The live service starts the reporters when the module reports the client
// registered and on UploadReports, each time behind the same consent gate;
// a report of "not registered" starts nothing.
TEST_F(ReporterTest, RegistrationAndUploadReportsStartTheReportersBehindConsent) {
  TestLiveService live;
  live.Init();
  ASSERT_TRUE(WaitUntilUi([&] { return live.Pending() == 0; }));
  const QDir dumps = CrashRecorder::GetInstance()->GetDumpFileQDir();
  UiLogCapture log;

  live.SetUserAgreementAccepted(true);
  WriteText(dumps.filePath("r1.dmp"), "R1");
  live.OnDevmanRegisterStateChanged(false);
  EXPECT_FALSE(live.IsRegistered());
  EXPECT_EQ(live.Pending(), 0) << "not registered: nothing started";

  live.OnDevmanRegisterStateChanged(true);
  EXPECT_TRUE(live.IsRegistered());
  ASSERT_TRUE(WaitUntilUi([] { return Alarms().size() == 1; }));
  EXPECT_TRUE(WaitUntilUi([&] { return !dumps.exists("r1.dmp") && live.Pending() == 0; }));
  EXPECT_TRUE(log.Contains("OnDevmanRegisterStateChanged:bRegister[1]."));
  EXPECT_TRUE(log.Contains("No Memory Crash Log waiting to be uploaded.")) << "the APM reporter ran too";

  WriteText(dumps.filePath("r2.dmp"), "R2");
  live.UploadReports();
  EXPECT_TRUE(log.Contains("UploadReports"));
  ASSERT_TRUE(WaitUntilUi([] { return Alarms().size() == 2; }));
  EXPECT_TRUE(WaitUntilUi([&] { return !dumps.exists("r2.dmp") && live.Pending() == 0; }));

  SCOPED_TRACE("consent withdrawn: neither entry starts a reporter");
  live.SetUserAgreementAccepted(false);
  WriteText(dumps.filePath("r3.dmp"), "R3");
  const int refusals = log.Count("Crash and APM reporters not started: no consent.");
  live.OnDevmanRegisterStateChanged(true);
  live.UploadReports();
  EXPECT_EQ(log.Count("Crash and APM reporters not started: no consent."), refusals + 2);
  EXPECT_TRUE(WaitUntilUi([&] { return live.Pending() == 0; }));
  EXPECT_EQ(Alarms().size(), 2u);
  EXPECT_TRUE(dumps.exists("r3.dmp"));
  live.Uninit();
}

// The server takes the request and never answers: the transfer limit fails
// it after 60 s and the next run is not held up.
TEST_F(ReporterTest, StalledServerFailsAtTheTransferLimit) {
  const QDir crashes(APMReporter::MemoryCrashFolder());
  WriteText(crashes.filePath("crash1/stack.txt"), "frame");
  s_sim->Command({{"cmd", "fault"}, {"route", "/events"}, {"kind", "hang"}, {"seconds", 120}});
  UiLogCapture log;
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(RunReporter(new APMReporter(), 110s));
  const qint64 spent = clock.elapsed();
  EXPECT_GE(spent, kApmTransferTimeoutMs - 1000);
  EXPECT_LT(spent, 100000);
  EXPECT_EQ(log.Count("CrashReporter", {"Post MemCrash file", "error. qt error:"}), 1);
  EXPECT_TRUE(log.Contains("Upload Memory Crash Log to APM Server failed."));
  EXPECT_TRUE(crashes.exists("crash1"));
  // The fault met its one request: the next run goes through.
  ASSERT_TRUE(RunReporter(new APMReporter()));
  EXPECT_TRUE(log.Contains("Upload Memory Crash Log to APM Server success."));
  EXPECT_TRUE(crashes.exists("crash1_old"));
}

}  // namespace
