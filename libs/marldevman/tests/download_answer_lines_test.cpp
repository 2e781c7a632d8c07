// A resumed download over TLS against answers whose lines mislead: a header
// line that begins as a status line, trailers after a chunked body, a
// status line of another form, a range unit in another case. Only an
// answer's first line is its status, read as libcurl reads it, so the file
// keeps only the bytes the real answer brought, and a part that ends short is
// never reported complete.
#include <filesystem>
#include <fstream>

#include "beamora/testing/temp_dir.h"
#include "manager_fixture.h"
#include "marl/base/http/http_response.h"
#include "marl/connection/http_download_impl.h"

namespace marl::connection::test {
namespace {

using DownloadAnswerLines = ManagerTest;

// Printable, so that a fault's text can carry any slice of it.
std::string Text(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return out;
}

TEST_F(DownloadAnswerLines, OnlyTheAnswersFirstLineIsItsStatus) {
  beamora::testing::TempDir dir("devman_download_lines");
  const std::string served = (dir.path / "served.txt").string();
  const std::string content = Text(50000);
  std::ofstream(served, std::ios::binary) << content;
  ASSERT_EQ(m_sim->Command({{"cmd", "file"}, {"name", "l.bin"}, {"path", served}})["done"], "file");
  const std::string page = "<html><body><h1>404 Not Found</h1></body></html>\n";
  struct Case {
    const char* name;
    nlohmann::json fault;  // what the first attempt meets
    int curl;              // the first attempt's outcome
    int http;
    size_t after;  // bytes of the file it leaves (1000 before it)
  };
  const std::vector<Case> cases = {
      {"404 with a header line that begins as a 206 status line",
       {{"kind", "reply"},
        {"code", 404},
        {"text", page},
        // In this order: the range after the line.
        {"headers", nlohmann::json::array(
                        {nlohmann::json::array({"HTTP/1.1 206 Partial", "Content"}),
                         nlohmann::json::array(
                             {"Content-Range", "bytes 1000-" + std::to_string(1000 + page.size() - 1) + "/50000"})})}},
       0, 404, 1000},
      {"206 with a header line that begins as a 404 status line",
       {{"kind", "header"}, {"name", "HTTP/1.1 404 Not"}, {"value", "Found"}}, 0, 206, 50000},
      // The 500 right bytes after the first 1000, then trailers that name a
      // range ending with them.
      {"chunked 206 ended short with a trailer that names a shorter file",
       {{"kind", "chunked"},
        {"bytes", 500},
        {"trailers", {"HTTP/1.1 206 Partial: Content", "Content-Range: bytes 1000-1499/1500"}}},
       18, 206, 1500},
      {"206 whose status line has two blanks", {{"kind", "status_line"}, {"line", "HTTP/1.1  206 Partial Content"}},
       0, 206, 50000},
      // libcurl skips blanks before each number of the version too.
      {"206 whose status line has a blank after the slash",
       {{"kind", "status_line"}, {"line", "HTTP/ 1.1 206 Partial Content"}}, 0, 206, 50000},
      {"206 whose status line has a tab after the slash",
       {{"kind", "status_line"}, {"line", "HTTP/\t1.1 206 Partial Content"}}, 0, 206, 50000},
      {"206 whose status line has a blank after the version's point",
       {{"kind", "status_line"}, {"line", "HTTP/1. 1 206 Partial Content"}}, 0, 206, 50000},
      // After "HTTP/2" libcurl reads the code as C's "%d": a sign before it,
      // any number of digits.
      {"206 whose HTTP/2 status line has a sign right after the version",
       {{"kind", "status_line"}, {"line", "HTTP/2+206"}}, 0, 206, 50000},
      {"206 whose HTTP/2 status line has a sign after a blank", {{"kind", "status_line"}, {"line", "HTTP/2 +206"}},
       0, 206, 50000},
      {"206 whose HTTP/2 status line has a sign after a tab", {{"kind", "status_line"}, {"line", "HTTP/2\t+206"}},
       0, 206, 50000},
      {"206 whose HTTP/2 status line has ten digits", {{"kind", "status_line"}, {"line", "HTTP/2 0000000206"}}, 0,
       206, 50000},
      {"206 whose range unit is written Bytes",
       {{"kind", "header"}, {"name", "Content-Range"}, {"value", "Bytes 1000-49999/50000"}}, 0, 206, 50000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = (dir.path / ("t" + std::to_string(&c - cases.data()) + ".bin")).string();
    std::ofstream(target, std::ios::binary) << content.substr(0, 1000);
    nlohmann::json fault = c.fault;
    fault.update({{"cmd", "fault"}, {"route", "/files/l.bin"}, {"count", 1}});
    ASSERT_EQ(m_sim->Command(fault)["done"], "fault");

    auto first = Create(false);
    first->SetUrl("");
    const auto met =
        m_manager->CreateHttpDownload(first)->DownloadFile(m_sim->Base("upload") + "/files/l.bin", target, 50000);
    EXPECT_EQ(met.curlCode, c.curl) << met.errorText;
    EXPECT_EQ(met.httpCode, c.http);
    const std::string kept = beamora::testing::ReadFile(target);
    EXPECT_EQ(kept.size(), c.after);
    EXPECT_TRUE(kept == content.substr(0, c.after)) << "the file holds other than the served file's first bytes";
    if (c.after == content.size()) continue;

    // The next attempt resumes where the right bytes end and completes the file.
    auto next = Create(false);
    next->SetUrl("");
    const auto done =
        m_manager->CreateHttpDownload(next)->DownloadFile(m_sim->Base("upload") + "/files/l.bin", target, 50000);
    EXPECT_EQ(done.curlCode, 0) << done.errorText;
    EXPECT_EQ(done.httpCode, 206);
    EXPECT_TRUE(beamora::testing::ReadFile(target) == content) << "the file differs from what was served";
  }
}

// The code a status line carries is the one libcurl reads from it, whatever
// its form; a line libcurl refuses fails the transfer.
TEST_F(DownloadAnswerLines, TheStatusIsTheCodeLibcurlReads) {
  beamora::testing::TempDir dir("devman_status_lines");
  const std::string served = (dir.path / "s.txt").string();
  std::ofstream(served, std::ios::binary) << "payload";
  ASSERT_EQ(m_sim->Command({{"cmd", "file"}, {"name", "s.txt"}, {"path", served}})["done"], "file");
  // Codes of answers with a body only: the route sends one, and a 204's
  // would be read as the next answer's start.
  const char* lines[] = {
      "HTTP/1.1 200 OK",     "HTTP/1.1  206 Partial", "HTTP/1.1 \t404 x", "HTTP/1.1 201x",   "HTTP/1.0 202 y",
      "http/1.1 404 x",      "HTTP/x 404",            "HTTP/2 203",        "HTTP/2.0 201",    "HTTP/2  202",
      "HTTP/1.1\t200 x",     "HTTP/1.1 2060 x",       "HTTP/1.1 099 x",    "HTTP/1.1 +200",   "HTTP/1.2 200",
      "HTTP/11 200",         "HTTP/3 200",            "HTTP/1.1 20",
      "HTTP/ 1.1 206",       "HTTP/\t1.1 206",         "HTTP/1. 1 206",     "HTTP/ 2.0 201",   "HTTP/1.\t1 202",
      "HTTP/ 2 200",         "HTTP/ x 404",           "HTTP/  ",           "HTTP/ 1 200",     "HTTP/1 200",
      "HTTP/2+206",          "HTTP/2 +206",           "HTTP/2\t+206",      "HTTP/2\v203",    "HTTP/2 0000000206",
      "HTTP/2 00000000000000000000206", "HTTP/2 4294967502", "HTTP/2 -4294967090", "HTTP/2 -206", "HTTP/2 099",
      "HTTP/2 0",            "HTTP/2 2147483648",     "HTTP/2 99999999999999999999", "HTTP/2 -99999999999999999999",
      "HTTP/2 + 206",        "HTTP/2 +-206",          "HTTP/2 0x206",      "HTTP/2 1e3",      "HTTP/2 -",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    ASSERT_EQ(m_sim->Command({{"cmd", "fault"}, {"route", "/files/s.txt"}, {"kind", "status_line"}, {"line", line},
                              {"count", 1}})["done"],
              "fault");
    auto connection = Create();
    connection->SetUrl(m_sim->Base("upload"));
    const auto response = connection->Get("/files/s.txt");
    if (response.curlCode == 0) {
      ASSERT_EQ(response.headers.count("http"), 1u);
      EXPECT_EQ(response.headers.at("http"), line);
      EXPECT_EQ(http::StatusOfLine(line), response.httpCode);
    } else {
      EXPECT_EQ(http::StatusOfLine(line), 0) << "libcurl refused it: " << response.errorText;
    }
  }
}

}  // namespace
}  // namespace marl::connection::test
