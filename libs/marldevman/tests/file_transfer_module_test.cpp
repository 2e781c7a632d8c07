// The file-transfer module: scheduling within the limits, cancel, progress,
// multi-part downloads and uploads against the simulator.
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "beamora/testing/drain.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/wait.h"
#include "file_transfer_fixture.h"
#include "test_data.h"

namespace marl::file_transfer::test {
namespace {

using beamora::testing::OnLogic;
using connection::test::Pattern;
using connection::test::Sha256Hex;

// Maxima of 0, -1 and 11 are ignored, which leaves "a" at two slots, while 10 is accepted for "b".
// The types are counted apart, so "b" gets its ten although "a" already holds two.
TEST(TransferScheduler, LimitsPerTypeAndOverall) {
  beamora::testing::LogCapture log;
  FileTransferScheduler scheduler;
  for (int count : {0, -1, 11}) scheduler.SetMaxCount("a", count);
  EXPECT_TRUE(scheduler.IncreaseType("a", 1));
  EXPECT_TRUE(scheduler.IncreaseType("a", 1));
  EXPECT_FALSE(scheduler.JudgeType("a", 1));
  EXPECT_FALSE(scheduler.IncreaseType("a", 1));
  EXPECT_EQ(scheduler.UsedCount("a"), 2);
  scheduler.SetMaxCount("b", 10);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(scheduler.IncreaseType("b", 1));
  EXPECT_FALSE(scheduler.JudgeType("b", 1));
  // The overall count is over its limit here, and the free count stops at 0 instead of going to
  // -2.
  EXPECT_EQ(scheduler.GetFreeCount(), 0);  // 12 used of 10
  scheduler.MinusType("a", 1);
  scheduler.MinusType("a", 1);
  // One release more than was taken: the count stays at 0 and the mistake is logged. A negative
  // count would let the type run more than its maximum later.
  scheduler.MinusType("a", 1);
  EXPECT_EQ(scheduler.UsedCount("a"), 0);
  // Releasing a type that never took a slot is only logged too.
  scheduler.MinusType("never", 1);
  EXPECT_TRUE(log.WaitFor("minus used count error,< 0"));
  EXPECT_TRUE(log.WaitFor("minus used count error,biz no exist"));
}

class TransferModule : public FileTransferTest {
 protected:
  // Answers of /files/<name> wait `ms` each.
  void Slow(const std::string& name, int ms, int count = -1) {
    // The count says how many answers are delayed. A test that passes the number of its downloads
    // leaves no delay behind for the next round.
    Fault({{"cmd", "fault"}, {"route", "/files/" + name}, {"kind", "delay_ms"}, {"ms", ms}, {"count", count}});
  }
  // The largest number of transfers the simulator had open at once. Tests call it before they
  // start and drop the answer, then read it when their transfers are over.
  int MostTransfers() { return m_sim->Command({{"cmd", "transfers"}})["max"].get<int>(); }
  int Used(const std::string& type) {
    // Read on the logic executor, where the module's own calls are made, so the count is not
    // looked at in the middle of a change.
    return OnLogic([&] { return m_module->Scheduler().UsedCount(type); });
  }
};

// Six downloads of one type run against a maximum of 2 and then 4. The 300 ms delay makes them
// overlap. Comparing the peak for equality shows both that the limit holds and that it is used to
// the full, which a one-at-a-time scheduler would fail.
TEST_F(TransferModule, ATypeRunsAtMostItsMaximumAndGivesEverySlotBack) {
  const std::string url = Serve("s.bin", Pattern(2000));
  for (int maximum : {2, 4}) {
    SCOPED_TRACE(maximum);
    OnLogic([&] { m_module->SetBizTypeMaxCount("A", maximum); });
    Slow("s.bin", 300, 6);
    MostTransfers();
    Reports reports[6];
    for (int i = 0; i < 6; ++i) {
      OnLogic([&] {
        return m_module->Download({"A", Local("s" + std::to_string(i)), 0, url, false, {}}, reports[i].Status());
      });
    }
    for (auto& report : reports) EXPECT_EQ(report.Final().status, TransferStatus::Success);
    EXPECT_EQ(MostTransfers(), maximum);
    // The slots are back once the last final report is in, so they are read at once; the task
    // count is polled until it reaches 0.
    EXPECT_EQ(Used("A"), 0);
    EXPECT_TRUE(beamora::testing::WaitUntil([&] { return OnLogic([&] { return m_module->TaskCount(); }) == 0; }));
  }
}

// With a maximum of one, the first download holds the slot and the second waits. Canceling the
// waiting one must not release a slot it never took, or the count would fall to 0 while the first
// still runs.
TEST_F(TransferModule, CancelWaitingAndRunningActionsFreesTheirSlotsOnce) {
  const std::string url = Serve("c.bin", Pattern(2000));
  OnLogic([&] { m_module->SetBizTypeMaxCount("C", 1); });
  // Only one answer hangs, so the third download of the same URL further down is answered
  // normally.
  Fault({{"cmd", "fault"}, {"route", "/files/c.bin"}, {"kind", "hang"}, {"seconds", 20}, {"count", 1}});
  Reports running, waiting, after;
  const int64_t first = OnLogic([&] { return m_module->Download({"C", Local("c1"), 0, url, false, {}}, running.Status()); });
  const int64_t second = OnLogic([&] { return m_module->Download({"C", Local("c2"), 0, url, false, {}}, waiting.Status()); });
  // The first request has to reach the server before anything is canceled; otherwise both
  // downloads might still be waiting and the running case would go untested.
  ASSERT_FALSE(m_sim->WaitForRequest("GET", "/files/c.bin").is_null());
  EXPECT_TRUE(OnLogic([&] { return m_module->Cancel(second); }));
  const auto end = waiting.Final();
  EXPECT_EQ(end.status, TransferStatus::Canceled);
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(Used("C"), 1);  // the waiting one took none and gave none back
  EXPECT_TRUE(OnLogic([&] { return m_module->Cancel(first); }));
  EXPECT_EQ(running.Final().status, TransferStatus::Canceled);
  EXPECT_EQ(Used("C"), 0);
  // The task has ended, so there is nothing left to cancel and the answer is false.
  EXPECT_FALSE(OnLogic([&] { return m_module->Cancel(first); }));

  // The type still runs, and the final report comes after the task left.
  TransferProgressInfo inFinal;
  Reports third;
  OnLogic([&] {
    return m_module->Download({"C", Local("c3"), 0, url, false, {}}, [&](int64_t seqId, const TransferStatus& status, int code) {
      // Asks for the task's progress from inside its own final callback. The three -1 values are
      // the answer for an unknown id, so the task was removed before the report went out.
      if (status == TransferStatus::Success) inFinal = m_module->GetTransferProgress(seqId);
      third.Add({seqId, status, code, {}, {}, {}});
    });
  });
  EXPECT_EQ(third.Final().status, TransferStatus::Success);
  EXPECT_EQ(inFinal.seqId, -1);
  EXPECT_EQ(inFinal.totalSize, -1);
  EXPECT_EQ(inFinal.transferredSize, -1);
}

TEST_F(TransferModule, AStoppedManagerFailsTheActionsAndReturnsTheirSlots) {
  const std::string url = Serve("x.bin", "x");
  // Stopped before any download starts, so each action meets a manager that takes no more
  // requests. The downloads still have to report a final status and return their slots.
  m_manager->StopMultiPerform();
  for (int i = 0; i < 2; ++i) {
    Reports reports;
    OnLogic([&] { return m_module->Download({"", Local("x" + std::to_string(i)), 0, url, false, {}}, reports.Status()); });
    const auto end = reports.Final();
    EXPECT_EQ(end.status, TransferStatus::Failed);
    EXPECT_EQ(end.code, 900599);
  }
  EXPECT_EQ(Used(""), 0);
}

// Covers an upload with no parts, an upload whose only part is flagged as not to be sent, and a
// multi-part download whose file is already whole. None creates a task: the call returns -1, and
// the callback gets -1 as the id too.
TEST_F(TransferModule, RequestsWithNothingToTransferAnswerBeforeReturning) {
  std::vector<std::tuple<int64_t, TransferStatus, int>> seen;
  auto record = [&](int64_t seqId, const TransferStatus& status, int code) { seen.emplace_back(seqId, status, code); };
  const std::string file = Local("done.bin");
  // The 200 bytes cover both parts of 100. No part record lies beside the file, so its size alone
  // tells what is complete.
  std::ofstream(file, std::ios::binary) << Pattern(200);
  OnLogic([&] {
    EXPECT_EQ(m_module->Upload({"Devman", file, 0, {}}, record), -1);
    EXPECT_EQ(m_module->Upload({"Devman", file, 0, {{0, 0, 200, "", Url("/up/x"), false, {}}}}, record), -1);
    EXPECT_EQ(m_module->MultiDownload({"", file, 200, {{0, 0, 100, Url("/slices/m/0-100"), 0},
                                                       {0, 100, 100, Url("/slices/m/100-200"), 0}}, {}},
                                      record),
              -1);
  });
  using T = std::tuple<int64_t, TransferStatus, int>;
  // Compared without any waiting, which works only because the callbacks ran before the calls
  // returned. The order of the entries is the order of the calls.
  EXPECT_EQ(seen, (std::vector<T>{{-1, TransferStatus::Failed, -1}, {-1, TransferStatus::Failed, -1},
                                  {-1, TransferStatus::Success, 0}}));
  EXPECT_EQ(m_sim->Requests().size(), 0u);
}

TEST_F(TransferModule, MultiPartDownloadPlacesChunksByOffsetAndResumesAfterCompleteOnes) {
  // Makes 32668 bytes: seven parts of 4096 and a last one of 3996, so the final part is shorter
  // than the rest.
  const std::string content = Pattern(8 * 4096 - 100);
  Serve("m.bin", content);
  std::vector<DownloadPart> parts;
  for (int64_t offset = 0; offset < static_cast<int64_t>(content.size()); offset += 4096) {
    const int64_t size = std::min<int64_t>(4096, content.size() - offset);
    parts.push_back({0, offset, size, Url("/slices/m.bin/" + std::to_string(offset) + "-" + std::to_string(offset + size)), 0});
  }
  const std::string file = Local("m.bin");
  // The first chunks answer last.
  Fault({{"cmd", "fault"}, {"route", "/slices/m.bin/0-"}, {"kind", "delay_ms"}, {"ms", 400}});
  // With parts 0 and 2 held back, later parts arrive ahead of them. Writing chunks in order of
  // arrival would give a file of the right size but the wrong digest.
  Fault({{"cmd", "fault"}, {"route", "/slices/m.bin/8192-"}, {"kind", "delay_ms"}, {"ms", 300}});
  MostTransfers();
  Reports reports;
  OnLogic([&] { return m_module->MultiDownload({"", file, 0, parts, {}}, reports.Status()); });
  EXPECT_EQ(reports.Final().status, TransferStatus::Success);
  EXPECT_EQ(Sha256Hex(beamora::testing::ReadFile(file)), Sha256Hex(content));
  // No maximum was set for the empty type, so it runs two parts at a time.
  EXPECT_EQ(MostTransfers(), 2);
  EXPECT_EQ(Seen("GET", "/slices/").size(), 8u);

  // Three chunks complete and a torn fourth: only the fourth on are asked for.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content.substr(0, 3 * 4096 + 1000);
  // The file now has 13288 bytes, which is three whole parts and 1000 bytes of the fourth. Part 3
  // is fetched again from its start, so five requests follow the first eight, 13 in all.
  Reports again;
  OnLogic([&] { return m_module->MultiDownload({"", file, 0, parts, {}}, again.Status()); });
  EXPECT_EQ(again.Final().status, TransferStatus::Success);
  EXPECT_EQ(Sha256Hex(beamora::testing::ReadFile(file)), Sha256Hex(content));
  const auto seen = Seen("GET", "/slices/");
  ASSERT_EQ(seen.size(), 13u);
  std::set<std::string> asked, expected;
  // The first eight entries belong to the earlier download. Sets are compared because two parts
  // run at once and their requests may arrive in either order.
  for (size_t i = 8; i < seen.size(); ++i) asked.insert(seen[i]["path"].get<std::string>());
  for (size_t i = 3; i < parts.size(); ++i) expected.insert(parts[i].url.substr(parts[i].url.find("/slices/")));
  EXPECT_EQ(asked, expected);

  // A failed chunk: the file keeps only the leading run of complete chunks.
  std::filesystem::remove(file);
  // The second part fails, so only the first 4096 bytes count as a leading run. Data that later
  // parts may have written is cut off, since the next start would take the file's size as proof
  // that the gap was filled.
  Fault({{"cmd", "fault"}, {"route", "/slices/m.bin/4096-"}, {"kind", "status"}, {"code", 404}});
  Reports failed;
  OnLogic([&] { return m_module->MultiDownload({"", file, 0, parts, {}}, failed.Status()); });
  const auto end = failed.Final();
  EXPECT_EQ(end.status, TransferStatus::Failed);
  EXPECT_EQ(end.code, 404);
  EXPECT_EQ(beamora::testing::ReadFile(file), content.substr(0, 4096));
}

// A process that dies mid-transfer leaves chunks after an unfinished one: the
// file's size then covers a gap. The next start takes as complete only the
// leading run of parts that ended.
TEST_F(TransferModule, AMultiPartDownloadCutOffMidTransferLeavesNoGapTakenAsComplete) {
  const std::string content = Pattern(8 * 4096);
  Serve("g.bin", content);
  std::vector<DownloadPart> parts;
  for (int64_t offset = 0; offset < static_cast<int64_t>(content.size()); offset += 4096) {
    parts.push_back({0, offset, 4096, Url("/slices/g.bin/" + std::to_string(offset) + "-" + std::to_string(offset + 4096)), 0});
  }
  const std::string file = Local("g.bin");
  // The part record lies beside the file while the download runs and gets one line for each part
  // that ended.
  const std::string record = file + ".parts";
  // The fourth part never answers; the others do.
  Fault({{"cmd", "fault"}, {"route", "/slices/g.bin/12288-"}, {"kind", "hang"}, {"seconds", 20}, {"count", 1}});
  Reports cut;
  const int64_t seqId = OnLogic([&] { return m_module->MultiDownload({"", file, 0, parts, {}}, cut.Status()); });
  ASSERT_TRUE(beamora::testing::WaitUntil([&] {
    int answered = 0;
    // Each comparison adds 0 or 1. Seven of the eight parts can be answered; the hanging one never
    // gets a matching status.
    for (const auto& r : Seen("GET", "/slices/g.bin/")) answered += r["status"] == 206 || r["status"] == 200;
    return answered == 7;
  }));
  // What a process killed now leaves on disk: its file and part record. The
  // server records an answer before the client has it: wait for the record
  // to name the seven parts that ended.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] {
    const std::string lines = beamora::testing::ReadFile(record);
    return std::count(lines.begin(), lines.end(), '\n') == 7;
  }));
  // Lets the work queued on the logic executor run before the two files are copied, so the copies
  // belong together.
  beamora::testing::Drain(marl::base::threading::Fiber::GetLogicExecutor());
  const std::string leftFile = beamora::testing::ReadFile(file);
  const std::string leftRecord = beamora::testing::ReadFile(record);
  ASSERT_EQ(leftFile.size(), content.size());  // the size covers the gap
  // The fourth part starts at 3 * 4096 = 12288. Later parts were written beyond it, so the hole
  // reads as zeros while the file already has its full size.
  EXPECT_EQ(leftFile.substr(12288, 4096), std::string(4096, '\0'));
  EXPECT_TRUE(OnLogic([&] { return m_module->Cancel(seqId); }));
  EXPECT_EQ(cut.Final().status, TransferStatus::Canceled);
  // Ending the task through Cancel may change both files. Putting the copies back restores what a
  // killed process would have left for the next start.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << leftFile;
  std::ofstream(record, std::ios::binary | std::ios::trunc) << leftRecord;

  const size_t before = Seen("GET", "/slices/g.bin/").size();
  Reports again;
  OnLogic([&] { return m_module->MultiDownload({"", file, 0, parts, {}}, again.Status()); });
  EXPECT_EQ(again.Final().status, TransferStatus::Success);
  EXPECT_EQ(Sha256Hex(beamora::testing::ReadFile(file)), Sha256Hex(content));
  const auto seen = Seen("GET", "/slices/g.bin/");
  std::set<std::string> asked, expected;
  for (size_t i = before; i < seen.size(); ++i) asked.insert(seen[i]["path"].get<std::string>());
  // Parts 0 to 2 form the leading run. Parts 4 to 7 had ended as well, but they lie behind the gap
  // and are fetched again with part 3.
  for (size_t i = 3; i < parts.size(); ++i) expected.insert(parts[i].url.substr(parts[i].url.find("/slices/")));
  EXPECT_EQ(asked, expected);
  // A finished download keeps no record.
  EXPECT_FALSE(std::filesystem::exists(record));
}

