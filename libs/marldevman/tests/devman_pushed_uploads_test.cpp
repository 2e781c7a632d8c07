// Pushed log and capture uploads: the archive through the REST client's
// multipart form without a URL, to an https URL with the pushed headers
// through the upload service, never to another scheme; the capture counts as
// uploaded only when its transfer succeeded.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/process.h"
#include "beamora/testing/small_filesystem.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "module_fixture.h"
#include "../src/marl/devman/log_archiver.h"

namespace marl::connection::test {
namespace {

using beamora::testing::StaysFalse;
using beamora::testing::WaitUntil;
using nlohmann::json;

// Packs with the tar tool on a thread of its own, as the framework's packer
// answers from its worker.
class TarArchiver : public common::devman::DevmanArchiver {
 public:
  explicit TarArchiver(std::filesystem::path folder) : m_folder(std::move(folder)) {}
  // Joins each packing thread, because destroying a joinable std::thread ends the process. A done
  // callback can therefore still run while this destructor waits, so whatever it reaches must
  // still exist then.
  ~TarArchiver() override {
    for (auto& thread : m_threads) thread.join();
  }
  // Returns the id at once and packs on a new thread, so done arrives on that thread and may even
  // run before the caller has stored the id. Ids count from 1 and name the archive, so the first
  // call writes archive-1.tar, the name the multipart test looks for. Neither m_count nor
  // m_threads has a lock, so calls must not overlap.
  int Compress(const std::vector<std::pair<std::string, std::string>>& items, Done done) override {
    const int id = ++m_count;
    const auto archive = (m_folder / ("archive-" + std::to_string(id) + ".tar")).string();
    // GNU tar refuses to create an archive when it is given no members. Reading an empty list from
    // /dev/null makes it accept an empty items list and write an empty archive. The second half of
    // each pair, the name, is not used: members are stored under their paths.
    std::string command = "tar -cf " + archive + " --files-from /dev/null";
    for (const auto& [path, name] : items) command += " '" + path + "'";
    // The command, the archive path and done are captured by value, since the thread outlives this
    // call and the items reference.
    m_threads.emplace_back([command, archive, done] {
      int status = 0;
      beamora::testing::ShellOutput(command + " 2>/dev/null", &status);
      // Success hands over the archive path with 900200. A failing tar gives 900599 and an empty
      // path, so the receiver has to look at the code before it uses the path.
      status == 0 ? done(900200, "", archive) : done(900599, "tar failed", "");
    });
    return id;
  }
  // Does nothing: a cancelled packing runs to its end and still calls done.
  void Cancel(int) override {}

 private:
  std::filesystem::path m_folder;
  int m_count = 0;
  std::vector<std::thread> m_threads;
};

// The upload service's stand-in for pushed files: one PUT of the file to the
// URL with the pushed headers through the real connection manager.
class PutUploads : public common::devman::DevmanUploads {
 public:
  explicit PutUploads(std::shared_ptr<HttpConnectionManager> manager) : m_manager(std::move(manager)) {}
  bool UploadFeedback(const marl::devman::Feedback&, int, const std::shared_ptr<common::devman::HttpProcess>&) override {
    return false;
  }
  int GetProgress(int) override { return -1; }
  void Cancel(int) override {}
  void UploadAlarm2(const marl::devman::AlarmInfo&) override {}
  void FinishAlarmUpload(const marl::devman::AlarmInfo&, const std::string&) override {}
  // Sends the file in one blocking PUT and reports a failure by throwing. The capture test depends
  // on that: a normal return stands for a stored file. The session id is not used.
  void UploadPushedFile(const std::string&, const std::string& url, const std::string& path,
                        const common::devman::Headers& headers) override {
    // A file that cannot be opened gives no exception here, just empty bytes and so an empty body.
    // The tests' lower bounds on the received size would show it.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto connection = m_manager->CreateConnection(true);
    connection->SetUrl(url);
    for (const auto& [name, value] : headers) connection->AddHeader(name, value);
    // Passes a pointer into bytes, which stays alive until after the Put below has returned.
    connection->SetBody(bytes.data(), static_cast<int64_t>(bytes.size()), "application/octet-stream");
    const auto response = connection->Put("");
    // The integer division accepts the whole 2xx range: 204 / 100 is 2, while 500 / 100 is 5 and
    // throws.
    if (response.httpCode / 100 != 2) throw base::exception::MarlException("upload file failed", 900599);
  }

