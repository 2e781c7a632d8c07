// Transfer actions' status machine, and whole-file downloads against the
// simulator: resuming, servers that ignore or refuse the range, file names.
#include <filesystem>
#include <fstream>

#include "beamora/testing/log_capture.h"
#include "file_transfer_fixture.h"
#include "marl/base/http/http_mask.h"
#include "test_data.h"

namespace marl::file_transfer::test {
namespace {

using connection::test::Pattern;
using connection::test::Sha256Hex;

// A concrete action with no transfer behind it. Execute does nothing, so a test drives the status
// machine itself through OnReady, OnTransfering, HandleDone and Cancel. It starts in Waiting and
// counts the status callbacks, which tells a change that was announced from a call that was
// ignored.
class Probe final : public FileTransferAction {
 public:
  Probe() : FileTransferAction(TransferType::Download, TransferStatus::Waiting, {}) {
    // The callback holds a raw this, so it is good only while this probe lives. Registering it in
    // the constructor makes the count cover the first change too.
    SetStatusCallback([this] { ++calls; });
  }
  void Execute() override {}
  int calls = 0;
};

// Each row takes a new probe from Waiting through Ready and Transfering to HandleDone. The curl
// code decides first: 42, libcurl's aborted-by-callback, ends in Canceled with code 0 whatever the
// HTTP status, and another non-zero value fails with that value, so {28, 200} gives 28. With curl
// 0 the HTTP status decides: 200 and 206 succeed, while 199 and 300, just outside the 2xx range,
// fail with the status as code.
TEST(TransferAction, EndingsMapToStatusAndCode) {
  struct Row {
    int32_t curl;
    int32_t http;
    TransferStatus status;
    int32_t code;
  };
  const Row rows[] = {
      {0, 200, TransferStatus::Success, 0},   {0, 206, TransferStatus::Success, 0},
      {0, 404, TransferStatus::Failed, 404},  {0, 500, TransferStatus::Failed, 500},
      {0, 199, TransferStatus::Failed, 199},  {0, 300, TransferStatus::Failed, 300},
      {28, 200, TransferStatus::Failed, 28},  {23, 200, TransferStatus::Failed, 23},
      {42, 200, TransferStatus::Canceled, 0}, {42, 500, TransferStatus::Canceled, 0},
  };
  // Opened before the loop, because the log lines checked after it are written inside it.
  beamora::testing::LogCapture log;
  for (const auto& row : rows) {
    Probe action;
    action.OnReady();
    action.OnTransfering();
    http::HttpResponse response;
    response.curlCode = row.curl;
    response.httpCode = row.http;
    response.headers["ETag"] = "x";
    action.HandleDone(response);
    EXPECT_EQ(action.Status(), row.status) << row.curl << "/" << row.http;
    EXPECT_EQ(action.Code(), row.code) << row.curl << "/" << row.http;
    // The answer's headers are handed on only for a success; a failed or canceled action shows
    // none of them.
    EXPECT_EQ(action.ResponseHeaders().count("ETag"), row.status == TransferStatus::Success ? 1u : 0u);
    EXPECT_EQ(action.calls, 3);  // Ready, Transfering, the end
    // A final status stays.
    action.OnCanceled();
    EXPECT_EQ(action.Status(), row.status);
  }
  EXPECT_TRUE(log.WaitFor({"HandleDone, OnFailed, curlcode(0), httpcode(404)"}));
  EXPECT_TRUE(log.WaitFor({"on canceled,error old status[5]"}));
}

// What Cancel does depends on how far the action has come. A waiting one ends at once, with one
// callback. One that is already Ready only gets its flag set, keeps its status, and is left for
// the running request to end.
TEST(TransferAction, CancelAndProgress) {
  Probe waiting;
  waiting.Cancel();
  EXPECT_EQ(waiting.Status(), TransferStatus::Canceled);
  EXPECT_EQ(waiting.calls, 1);

  // Picked already: the request sees the flag; nothing changes here.
  Probe ready;
  ready.OnReady();
  ready.Cancel();
  EXPECT_EQ(ready.Status(), TransferStatus::Ready);
  EXPECT_TRUE(ready.Canceled());
  // Repeating OnReady on a Ready action, even a canceled one, leaves the status as it is.
  ready.OnReady();
  EXPECT_EQ(ready.Status(), TransferStatus::Ready);

  int progress = 0;
  Probe action;
  action.SetProgressCallback([&] { ++progress; });
  action.HandleProgress(500, 200);
  // The same pair a second time is no news: the callback fires once for two calls. The total comes
  // first, then the bytes so far.
  action.HandleProgress(500, 200);
  EXPECT_EQ(progress, 1);
  EXPECT_EQ(action.Total(), 500);
  EXPECT_EQ(action.Now(), 200);
}

// The weak pointer is empty, so no request can be made and no answer will ever arrive to end the
// action. Execute has to end it itself, with the local code -1. The three callbacks are as many as
// a transfer that really ran reports, so whoever counts on a final report still gets one.
TEST(TransferAction, AManagerGoneEndsTheActionInsteadOfHoldingIt) {
  auto action = std::make_shared<FileTransferActionHttpDownload>(TransferStatus::Waiting,
                                                                 std::weak_ptr<connection::HttpConnectionManager>());
  int calls = 0;
  action->SetStatusCallback([&] { ++calls; });
  action->SetUrl("https://127.0.0.1:1/files/x");
  action->OnReady();
  action->Execute();
  EXPECT_EQ(action->Status(), TransferStatus::Failed);
  EXPECT_EQ(action->Code(), -1);
  EXPECT_EQ(calls, 3);
}

// Pins what a URL may show in the log. Everything from the first ? or # on becomes "?…", and the
// user info in front of the host becomes "***". Host, port and path stay readable, so a line can
// still be matched to its request.
TEST(TransferAction, LoggedUrlsLeaveTheQueryOut) {
  EXPECT_EQ(http::UrlForLog("https://h:1/a/b.bin?sig=SECRET&x=1"), "https://h:1/a/b.bin?…");
  EXPECT_EQ(http::UrlForLog("https://h/a#frag"), "https://h/a?…");
  EXPECT_EQ(http::UrlForLog("https://h/a"), "https://h/a");
  // Nor a password, nor the name it goes with.
  EXPECT_EQ(http::UrlForLog("https://user:pw@h:1/a/b.bin?sig=SECRET"), "https://***@h:1/a/b.bin?…");
  EXPECT_EQ(http::UrlForLog("https://user@h/a"), "https://***@h/a");
  EXPECT_EQ(http::UrlForLog("https://u:p%40w@h/a"), "https://***@h/a");
  // The last @ before the path ends the user info. Cutting at the first one would leave "c", a
  // piece of the password, in the log.
  EXPECT_EQ(http::UrlForLog("https://a:b@c@h/x"), "https://***@h/x");
  EXPECT_EQ(http::UrlForLog("user:pw@h/a"), "***@h/a");
  EXPECT_EQ(http::UrlForLog("https://h/a@b/c"), "https://h/a@b/c");  // an @ of the path
  // With no path the ? already ends the host, so this @ belongs to the query and hides nothing in
  // front of it.
  EXPECT_EQ(http::UrlForLog("https://h?x=a@b"), "https://h?…");
}

using TransferDownloads = FileTransferTest;

// An answer that ends before the file does, when it can tell or the size is
// known, fails the transfer with the right bytes kept; one that runs past the
// bound is cut there.
TEST_F(TransferDownloads, ResumesOnlyWhereTheServerContinuesTheFile) {
  const std::string content = Pattern(300000);
  // What a portal answers in place of the file: a whole page of 80 bytes.
  const std::string kNotice = "<html><body>Downloads are paused for maintenance tonight, sorry!!</body></html>\n";
  ASSERT_EQ(kNotice.size(), 80u);
  const std::string url = Serve("a.bin", content);
  // The defaults describe a plain success: code 0 and all 300000 bytes on disk. A size or maxSize
  // of 0 means that the request gives none.
  struct Row {
    const char* name;
    size_t onDisk;      // bytes of the file already present
    bool resume;
    nlohmann::json fault;  // of the /files/a.bin route (null: none)
    const char* range;  // Range the request carries
    int status;         // the answer
    TransferStatus end = TransferStatus::Success;
    int code = 0;
    size_t kept = 300000;  // bytes of the file afterwards
    int64_t size = 0;      // the size the request announces
    int64_t maxSize = 0;   // and the bound
  };
  // The kept value is what was on disk plus what arrived in the right place: 1000 + 1000 = 2000
  // for the short range, 1000 + 500 = 1500 for the clean cut. A file that is already complete asks
  // for bytes=300000-, gets 416, and that counts as success. Code 18 is libcurl's partial file,
  // used where an answer ended early. Code 8 marks a whole answer of the wrong length, which
  // leaves the earlier bytes untouched.
  const Row rows[] = {
      {"fresh", 0, true, nullptr, "", 200},
      {"continued", 1000, true, nullptr, "bytes=1000-", 206},
      {"range ignored", 1000, true, {{"kind", "ignore_range"}}, "bytes=1000-", 200},
      {"complete", 300000, true, nullptr, "bytes=300000-", 416},
      {"not resumed", 1000, false, nullptr, "", 200},
      {"206 covering less than asked", 1000, true, {{"kind", "short_range"}, {"bytes", 1000}}, "bytes=1000-", 206,
       TransferStatus::Failed, 18, 2000},
      {"206 ended by a clean close", 1000, true, {{"kind", "cut_clean"}, {"bytes", 500}}, "bytes=1000-", 206,
       TransferStatus::Failed, 18, 1500},
      {"ended by a clean close before the size", 0, true, {{"kind", "cut_clean"}, {"bytes", 1000}}, "", 200,
       TransferStatus::Failed, 18, 1000, 300000},
      // Nothing tells such an end from the file's own.
      {"ended by a clean close, no size", 0, true, {{"kind", "cut_clean"}, {"bytes", 1000}}, "", 200,
       TransferStatus::Success, 0, 1000},
      {"past the bound", 0, true, {{"kind", "past_end"}}, "", 200, TransferStatus::Failed, 23, 300000, 0, 300000},
      // Of a known size: an answer that brought no byte ended short too.
      {"no content", 0, true, {{"kind", "reply"}, {"code", 204}, {"text", ""}}, "", 204, TransferStatus::Failed, 18,
       0, 300000, 300000},
      {"no content, resumed", 1000, true, {{"kind", "reply"}, {"code", 204}, {"text", ""}}, "bytes=1000-", 204,
       TransferStatus::Failed, 18, 1000, 300000, 300000},
      {"closed before the first byte", 0, true, {{"kind", "cut_clean"}, {"bytes", 0}}, "", 200,
       TransferStatus::Failed, 18, 0, 64, 4096},
      // Of an exact size (the bound is the size): a whole answer of another
      // length is not the file, and the file stays as it was.
      {"whole but shorter", 0, true, {{"kind", "reply"}, {"text", kNotice}}, "", 200, TransferStatus::Failed, 8, 0,
       300000, 300000},
      {"whole but shorter, resumed", 1000, true, {{"kind", "reply"}, {"text", kNotice}}, "bytes=1000-", 200,
       TransferStatus::Failed, 8, 1000, 300000, 300000},
      {"whole but longer", 0, true, {{"kind", "reply"}, {"text", std::string(300001, 'x')}}, "", 200,
       TransferStatus::Failed, 8, 0, 300000, 300000},
      {"whole but longer, resumed", 1000, true, {{"kind", "reply"}, {"text", std::string(400000, 'x')}},
       "bytes=1000-", 200, TransferStatus::Failed, 8, 1000, 300000, 300000},
      {"chunked and shorter", 0, true, {{"kind", "chunked"}, {"bytes", 80}}, "", 200, TransferStatus::Failed, 8, 0,
       300000, 300000},
      {"chunked and whole", 0, true, {{"kind", "chunked"}}, "", 200, TransferStatus::Success, 0, 300000, 300000,
       300000},
      {"range ignored, exact size", 1000, true, {{"kind", "ignore_range"}}, "bytes=1000-", 200,
       TransferStatus::Success, 0, 300000, 300000, 300000},
      {"ended by a clean close, exact size", 0, true, {{"kind", "cut_clean"}, {"bytes", 1000}}, "", 200,
       TransferStatus::Failed, 18, 1000, 300000, 300000},
      {"past the exact size", 0, true, {{"kind", "past_end"}}, "", 200, TransferStatus::Failed, 23, 300000, 300000,
       300000},
      // Status lines libcurl reads as 206 (blanks before the version's digits).
      {"continued, blank after the version's point", 1000, true,
       {{"kind", "status_line"}, {"line", "HTTP/1. 1 206 Partial Content"}}, "bytes=1000-", 206,
       TransferStatus::Success, 0, 300000, 300000},
      {"continued, blank after the slash", 1000, true,
       {{"kind", "status_line"}, {"line", "HTTP/ 1.1 206 Partial Content"}}, "bytes=1000-", 206,
       TransferStatus::Success, 0, 300000, 300000, 300000},
      // And HTTP/2 ones whose code has a sign or ten digits.
      {"continued, version 2, a sign before the code", 1000, true, {{"kind", "status_line"}, {"line", "HTTP/2+206"}}, "bytes=1000-",
       206, TransferStatus::Success, 0, 300000, 300000, 300000},
      {"continued, version 2, a code of ten digits", 1000, true, {{"kind", "status_line"}, {"line", "HTTP/2 0000000206"}},
       "bytes=1000-", 206, TransferStatus::Success, 0, 300000, 300000, 300000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Named after the row, so no row resumes what another one left. With onDisk 0 the file exists
    // but is empty, and the request then carries no Range.
    const std::string file = Local(std::string(row.name) + ".bin");
    // What lies on disk already: the file's own start, or junk to be dropped.
    std::ofstream(file, std::ios::binary) << (row.resume ? content.substr(0, row.onDisk) : Pattern(row.onDisk + 7));
    // Rows with a null fault get the route's normal answer. The others supply only the kind of
    // fault and its values; the command and the route are merged in here.
    if (!row.fault.is_null()) {
      nlohmann::json fault = row.fault;
      fault.update({{"cmd", "fault"}, {"route", "/files/a.bin"}});
      Fault(fault);
    }
    // All rows share one route, so requests are counted from here. Exactly one more afterwards
    // shows that the download neither asked twice nor skipped the server.
    const size_t before = Seen("GET", "/files/a.bin").size();
    DownloadInfo info{"", file, row.size, url, row.resume, {}};
    info.maxSize = row.maxSize;
    const auto end = DownloadToEnd(info);
    EXPECT_EQ(end.status, row.end);
    EXPECT_EQ(end.code, row.code);
    // The file must equal the first kept bytes of the content. For a resumed row this also shows
    // that the old 1000 bytes were neither repeated nor overwritten by other data.
    EXPECT_EQ(Sha256Hex(beamora::testing::ReadFile(file)), Sha256Hex(content.substr(0, row.kept)));
    const auto seen = Seen("GET", "/files/a.bin");
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(beamora::testing::DevmanSim::Header(seen.back(), "Range"), row.range);
    EXPECT_EQ(seen.back()["status"], row.status);
  }
}

// A symbolic link sits where the download should go. Following it would overwrite or extend the
// file it points to, so the transfer has to fail both when resuming and when starting anew.
TEST_F(TransferDownloads, ALinkUnderTheNameIsNeverWrittenThrough) {
  const std::string content = Pattern(5000);
  const std::string url = Serve("l.bin", content);
  const std::string victim = Local("victim");
  std::ofstream(victim) << "keep";
  for (const bool resume : {true, false}) {
    SCOPED_TRACE(resume);
    // Each pass needs its own link name: create_symlink throws if the name is taken.
    const std::string file = Local(resume ? "resumed-link" : "fresh-link");
    std::filesystem::create_symlink(victim, file);
    const auto end = DownloadToEnd({"", file, 0, url, resume, {}});
    EXPECT_EQ(end.status, TransferStatus::Failed);
    EXPECT_EQ(beamora::testing::ReadFile(victim), "keep");
  }
}

TEST_F(TransferDownloads, ErrorsLeaveTheFileAloneAndSecretsOutOfTheLog) {
  const std::string content = Pattern(5000);
  Serve("e.bin", content);
  beamora::testing::LogCapture log;
  const std::string file = Local("e.bin");
  std::ofstream(file, std::ios::binary) << content.substr(0, 100);
  Fault({{"cmd", "fault"}, {"route", "/files/e.bin"}, {"kind", "status"}, {"code", 503}});
  auto end = DownloadToEnd({"", file, 0, Url("/files/e.bin?sig=SECRET"), true, {}});
  EXPECT_EQ(end.status, TransferStatus::Failed);
  EXPECT_EQ(end.code, 503);
  // The error page is not taken for the file's continuation.
  EXPECT_EQ(beamora::testing::ReadFile(file), content.substr(0, 100));

  // Nothing was served under this name, so the simulator itself answers 404.
  end = DownloadToEnd({"", file, 0, Url("/files/missing.bin?sig=SECRET"), true, {}});
  EXPECT_EQ(end.status, TransferStatus::Failed);
  EXPECT_EQ(end.code, 404);
  // Waiting for this line first makes sure the failure has been logged before the lines are
  // searched. The capture was opened ahead of both transfers, so the search covers the 503 as
  // well.
  EXPECT_TRUE(log.WaitFor({"HandleDone, OnFailed", "/files/missing.bin?…"}));
  for (const auto& line : log.Lines()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;

  // A file in a missing folder: no request.
  const size_t before = m_sim->Requests().size();
  end = DownloadToEnd({"", Local("none/x.bin"), 0, Url("/files/e.bin"), true, {}});
  EXPECT_EQ(end.status, TransferStatus::Failed);
  EXPECT_EQ(end.code, -1);
  EXPECT_TRUE(log.WaitFor({"http download action, open file failed, 2,"}));
  // All requests are counted here, whatever their path. The code -1 marks a failure on this side,
  // with no server answer behind it.
  EXPECT_EQ(m_sim->Requests().size(), before);
}

// The name comes from Content-Disposition when the answer has one, otherwise from the last segment
// of the URL's path, percent-decoded. A name that has a separator, starts with a dot or is too
// long is reported as empty, and the transfer still succeeds.
TEST_F(TransferDownloads, NamesComeFromTheAnswerOrTheUrlAndStayPlainNames) {
  Serve("tail%20name.bin", "x");
  Serve("d.bin", "payload");
  const std::string longName(300, 'n');
  Serve(longName, "x");
  struct Row {
    const char* disposition;  // null: none
    std::string path;
    std::string name;
  };
  // The check has to follow the decoding: %2e%2e%2fx holds no slash until it is decoded to ../x.
  // The refused names come back empty rather than shortened to a harmless last part such as x.
  const Row rows[] = {
      {"attachment; filename*=UTF-8''%E6%96%87.bin", "/files/d.bin", "\xE6\x96\x87.bin"},
      {"attachment; filename=\"a.bin\"", "/files/d.bin", "a.bin"},
      {nullptr, "/files/tail%20name.bin", "tail name.bin"},
      {"attachment; filename=\"../../x\"", "/files/d.bin", ""},
      {"attachment; filename*=UTF-8''%2e%2e%2fx", "/files/d.bin", ""},
      {"attachment; filename=\".hidden\"", "/files/d.bin", ""},
      {"attachment; filename=\"a/b\"", "/files/d.bin", ""},
      {nullptr, "/files/" + longName, ""},
      {nullptr, "/files/d.bin?name=x", "d.bin"},  // the query is no part of the name
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path + " " + (row.disposition ? row.disposition : ""));
    // Only rows with a header arm the fault. The last row fetches d.bin without one and expects
    // the URL's name, so it relies on the earlier faults being used up.
    if (row.disposition != nullptr) {
      Fault({{"cmd", "fault"}, {"route", "/files/d.bin"}, {"kind", "header"}, {"name", "Content-Disposition"},
             {"value", row.disposition}});
    }
    // The caller picks the path on disk; a counter serves here because row.name may be empty or
    // hold a slash.
    const std::string file = Local("named" + std::to_string(n++));
    const auto end = DownloadToEnd({"", file, 0, Url(row.path), false, {}});
    EXPECT_EQ(end.status, TransferStatus::Success);
    EXPECT_EQ(end.fileName, row.name);
  }
}

}  // namespace
}  // namespace marl::file_transfer::test