// Two parts of one file go out as separate PUT requests, each with the bytes of its own range. The
// third is flagged as not to be sent and makes no request, yet the task still succeeds.
TEST_F(TransferModule, UploadPartsSendTheirBytesOrFailWithoutZeros) {
  const std::string content = Pattern(10000);
  const std::string file = Local("u.bin");
  std::ofstream(file, std::ios::binary) << content;
  std::vector<UploadPart> parts = {
      {0, 0, 6000, "bWQ1LW9mLXBhcnQtMQ==", Url("/up/p1"), true, {{"X-Part", "1"}}},
      {1, 6000, 4000, "", Url("/up/p2"), true, {}},
      {2, 0, 10, "", Url("/up/p3"), false, {}},
  };
  Reports reports;
  OnLogic([&] { return m_module->Upload({"Devman", file, 0, parts}, reports.Status()); });
  EXPECT_EQ(reports.Final().status, TransferStatus::Success);
  const auto p1 = m_sim->WaitForRequest("PUT", "/up/p1");
  const auto p2 = m_sim->WaitForRequest("PUT", "/up/p2");
  EXPECT_EQ(p1["body"]["sha256"], Sha256Hex(content.substr(0, 6000)));
  EXPECT_EQ(p2["body"]["sha256"], Sha256Hex(content.substr(6000)));
  // The digest text is passed on as the caller gave it, and an empty one adds no header.
  EXPECT_EQ(beamora::testing::DevmanSim::Header(p1, "Content-MD5"), "bWQ1LW9mLXBhcnQtMQ==");
  EXPECT_EQ(beamora::testing::DevmanSim::Header(p1, "X-Part"), "1");
  EXPECT_EQ(beamora::testing::DevmanSim::Header(p2, "Content-MD5"), "");
  EXPECT_TRUE(Seen("PUT", "/up/p3").empty());

  // The file became shorter than its parts: nothing is sent for them.
  std::filesystem::resize_file(file, 7000);
  beamora::testing::LogCapture log;
  Reports shorter;
  // This part needs bytes 6000 to 9999, but the file now ends at 7000. A short read has to fail
  // the part, because filling up the missing 3000 bytes would store a damaged copy that looks
  // complete.
  OnLogic([&] { return m_module->Upload({"Devman", file, 0, {parts[1]}}, shorter.Status()); });
  const auto end = shorter.Final();
  EXPECT_EQ(end.status, TransferStatus::Failed);
  EXPECT_EQ(end.code, -1);
  EXPECT_TRUE(log.WaitFor("ReadFileBytes failed"));
  // The one request is from the first upload; the failed one added none.
  EXPECT_EQ(Seen("PUT", "/up/p2").size(), 1u);
}

