// Downloads into files: resuming, names from the answer, refused names, and a
// download beside a stream of small requests.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "manager_fixture.h"
#include "test_data.h"
#include "marl/connection/http_download_impl.h"

namespace marl::connection::test {
namespace {

using Downloads = ManagerTest;

TEST_F(Downloads, DownloadFileStartsAtTheFilesSizeAndAppends) {
  beamora::testing::TempDir dir("devman_download");
  const std::string served = (dir.path / "served.bin").string();
  const std::string content = Pattern(50000);
  std::ofstream(served, std::ios::binary) << content;
  ASSERT_EQ(m_sim->Command({{"cmd", "file"}, {"name", "a.bin"}, {"path", served}})["done"], "file");

  const std::string fresh = (dir.path / "fresh.bin").string();
  auto first = Create(false);
  first->SetUrl("");
  auto response = m_manager->CreateHttpDownload(first)->DownloadFile(m_sim->Base("upload") + "/files/a.bin", fresh);
  EXPECT_EQ(response.curlCode, 0);
  EXPECT_EQ(response.httpCode, 200);
  EXPECT_EQ(beamora::testing::ReadFile(fresh), content);

  const std::string partial = (dir.path / "partial.bin").string();
  std::ofstream(partial, std::ios::binary) << content.substr(0, 1000);
  auto second = Create(false);
  second->SetUrl(m_sim->Base("upload"));
  response = m_manager->CreateHttpDownload(second)->DownloadFile("/files/a.bin", partial);
  EXPECT_EQ(response.httpCode, 206);
  EXPECT_EQ(beamora::testing::ReadFile(partial), content);
  m_sim->Sync();
  const auto seen = m_sim->Requests([](const nlohmann::json& r) { return r["path"] == "/files/a.bin"; });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(beamora::testing::DevmanSim::Header(seen[0], "Range"), "");
  EXPECT_EQ(beamora::testing::DevmanSim::Header(seen[1], "Range"), "bytes=1000-");

  // A file that cannot be opened sends nothing.
  auto third = Create(false);
  third->SetUrl(m_sim->Base("upload"));
  const std::string unopenable = (dir.path / "no-such-dir" / "x.bin").string();
  response = m_manager->CreateHttpDownload(third)->DownloadFile("/files/a.bin", unopenable);
  EXPECT_EQ(response.curlCode, -1);
  EXPECT_EQ(response.httpCode, -1);
  EXPECT_EQ(response.body, "open file failed[" + unopenable + "]");
  EXPECT_EQ(m_sim->Requests().size(), 2u);
}

// Only a success's body is file content: an error answer's page, or a part
// of another range than asked, leaves the file as it was; an answer that
// ends short leaves the right bytes it brought and says so when it can tell;
// one that runs past the bound is cut there. The next attempt resumes after
// the right bytes and completes the file.
TEST_F(Downloads, AFailedAnswerLeavesTheFileAsItWas) {
  beamora::testing::TempDir dir("devman_download_refused");
  const std::string served = (dir.path / "served.bin").string();
  const std::string content = Pattern(50000);
  std::ofstream(served, std::ios::binary) << content;
  ASSERT_EQ(m_sim->Command({{"cmd", "file"}, {"name", "e.bin"}, {"path", served}})["done"], "file");
  const std::string page = "<html><body><h1>503 Service Temporarily Unavailable</h1></body></html>\n";
  constexpr size_t kAsItWas = SIZE_MAX;
  struct Case {
    const char* name;
    nlohmann::json answer;  // the fault the first attempt meets
    size_t partial;         // bytes present before it (0: no file)
    int curl;               // the first attempt's outcome
    int http;
    size_t after = kAsItWas;  // bytes of the file the first attempt leaves
    int64_t limit = 0;        // the bound it is given
    bool exact = false;       // and whether the bound is the file's own size
  };
  const std::string notice(80, 'n');  // a whole page in place of the file
  const std::vector<Case> cases = {
      {"503 on a fresh file", {{"kind", "reply"}, {"code", 503}, {"text", page}}, 0, 0, 503},
      {"503 on a partial file", {{"kind", "reply"}, {"code", 503}, {"text", page}}, 1000, 0, 503},
      {"404 on a partial file",
       {{"kind", "reply"}, {"code", 404}, {"text", "{\"ret\":-1,\"error\":\"not found\"}"}},
       1000, 0, 404},
      {"302 on a fresh file",
       {{"kind", "reply"}, {"code", 302}, {"text", "moved"}, {"headers", {{"Location", "https://elsewhere.example/e.bin"}}}},
       0, 0, 302},
      // Told apart from a full disk (23): the kept bytes are not continued.
      {"206 of another range",
       {{"kind", "reply"}, {"code", 206}, {"text", "abcd"}, {"headers", {{"Content-Range", "bytes 0-3/50000"}}}},
       1000, 33, 206},
      {"503 with a header named http that says 206",
       {{"kind", "reply"},
        {"code", 503},
        {"text", page},
        {"headers", {{"http", "HTTP/1.1 206 Partial Content"}, {"Content-Range", "bytes 1000-1071/50000"}}}},
       1000, 0, 503},
      {"206 covering less than asked", {{"kind", "short_range"}, {"bytes", 1000}}, 1000, 18, 206, 2000},
      {"206 ended by a clean close", {{"kind", "cut_clean"}, {"bytes", 500}}, 1000, 18, 206, 1500},
      // Without a length or a size to hold it to, a clean close ends the file.
      {"200 ended by a clean close", {{"kind", "cut_clean"}, {"bytes", 700}}, 0, 0, 200, 700},
      {"range ignored", {{"kind", "ignore_range"}}, 1000, 0, 200, 50000},
      {"past the bound", {{"kind", "past_end"}}, 0, 23, 200, 50000, 50000},
      {"past the bound, resumed", {{"kind", "past_end"}}, 1000, 23, 206, 50000, 50000},
      // Of an exact size, a whole answer of another length is not the file.
      {"whole but shorter, exact", {{"kind", "reply"}, {"text", notice}}, 0, 8, 200, kAsItWas, 50000, true},
      {"whole but shorter, exact, resumed", {{"kind", "reply"}, {"text", notice}}, 1000, 8, 200, kAsItWas, 50000,
       true},
      {"whole but longer, exact, resumed", {{"kind", "reply"}, {"text", std::string(60000, 'x')}}, 1000, 8, 200,
       kAsItWas, 50000, true},
      {"chunked and shorter, exact", {{"kind", "chunked"}, {"bytes", 80}}, 0, 8, 200, kAsItWas, 50000, true},
      {"range ignored, exact", {{"kind", "ignore_range"}}, 1000, 0, 200, 50000, 50000, true},
      {"ended by a clean close, exact", {{"kind", "cut_clean"}, {"bytes", 700}}, 0, 0, 200, 700, 50000, true},
      {"past the exact size", {{"kind", "past_end"}}, 0, 23, 200, 50000, 50000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = (dir.path / (std::string("t") + std::to_string(&c - cases.data()) + ".bin")).string();
    if (c.partial > 0) std::ofstream(target, std::ios::binary) << content.substr(0, c.partial);
    nlohmann::json fault = c.answer;
    fault.update({{"cmd", "fault"}, {"route", "/files/e.bin"}, {"count", 1}});
    ASSERT_EQ(m_sim->Command(fault)["done"], "fault");

    auto failing = Create(false);
    failing->SetUrl("");
    const auto first =
        m_manager->CreateHttpDownload(failing)->DownloadFile(m_sim->Base("upload") + "/files/e.bin", target, c.limit,
                                                             c.exact);
    EXPECT_EQ(first.curlCode, c.curl) << first.errorText;
    EXPECT_EQ(first.httpCode, c.http);
    const size_t after = c.after == kAsItWas ? c.partial : c.after;
    if (after == 0) {
      EXPECT_FALSE(std::filesystem::exists(target));
    } else {
      EXPECT_TRUE(beamora::testing::ReadFile(target) == content.substr(0, after))
          << "the file holds other than the served file's first " << after << " bytes";
    }
    if (after == content.size()) continue;

    // The next attempt resumes where the file really ends and completes it.
    auto next = Create(false);
    next->SetUrl("");
    const auto done =
        m_manager->CreateHttpDownload(next)->DownloadFile(m_sim->Base("upload") + "/files/e.bin", target, c.limit,
                                                          c.exact);
    EXPECT_EQ(done.curlCode, 0) << done.errorText;
    EXPECT_EQ(done.httpCode, after == 0 ? 200 : 206);
    EXPECT_TRUE(beamora::testing::ReadFile(target) == content) << "the file differs from what was served";
    if (after > 0) {
      m_sim->Sync();
      const auto gets = m_sim->Requests([](const nlohmann::json& r) { return r["path"] == "/files/e.bin"; });
      EXPECT_EQ(beamora::testing::DevmanSim::Header(gets.back(), "Range"), "bytes=" + std::to_string(after) + "-");
    }
  }
}

TEST_F(Downloads, DownloadNamesTheFileFromTheAnswerOrTheUrl) {
  beamora::testing::TempDir dir("devman_download_named");
  const std::string served = (dir.path / "served.txt").string();
  std::ofstream(served, std::ios::binary) << "payload";
  ASSERT_EQ(m_sim->Command({{"cmd", "file"}, {"name", "my%20file.txt"}, {"path", served}})["done"], "file");
  ASSERT_EQ(m_sim->Command({{"cmd", "file"}, {"name", "d.txt"}, {"path", served}})["done"], "file");
  ASSERT_EQ(m_sim->Command({{"cmd", "fault"}, {"route", "/files/d.txt"}, {"kind", "header"},
                            {"name", "Content-Disposition"}, {"value", "attachment; filename*=UTF-8''a%20b.txt"}})["done"],
            "fault");
  const std::string save = (dir.path / "save").string();
  std::filesystem::create_directories(save);

  auto byUrl = Create(false);
  byUrl->SetUrl(m_sim->Base("upload"));
  EXPECT_EQ(m_manager->CreateHttpDownload(byUrl)->Download("/files/my%20file.txt", save, "").curlCode, 0);
  EXPECT_EQ(beamora::testing::ReadFile(save + "/my file.txt"), "payload");

  auto byHeader = Create(false);
  byHeader->SetUrl(m_sim->Base("upload"));
  EXPECT_EQ(m_manager->CreateHttpDownload(byHeader)->Download("/files/d.txt", save, "").curlCode, 0);
  EXPECT_EQ(beamora::testing::ReadFile(save + "/a b.txt"), "payload");

  auto given = Create(false);
  given->SetUrl(m_sim->Base("upload"));
  EXPECT_EQ(m_manager->CreateHttpDownload(given)->Download("/files/d.txt", save, "mine.txt").curlCode, 0);
  EXPECT_EQ(beamora::testing::ReadFile(save + "/mine.txt"), "payload");

  // No name at all: the first chunk is refused.
  auto none = Create(false);
  none->SetUrl(m_sim->Base("upload"));
  EXPECT_EQ(m_manager->CreateHttpDownload(none)->Download("/named/", save, "").curlCode, 23);
}

// A download that yields to small requests still ends, whole and in order,
// while small requests follow each other without a pause until it has.
TEST_F(Downloads, ADownloadBesideEndlessSmallRequestsEndsWhole) {
  beamora::testing::TempDir dir("devman_download_beside");
  const std::string served = (dir.path / "large.bin").string();
  const std::string content = Pattern(size_t{24} << 20);
  std::ofstream(served, std::ios::binary) << content;
  ASSERT_EQ(m_sim->Command({{"cmd", "file"}, {"name", "large.bin"}, {"path", served}})["done"], "file");

  const std::string target = (dir.path / "target.bin").string();
  std::atomic<bool> ended{false};
  http::HttpResponse downloaded;
  std::thread download([&] {
    auto connection = Create(false);
    connection->SetUrl(m_sim->Base("upload"));
    downloaded = m_manager->CreateHttpDownload(connection)->DownloadFile("/files/large.bin", target);
    ended = true;
  });
  // Bulk once a few MiB arrived; from then on small requests run back to back.
  beamora::testing::WaitUntil(
      [&] { return ended || (std::filesystem::exists(target) && std::filesystem::file_size(target) > (4u << 20)); },
      std::chrono::seconds(20));
  int requests = 0;
  int failed = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ended && std::chrono::steady_clock::now() < limit) {
    auto connection = Create(false);
    connection->SetUrl(m_sim->Base("plain"));
    connection->SetBody(std::string(R"({"n":1})"), "application/json");
    failed += connection->Post("/small").httpCode != 200;
    ++requests;
  }
  const bool endedAmidRequests = ended;
  download.join();
  EXPECT_TRUE(endedAmidRequests) << "the download did not move while small requests ran";
  EXPECT_EQ(failed, 0);
  EXPECT_GT(requests, 0);
  EXPECT_EQ(downloaded.curlCode, 0);
  EXPECT_EQ(downloaded.httpCode, 200);
  EXPECT_TRUE(beamora::testing::ReadFile(target) == content) << "the file differs from what was served";
}

TEST(FileNameFrom, ReadsEachFormAndRefusesNamesThatLeaveTheFolder) {
  struct Case {
    const char* url;
    const char* value;
    const char* name;
  };
  const Case cases[] = {
      {"https://h/files/a%20b.bin", "", "a b.bin"},
      {"https://h/x", "attachment; filename*=UTF-8''a%20b.txt", "a b.txt"},
      {"https://h/x", "attachment; filename=\"c.txt\"", "c.txt"},
      {"https://h/x", "attachment; filename=\"c.txt", "c.txt"},
      {"https://h/x", "attachment; filename=plain.txt", "attachment; filename=plain.txt"},
      {"https://h/dir/", "", ""},
      {"https://h/x", "attachment; filename=\"../x\"", ""},
      {"https://h/x", "attachment; filename*=UTF-8''..%2Fx", ""},
      {"https://h/x", "attachment; filename=\"..\"", ""},
      {"https://h/x", "attachment; filename=\"a\\\\b\"", ""},
      {"https://h/x", "attachment; filename*=UTF-8''a%00b", ""},
      {"noslash", "", "noslash"},
      {"https://h/files/p.pkg?sig=SECRET&x=/y", "", "p.pkg"},  // the query is no part of the name
      {"https://h/files/p.pkg#part", "", "p.pkg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpDownloadImpl::FileNameFrom(c.url, c.value), c.name) << c.url << " | " << c.value;
  }
}

// A partial answer is file content only where its range, read whole, starts
// at the offset asked; only a status line is a status.
TEST(FateOf, AcceptsOnlyAWellFormedRangeAtTheOffsetAndRealStatusLines) {
  using Fate = HttpDownloadImpl::BodyFate;
  struct Case {
    int status;
    const char* range;
    int64_t offset;
    Fate fate;
  };
  const Case cases[] = {
      {206, "bytes 1000-1999/5000", 1000, Fate::Write},
      {206, "bytes 1000-1999/*", 1000, Fate::Write},
      {206, "bytes 1000-1999/5000", 0, Fate::Refuse},
      {206, "bytes 1000-abc", 1000, Fate::Refuse},
      {206, "bytes 1000-", 1000, Fate::Refuse},
      {206, "bytes 1000-999/5000", 1000, Fate::Refuse},
      {206, "bytes 1000-1999/1500", 1000, Fate::Refuse},
      {206, "bytes 1000-1999/5000x", 1000, Fate::Refuse},
      // The unit is compared without case; a range of another unit is none.
      {206, "Bytes 1000-1999/5000", 1000, Fate::Write},
      {206, "BYTES 1000-1999/*", 1000, Fate::Write},
      {206, "items 1000-1999/5000", 1000, Fate::Refuse},
      {206, "bytes", 1000, Fate::Refuse},
      {206, "", 1000, Fate::Refuse},
      {200, "", 1000, Fate::Restart},
      {200, "", 0, Fate::Write},
      {503, "bytes 1000-1999/5000", 1000, Fate::Discard},
      {0, "", 0, Fate::Discard},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpDownloadImpl::FateOf(c.status, c.range, c.offset), c.fate) << c.status << " " << c.range;
  }
  // A status line starts a new answer whose status is the code libcurl reads.
  const std::pair<const char*, int> lines[] = {
      {"HTTP/1.1 206 Partial Content", 206}, {"HTTP/1.1  206 Partial Content", 206}, {"HTTP/2 200", 200},
      {"HTTP/1.1 2060 x", 0}, {"HTTP/1.1 20", 0}, {"HTTP/1.1 099 x", 0},
  };
  for (const auto& [line, status] : lines) {
    HttpDownloadImpl::Answer answer;
    answer.Note("Content-Range", "bytes 0-1/2");
    answer.Note("http", line);
    EXPECT_EQ(answer.status, status) << line;
    EXPECT_EQ(answer.contentRange, "") << line;
  }
}

}  // namespace
}  // namespace marl::connection::test