 private:
  std::shared_ptr<HttpConnectionManager> m_manager;
};

class PushedUploadTest : public ModuleTest {
 protected:
  // Gives the module its archiver and its uploads before devman is enabled, so both are in place
  // once the module starts to work.
  void SetUp() override {
    ModuleTest::SetUp();
    // A fatal failure in the base SetUp merely returns from that function, so without this check
    // the code below would go on with a fixture that is half built.
    if (HasFatalFailure() || IsSkipped()) return;
    m_archiver = std::make_shared<TarArchiver>(m_dir.path);
    OnLogic([&] {
      m_module->SetArchiver(m_archiver);
      m_module->SetUploads(std::make_shared<PutUploads>(m_manager));
      m_module->SetRegisterInfos(Info());
      m_module->SetDevmanEnable(true);
    });
    auto log = base::filesystem::GetAppWorkPath();
    // The pushed log uploads pack from this folder. Its 5000 bytes are what the tests' size checks
    // count on.
    log.Append("log");
    std::filesystem::create_directories(log.GetUtf8String());
    // The stream is a temporary, closed at the end of the statement, so the file is complete on
    // disk before a push can pack it.
    std::ofstream(log.GetUtf8String() + "/app.log") << std::string(5000, 'L');
    // Holds the test body back until Road() shows a 'P'. A timeout is fatal here, so the body does
    // not run, and the message prints what was reached.
    ASSERT_TRUE(WaitUntil([&] { return Road().find('P') != std::string::npos; })) << Road();
  }
  // Takes the module down before the fixture gives up its archiver. If that was the last
  // reference, the destructor joins the packing threads while m_dir, where they write, still
  // exists.
  void TearDown() override {
    ModuleTest::TearDown();
    m_archiver.reset();
  }
  // Delivers a push whose content is itself JSON text inside the item, hence the inner dump().
  // Each call uses a new sid, starting at 1.
  void Push(const std::string& action, const json& body) {
    m_sim->Command({{"cmd", "push"},
                    {"sid", ++m_sid},
                    {"msgType", 65536},
                    {"items", {{{"sender", "server"}, {"content", json{{"header", {{"action", action}}}, {"body", body}}.dump()}, {"stime", 1}}}}});
    // Waits for as many items as pushes were sent, so the second push of a test waits for two. An
    // assertion in a helper leaves just the helper: the calling test goes on after a timeout here.
    ASSERT_TRUE(WaitUntil([&] { return Signals().items.size() >= static_cast<size_t>(m_sid); }));
  }
  std::string UploadUrl(const std::string& name) const { return m_sim->Base("upload") + "/up/" + name; }