// A failed task reports the server's answer or the engine's code when any
// part has one; a local failure's -1 only when none has, also when the other
// parts succeeded (a Failed end never carries 0).
TEST_F(TransferModule, AFailedTaskReportsThePositiveCodeOfAnyPartBeforeALocalFailure) {
  const std::string file = Local("f.bin");
  std::ofstream(file, std::ios::binary) << Pattern(1000);
  // A count of -1 keeps the fault in force, as two of the cases below send to this route.
  Fault({{"cmd", "fault"}, {"route", "/up/missing"}, {"kind", "status"}, {"code", 404}, {"count", -1}});
  // Asks for bytes 500 to 4499 of a file of 1000, so the read fails before a request is made.
  const UploadPart unreadable{0, 500, 4000, "", Url("/up/unreadable"), true, {}};  // past the file's end
  struct Case {
    const char* name;
    std::vector<UploadPart> parts;
    int32_t code;
  } cases[] = {
      {"local failure, then a refused part", {unreadable, {1, 0, 100, "", Url("/up/missing"), true, {}}}, 404},
      {"refused part, then a local failure", {{0, 0, 100, "", Url("/up/missing"), true, {}}, unreadable}, 404},
      {"local failure, then a sent part", {unreadable, {1, 0, 100, "", Url("/up/sent"), true, {}}}, -1},
  };
  // The first two cases hold the same parts in opposite order and expect the same 404, so the code
  // does not depend on which part ends first or last.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    Reports reports;
    OnLogic([&] { return m_module->Upload({"Devman", file, 0, row.parts}, reports.Status()); });
    const auto end = reports.Final();
    EXPECT_EQ(end.status, TransferStatus::Failed);
    EXPECT_EQ(end.code, row.code);
  }
}

TEST_F(TransferModule, UploadPartDigestsMatchWhatTheServerReceivedAndOversizedPartsStayHome) {
  const std::string content = Pattern(9000);
  const std::string file = Local("d.bin");
  std::ofstream(file, std::ios::binary) << content;
  // Content-MD5 as the caller computes it (openssl, independent of the simulator's digest).
  auto md5Base64 = [](const std::string& bytes) {
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    // Base64 turns 16 bytes into 24 characters, and EVP_EncodeBlock writes a terminating zero
    // after them, 25 bytes in all. The 32 leave room for that, and the returned length, which
    // leaves the zero out, trims the text to 24.
    std::string text(32, '\0');
    text.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), digest, length));
    return text;
  };
  const std::vector<UploadPart> parts = {
      {0, 0, 5000, md5Base64(content.substr(0, 5000)), Url("/up/d1"), true, {}},
      {1, 5000, 4000, "", Url("/up/d2"), true, {}},
  };
  Reports reports;
  OnLogic([&] { return m_module->Upload({"Devman", file, 0, parts}, reports.Status()); });
  EXPECT_EQ(reports.Final().status, TransferStatus::Success);
  const auto d1 = m_sim->WaitForRequest("PUT", "/up/d1");
  const auto d2 = m_sim->WaitForRequest("PUT", "/up/d2");
  // Compares the header with the digest the simulator made of the body it received, so a wrong
  // offset or length in the part would show here.
  EXPECT_EQ(beamora::testing::DevmanSim::Header(d1, "Content-MD5"), d1["body"]["md5"].get<std::string>());
  EXPECT_EQ(d1["body"]["size"], 5000);
  EXPECT_EQ(beamora::testing::DevmanSim::Header(d2, "Content-MD5"), "");
  EXPECT_EQ(d2["body"]["md5"], md5Base64(content.substr(5000)));

  // A part above 256 MiB (the file is sparse) is refused before anything is read or sent.
  const std::string large = Local("large.bin");
  std::ofstream(large, std::ios::binary).close();
  // The file is one byte longer than the part, and the part one byte above 256 MiB. The read
  // therefore cannot fail for want of data; only the size limit can refuse it.
  std::filesystem::resize_file(large, (int64_t{256} << 20) + 2);
  beamora::testing::LogCapture log;
  Reports refused;
  OnLogic([&] {
    return m_module->Upload({"Devman", large, 0, {{0, 0, (int64_t{256} << 20) + 1, "", Url("/up/large"), true, {}}}},
                            refused.Status());
  });
  const auto end = refused.Final();
  EXPECT_EQ(end.status, TransferStatus::Failed);
  EXPECT_EQ(end.code, -1);
  EXPECT_TRUE(log.WaitFor("ReadFileBytes failed"));
  EXPECT_TRUE(Seen("PUT", "/up/large").empty());
}