  // Declared before m_archiver and so destroyed after it, which keeps the folder in place for as
  // long as the fixture holds the archiver.
  beamora::testing::TempDir m_dir{"devman_pushed"};
  std::shared_ptr<TarArchiver> m_archiver;
  int m_sid = 0;
};

TEST_F(PushedUploadTest, LogWithoutUrlPostsTheMultipartForm) {
  Push("/client/uploadLog", {{"sessionId", "log-1"}, {"url", ""}, {"header", json::object()}});
  // Looks for a request below /clients/ whose path ends in "/logs" and returns its body, or a null
  // JSON value while there is none. The length test keeps size() - 5 from wrapping around on a
  // short path.
  const auto form = [&] {
    for (const auto& r : At("/clients/", true)) {
      const std::string path = r.value("path", "");
      if (path.size() > 5 && path.substr(path.size() - 5) == "/logs") return r["body"];
    }
    return json();
  };
  // The packing and the post both happen after Push has returned, so the request has to be polled
  // for.
  ASSERT_TRUE(WaitUntil([&] { return !form().is_null(); }));
  const json body = form();
  bool hasLog = false;
  for (const auto& part : body["parts"]) {
    // The archive holds the 5000 bytes of app.log plus tar's own headers, so a smaller part means
    // that the log file is not in it. Without a log part hasLog stays false and the test fails.
    if (part.value("name", "") == "log") hasLog = part.value("size", 0) >= 5000;
    if (part.value("name", "") == "param") {
      EXPECT_EQ(json::parse(part.value("text", "{}")).value("sessionId", ""), "log-1");
    }
  }
  EXPECT_TRUE(hasLog) << body.dump();
  // The archive the module made is gone once it was posted.
  EXPECT_TRUE(WaitUntil([&] { return !std::filesystem::exists(m_dir.path / "archive-1.tar"); }));
}

TEST_F(PushedUploadTest, LogToAnHttpsUrlCarriesThePushedHeaders) {
  // Created before the push, so that the lines written during the upload are captured.
  beamora::testing::LogCapture log;
  Push("/client/uploadLog", {{"sessionId", "log-2"}, {"url", UploadUrl("log-2.tar")}, {"header", {{"x-upload-token", "tok-9"}}}});
  const auto put = m_sim->WaitForRequest("PUT", "/up/log-2.tar");
  ASSERT_TRUE(put.is_object());
  EXPECT_EQ(beamora::testing::DevmanSim::Header(put, "x-upload-token"), "***");  // present, masked by the simulator
  EXPECT_GE(put["body"].value("size", 0), 5000);
  // The token must not show up in the log, while the host is named in exactly one line.
  EXPECT_EQ(log.Count("tok-9"), 0);
  EXPECT_EQ(log.Count({"pushed upload to host 127.0.0.1:"}), 1);
}

// The upload goes to the address with its user and password; no log line
// (and so no later log archive) carries them.
TEST_F(PushedUploadTest, APasswordInThePushedAddressReachesNoLogLine) {
  beamora::testing::LogCapture log;
  std::string url = UploadUrl("log-4.tar");
  // Puts the user and password right behind the scheme. For an https address find() gives 5, so
  // the text goes in at index 8, directly before the host.
  url.insert(url.find("://") + 3, "upl-user:pw-7Kq2@");
  Push("/client/uploadLog", {{"sessionId", "log-4"}, {"url", url}, {"header", json::object()}});
  const auto put = m_sim->WaitForRequest("PUT", "/up/log-4.tar");
  ASSERT_TRUE(put.is_object());
  // The push carries no headers of its own, so this one can only stem from the user and password
  // in the address.
  EXPECT_EQ(beamora::testing::DevmanSim::Header(put, "Authorization"), "***");  // sent, masked by the simulator
  // Waits for the upload's line first. The two counts below look for absence and would pass too
  // early on a log that is still empty.
  EXPECT_TRUE(log.WaitFor({"pushed upload to host ***@127.0.0.1:"}));
  EXPECT_EQ(log.Count("pw-7Kq2"), 0) << log.All();
  EXPECT_EQ(log.Count("upl-user"), 0);
}

TEST_F(PushedUploadTest, LogToAnotherSchemeIsRefused) {
  beamora::testing::LogCapture log;
  // A file the pushed address points at. A transfer to that address could overwrite it, so its
  // unchanged text shows that none took place.
  const auto canary = m_dir.path / "canary";
  std::ofstream(canary) << "canary";
  Push("/client/uploadLog", {{"sessionId", "log-3"}, {"url", "file://" + canary.string()}, {"header", json::object()}});
  // The refusal is logged after Push has returned. Once it is there, the checks for what did not
  // happen have a meaning.
  EXPECT_TRUE(WaitUntil([&] { return log.Count("pushed upload refused") == 1; }));
  std::ifstream in(canary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "canary");
  EXPECT_TRUE(At("/up/", true).empty());
}

// The work path and its log folder on a small file system of their own,
// packed by the framework's archiver: a log pushed while the disk is full,
// whose archive cannot be made, fails as an upload the server refused does,
// logged and reported for its session; once room is back a push uploads.
TEST_F(PushedUploadTest, AFailedLogUploadIsLoggedAndReported) {
  beamora::testing::SmallFilesystem small(256);
  BEAMORA_IN_SMALL_FILESYSTEM(small);
  // SetUp prepared the former work path, so the log folder and its 5000 byte file have to be made
  // again in the new place. The log manager is moved there as well.
  base::filesystem::SetAppWorkPath(small.Folder().string());
  std::filesystem::create_directories(small.Folder() / "log");
  std::ofstream(small.Folder() / "log" / "app.log") << std::string(5000, 'L');
  ASSERT_TRUE(base::log::LogManager::SetLogDirectory((small.Folder() / "log").string()));
  // Replaces the tar packer of the fixture, so the failure on the full disk comes from the
  // module's real packing code.
  OnLogic([&] { m_module->SetArchiver(std::make_shared<common::devman::LogArchiver>()); });
  // Collects the requests that belong to a session: its status reports by path, whatever the
  // suffix, and others by path ending plus the session in the body. The body check is a substring
  // search, so "log-full" also finds "log-full-again". That is why the reports of the first push
  // are read before the second push is sent.
  const auto ending = [&](const std::string& session, const std::string& suffix) {
    std::vector<nlohmann::json> found;
    for (const auto& r : At("/clients/", true)) {
      const std::string path = r.value("path", "");
      if (path.find("/sessions/" + session + "/status") != std::string::npos ||
          (path.size() > suffix.size() && path.substr(path.size() - suffix.size()) == suffix &&
           r["body"].dump().find(session) != std::string::npos)) {
        found.push_back(r);
      }
    }
    return found;
  };
  struct Row {
    const char* name;
    std::function<void()> prepare;
  };
  std::string logs;  // the route of the multipart log upload
  for (const auto& r : At("/clients/", true)) {
    const std::string path = r.value("path", "");
    // "/clients/" has 9 characters, so the search for the next slash starts behind it. From
    // "/clients/cid-7/events" the slash at index 14 leaves "/clients/cid-7", and the route becomes
    // "/clients/cid-7/logs".
    if (logs.empty() && path.rfind("/clients/", 0) == 0) logs = path.substr(0, path.find('/', 9)) + "/logs";
  }
  // With an empty route the fault of the second row would not be set on the log upload.
  ASSERT_FALSE(logs.empty());
  const Row rows[] = {
      {"the disk full", [&] { ASSERT_TRUE(small.Fill()); }},
      {"the upload refused",
       [&] {
         m_sim->Command({{"cmd", "fault"}, {"route", logs}, {"kind", "status"}, {"code", 500}, {"count", -1}});
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Tells the first row by its address, which works because row is a reference into the array.
    // With a copy the comparison would be false for both rows and the session would be
    // "log-refused" twice.
    const std::string session = std::string("log-") + (&row == rows ? "full" : "refused");
    row.prepare();
    beamora::testing::LogCapture log;
    Push("/client/uploadLog", {{"sessionId", session}, {"url", ""}, {"header", json::object()}});
    EXPECT_TRUE(WaitUntil([&] { return !ending(session, "/status").empty(); })) << log.All();
    const auto reports = ending(session, "/status");
    ASSERT_EQ(reports.size(), 1u);
    // nlohmann::json writes the keys of an object in sorted order, so reason comes before status
    // and the text can be compared as it stands.
    EXPECT_NE(reports.front()["body"].dump().find(R"({"reason":"others","status":"fail"})"), std::string::npos)
        << reports.front().dump();
    EXPECT_TRUE(log.Contains("Upload log catch std::exception")) << log.All();
    EXPECT_TRUE(log.Contains("pushed upload of session [" + session + "] failed")) << log.All();
    // Both remedies run after either row: freeing the space ends the first trouble and the clear
    // command the second.
    small.Free();
    m_sim->Command({{"cmd", "clear"}});
    const std::string again = session + "-again";
    Push("/client/uploadLog", {{"sessionId", again}, {"url", ""}, {"header", json::object()}});
    EXPECT_TRUE(WaitUntil([&] { return !ending(again, "/logs").empty(); }));
    // The search for "/logs" above would also accept a status report of this session. That there
    // is none here is what shows the second upload went well.
    EXPECT_TRUE(ending(again, "/status").empty());
  }
  // The small file system ends with this test, so the work path must no longer point into it.
  base::filesystem::SetAppWorkPath("");
}

struct CaptureRow {
  const char* name;
  int status;  // what the upload answers
  // Used as a yes or no: nonzero when the module should signal the capture as uploaded.
  int uploaded;
};

// Adds the row parameter to the plain fixture, which the other tests share without one.
class CaptureUpload : public PushedUploadTest, public ::testing::WithParamInterface<CaptureRow> {};

TEST_P(CaptureUpload, CountsAsUploadedOnlyAfterItsTransfer) {
  const auto& row = GetParam();
  const auto dumps = m_dir.path / "dumps";
  std::filesystem::create_directories(dumps);
  std::ofstream(dumps / "a.pcm") << std::string(3000, 'a');
  // The module asks for the folder of the capture files through this signal, so the slot must be
  // connected before the packet is stopped. The connection lasts as long as this variable.
  base::threading::ScopedSignalConnection collect =
      m_module->GetSignals().onCollectCaptureFiles->Connect([dumps] { return dumps.string(); });
  if (row.status != 200) {
    m_sim->Command({{"cmd", "fault"}, {"route", "/up/"}, {"kind", "status"}, {"code", row.status}, {"count", -1}});
  }
  Push("/client/startPacket", {{"sessionId", "cap-9"}});
  // The address and the headers come with the stop, not with the start.
  Push("/client/stopPacket", {{"sessionId", "cap-9"}, {"url", UploadUrl("cap-9.tar")}, {"header", {{"x-upload-token", "t"}}}});
  // The file reaches the simulator in both rows. They differ just in the status it answers.
  const auto put = m_sim->WaitForRequest("PUT", "/up/cap-9.tar");
  ASSERT_TRUE(put.is_object());
  EXPECT_GE(put["body"].value("size", 0), 3000);
  EXPECT_TRUE(WaitUntil([&] { return Signals().captures == std::vector<bool>{true, false}; }));
  if (row.uploaded) {
    EXPECT_TRUE(WaitUntil([&] { return Signals().uploaded == 1; }));
  } else {
    // That a signal does not come can be shown only by watching for a while. The watch starts
    // after the PUT has arrived, so the 500 ms are not spent on the packing.
    EXPECT_TRUE(StaysFalse([&] { return Signals().uploaded > 0; }, std::chrono::milliseconds(500)));
  }
}

// The row names become part of the test names, where googletest wants letters and digits and no
// duplicates.
INSTANTIATE_TEST_SUITE_P(Rows, CaptureUpload,
                         ::testing::Values(CaptureRow{"Stored", 200, 1}, CaptureRow{"ServerError", 500, 0}),
                         [](const ::testing::TestParamInfo<CaptureRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marl::connection::test