// The file shrinks while its upload waits for a slot: the part fails instead
// of sending zeros in place of the bytes that are gone.
TEST_F(TransferModule, AFileCutWhileItsUploadWaitsSendsNothing) {
  const std::string content = Pattern(8000);
  const std::string file = Local("w.bin");
  std::ofstream(file, std::ios::binary) << content;
  const std::string url = Serve("w-hold.bin", Pattern(100));
  OnLogic([&] { m_module->SetBizTypeMaxCount("W", 1); });
  // The hanging download occupies the only slot of type W, which keeps the upload queued while its
  // file is cut.
  Fault({{"cmd", "fault"}, {"route", "/files/w-hold.bin"}, {"kind", "hang"}, {"seconds", 20}, {"count", 1}});
  Reports holding, upload;
  const int64_t hold = OnLogic([&] { return m_module->Download({"W", Local("w-hold"), 0, url, false, {}}, holding.Status()); });
  ASSERT_FALSE(m_sim->WaitForRequest("GET", "/files/w-hold.bin").is_null());
  // Valid when it is queued: bytes 4000 to 7999 of a file of 8000. After the cut to 5000 only the
  // first 1000 of them are left.
  OnLogic([&] { return m_module->Upload({"W", file, 0, {{0, 4000, 4000, "", Url("/up/w"), true, {}}}}, upload.Status()); });
  std::filesystem::resize_file(file, 5000);
  // Must come after the cut. Freeing the slot starts the upload, which then has to meet the
  // shorter file.
  EXPECT_TRUE(OnLogic([&] { return m_module->Cancel(hold); }));
  const auto end = upload.Final();
  EXPECT_EQ(end.status, TransferStatus::Failed);
  EXPECT_EQ(end.code, -1);
  EXPECT_TRUE(Seen("PUT", "/up/w").empty());
}

// The file has 70000 bytes and the offset is 1000, so 69000 bytes are sent. The body has to be
// exactly the tail of the file, with the caller's extra header beside it.
TEST_F(TransferModule, AppendUploadStreamsFromTheOffsetWithTheMethodAsked) {
  const std::string content = Pattern(70000);
  const std::string file = Local("a.bin");
  std::ofstream(file, std::ios::binary) << content;
  struct Row {
    const char* method;
    const char* sent;
  };
  // Only the exact text POST selects POST. Lower case, PUT and an empty method are all sent as
  // PUT.
  for (const auto& row : {Row{"POST", "POST"}, Row{"post", "PUT"}, Row{"PUT", "PUT"}, Row{"", "PUT"}}) {
    SCOPED_TRACE(row.method);
    const std::string path = std::string("/up/append-") + row.method;
    Reports reports;
    OnLogic([&] {
      return m_module->AppendUpload({"Devman", file, 70000, "", Url(path), 1000, {{"X-Append", "1"}}, row.method},
                                    reports.Data());
    });
    // Data is used instead of Status because only that callback carries the answer's body and
    // headers, which are checked below.
    const auto end = reports.Final();
    EXPECT_EQ(end.status, TransferStatus::Success);
    const auto seen = m_sim->WaitForRequest(row.sent, path);
    ASSERT_FALSE(seen.is_null());
    EXPECT_EQ(seen["body"]["sha256"], Sha256Hex(content.substr(1000)));
    EXPECT_EQ(beamora::testing::DevmanSim::Header(seen, "X-Append"), "1");
    // With exceptions turned off, a body that is not JSON gives a discarded value instead of a
    // throw.
    const auto answer = nlohmann::json::parse(end.body, nullptr, false);
    EXPECT_EQ(answer["data"]["size"], 69000);
    EXPECT_FALSE(end.headers.empty());
  }
}

}  // namespace
}  // namespace marl::file_transfer::test
