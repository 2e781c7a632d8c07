// The library's OS layer: checksums, conversions, queue, locks, files,
// threads and the tracer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "beamora/testing/wait.h"
#include "beamora/testing/temp_dir.h"
#include "step_clock.h"
#include "trace_capture.h"
#include "usblink/os_file.h"
#include "usblink/os_lock.h"
#include "usblink/os_message_q.h"
#include "usblink/os_thread.h"
#include "usblink/os_util.h"

namespace {

using namespace std::chrono_literals;
using usblink_test::TraceCapture;

TEST(Checksums, Crc32IsZlibsCrc32AndChains) {
  const char* check = "123456789";
  EXPECT_EQ(usblink::Crc32(check, 9, 0), 0xCBF43926u);
  EXPECT_EQ(usblink::Crc32(nullptr, 0, 0), 0u);
  std::mt19937 random(7);
  std::vector<uint8_t> data(100000);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  const uint32_t whole = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
  EXPECT_EQ(usblink::Crc32(data.data(), data.size(), 0), whole);
  uint32_t chained = 0;
  for (size_t at = 0; at < data.size(); at += 777) {
    chained = usblink::Crc32(data.data() + at, std::min<size_t>(777, data.size() - at), chained);
  }
  EXPECT_EQ(chained, whole);
}

TEST(Checksums, Crc16IsGsmWithStartZero) {
  EXPECT_EQ(usblink::Crc16("123456789", 9, 0), 0xCE3C);
  EXPECT_EQ(usblink::Crc16("", 0, 0), 0xFFFF);
  EXPECT_EQ(usblink::Crc16("", 0, 0x1234), static_cast<uint16_t>(~0x1234));
}

struct Utf8Case {
  const char* name;
  std::string in;
  int flags;
  std::wstring out;  // expected characters; empty with count 0 for a refusal
};

TEST(Utf8, ConversionTable) {
  const Utf8Case cases[] = {
      {"ascii", "abc", 0, L"abc"},
      {"two three four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 0, L"\u00E9\u20AC\U0001F600"},
      {"0xFF strict", "a\xFF" "b", 0, L""},
      {"0xFF skipped", "a\xFF" "b", kUtf8IgnoreErrors, L"ab"},
      {"0xC0 strict", "\xC0\x80", 0, L""},
      {"stray continuation", "a\x80" "b", kUtf8IgnoreErrors, L"ab"},
      {"cut sequence", "a\xE2\x82", 0, L""},
      {"cut sequence skipped", "a\xE2\x82", kUtf8IgnoreErrors, L"a"},
      {"surrogate", "\xED\xA0\x80", 0, L""},
      {"surrogate dropped", "x\xED\xA0\x80y", kUtf8IgnoreErrors, L"xy"},
      {"bom kept", "\xEF\xBB\xBFz", 0, L"\uFEFFz"},
      {"bom dropped", "\xEF\xBB\xBFz", kUtf8DropBom, L"z"},
      {"0x10FFFF", "\xF4\x8F\xBF\xBF", 0, L"\U0010FFFF"},
      {"0x110000", "\xF4\x90\x80\x80", 0, L""},
      {"0x110000 skipped", "\xF4\x90\x80\x80q", kUtf8IgnoreErrors, L"q"},
      {"five bytes", "\xF8\x88\x80\x80\x80", 0, L""},
      {"six bytes", "\xFC\x84\x80\x80\x80\x80", 0, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t counted = Utf8ToWchar(c.in.data(), c.in.size(), nullptr, 0, c.flags);
    EXPECT_EQ(counted, c.out.size());
    std::vector<wchar_t> out(16);
    const size_t n = Utf8ToWchar(c.in.data(), c.in.size(), out.data(), out.size(), c.flags);
    ASSERT_EQ(n, c.out.size());
    EXPECT_EQ(std::wstring(out.data(), n), c.out);
    if (c.flags == 0) {
      EXPECT_EQ(Utf8ToWString(c.in), c.out);
    }
  }
  wchar_t small[2];
  EXPECT_EQ(Utf8ToWchar("abc", 0, small, 2, 0), 0u) << "short output";
  EXPECT_EQ(Utf8ToWchar("ab\0cd", 5, nullptr, 0, 0), 2u) << "a NUL ends the input";
  EXPECT_EQ(Utf8ToWchar(nullptr, 3, nullptr, 0, 0), 0u);
}

TEST(Utf8, WideToUtf8AndBack) {
  const std::wstring text = L"a\u00E9\u20AC\U0001F600\U0010FFFF";
  const std::string utf8 = WStringToUtf8(text);
  EXPECT_EQ(utf8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
  EXPECT_EQ(Utf8ToWString(utf8), text);
  EXPECT_EQ(WcharToUtf8(text.c_str(), 0, nullptr, 0, 0), utf8.size()) << "counting";
  char small[3];
  EXPECT_EQ(WcharToUtf8(text.c_str(), 0, small, sizeof(small), 0), 0u);
  const wchar_t beyond[] = {L'a', static_cast<wchar_t>(0x110000), L'b', 0};
  EXPECT_EQ(WStringToUtf8(beyond), "");
  char out[8];
  EXPECT_EQ(WcharToUtf8(beyond, 0, out, sizeof(out), kUtf8IgnoreErrors), 2u);
  const wchar_t surrogate[] = {static_cast<wchar_t>(0xD800), 0};
  EXPECT_EQ(WStringToUtf8(surrogate), "");
  const wchar_t bom[] = {0xFEFF, L'z', 0};
  EXPECT_EQ(WcharToUtf8(bom, 0, out, sizeof(out), kUtf8DropBom), 1u);
}

TEST(MessageQueue, CapacityAndCuts) {
  OSMessageQ queue(2, 10);
  EXPECT_EQ(queue.MessageSize(), 33);
  const std::vector<uint8_t> big(50, 0xAB);
  EXPECT_EQ(queue.Send(big.data(), 50, 0), 33) << "stored cut to the message size";
  EXPECT_EQ(queue.Send("abcdef", 6, 0), 6);
  EXPECT_EQ(queue.Send("x", 1, 0), 0) << "full";
  EXPECT_EQ(queue.Count(), 2);
  EXPECT_EQ(queue.FreeCount(), 0);
  uint8_t buffer[64];
  EXPECT_EQ(queue.Recv(buffer, 4, 0), 4) << "a smaller buffer loses the rest";
  EXPECT_EQ(queue.Send("x", 1, 0), 1);
  EXPECT_EQ(queue.Recv(buffer, sizeof(buffer), 0), 6);
  EXPECT_EQ(std::memcmp(buffer, "abcdef", 6), 0);
  EXPECT_EQ(queue.Recv(buffer, sizeof(buffer), 0), 1);
  EXPECT_EQ(queue.Recv(buffer, sizeof(buffer), 0), 0) << "empty";
}

TEST(MessageQueue, ReceiverWakesOnSendFromAnotherThread) {
  OSMessageQ queue(4, 100);
  std::thread sender([&] {
    std::this_thread::sleep_for(20ms);
    queue.Send("hello", 5, 0);
  });
  char buffer[16];
  EXPECT_EQ(queue.Recv(buffer, sizeof(buffer), 5000), 5);
  sender.join();
  queue.Send("a", 1, 0);
  queue.Reset();
  EXPECT_EQ(queue.Count(), 0);
}

TEST(Semaphore, TimedWaitLastsItsWholeTimeAndAnswersTrue) {
  OSSemaphore semaphore(5);  // the initial count is not used
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(semaphore.Wait(120));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 120ms);
  semaphore.Post();
  const auto again = std::chrono::steady_clock::now();
  EXPECT_TRUE(semaphore.Wait(5000));
  EXPECT_LT(std::chrono::steady_clock::now() - again, 4s) << "a posted count is taken at once";
}

// A zero-time wait takes a count already posted, and only that.
TEST(Semaphore, ZeroTimeWaitTakesOnlyACountAlreadyThere) {
  struct Counted : OSSemaphore {
    using OSSemaphore::Take;
  } semaphore;
  EXPECT_FALSE(semaphore.Take(0)) << "nothing posted";
  semaphore.Post();
  semaphore.Post();
  EXPECT_TRUE(semaphore.Take(0));
  EXPECT_TRUE(semaphore.Take(0));
  EXPECT_FALSE(semaphore.Take(0)) << "both counts taken";
  std::thread([&] { semaphore.Post(); }).join();
  EXPECT_TRUE(semaphore.Wait(0));
  EXPECT_FALSE(semaphore.Take(0)) << "the zero-time Wait took the other thread's post";
  semaphore.Post();
  semaphore.Reset();
  EXPECT_FALSE(semaphore.Take(0)) << "reset";
}

TEST(Mutex, ProcessLocalStartsReleasedAndRefusesAfterItsTimeOut) {
  OSMutex mutex;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(mutex.Lock(1500));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "the first lock is immediate";
  std::atomic<int> other{-1};
  std::thread([&] { other = mutex.Lock(30) ? 1 : 0; }).join();
  EXPECT_EQ(other, 0) << "held: refused after the time-out";
  EXPECT_TRUE(mutex.Unlock());
  EXPECT_TRUE(mutex.Unlock()) << "a second unlock does not make two holders";
  std::thread([&] { other = mutex.Lock(30) ? 1 : 0; }).join();
  EXPECT_EQ(other, 1);
  EXPECT_FALSE(mutex.Lock(0));
}

class CrossProcessMutex : public ::testing::Test {
 protected:
  CrossProcessMutex() : dir("usblink_lockfile") {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old) saved = old;
    setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
  }
  ~CrossProcessMutex() override {
    if (saved.empty()) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    }
  }
  beamora::testing::TempDir dir;
  std::string saved;
};

TEST_F(CrossProcessMutex, LockFileIsPrivateAndItsNameStaysInTheFolder) {
  EXPECT_EQ(OSMutex::LockFilePath("Global\\hidraw3"), dir.path.string() + "/Global_hidraw3");
  EXPECT_EQ(OSMutex::LockFilePath("../../etc/passwd"), dir.path.string() + "/______etc_passwd");
  OSMutex mutex;
  ASSERT_TRUE(mutex.Create("usb.lock", true));
  struct stat info {};
  ASSERT_EQ(::stat((dir.path / "usb.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(CrossProcessMutex, PlantedSymlinkIsRefused) {
  const auto target = dir.path / "target";
  std::filesystem::create_symlink(target, dir.path / "planted");
  TraceCapture trace;
  OSMutex mutex;
  EXPECT_FALSE(mutex.Create("planted", true));
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(trace.Count("[Create()]:open fail!!", usblink::LOG_WARNING), 1);
  EXPECT_FALSE(mutex.Lock(0)) << "no lock file: refused";
}

TEST_F(CrossProcessMutex, HeldByAnotherProcess) {
  OSMutex mutex;
  ASSERT_TRUE(mutex.Create("held.lock", true));
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    OSMutex held;
    char c = held.Create("held.lock", true) && held.Lock(0) ? 'y' : 'n';
    if (::write(toParent[1], &c, 1) != 1) _exit(2);
    if (::read(toChild[0], &c, 1) != 1) _exit(2);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(toParent[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  EXPECT_FALSE(mutex.Lock(1500)) << "held elsewhere: refused at once";
  ASSERT_EQ(::write(toChild[1], "x", 1), 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(mutex.Lock(0));
  EXPECT_TRUE(mutex.Unlock());
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
}

TEST(Critical, NestedLocksHoldUntilTheLastUnlock) {
  OSCritical critical;
  EXPECT_TRUE(critical.Lock());
  EXPECT_TRUE(critical.Lock());
  EXPECT_TRUE(critical.Unlock());
  std::atomic<bool> taken{false};
  std::thread other([&] {
    critical.Lock();
    taken = true;
    critical.Unlock();
  });
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return taken.load(); }, 30ms)) << "still held after the inner unlock";
  EXPECT_TRUE(critical.Unlock());
  other.join();
  EXPECT_TRUE(taken);
}

TEST(File, SeekOriginsReadLinesAndRefusals) {
  beamora::testing::TempDir dir("usblink_file");
  const std::string path = (dir.path / "f.txt").string();
  OSFile file;
  EXPECT_EQ(file.Size(), 0);
  EXPECT_EQ(file.Write("x", 1), 0u) << "not open";
  ASSERT_TRUE(file.Open(path.c_str(), "w+"));
  file << "line one\n" << "%d stays\n";
  EXPECT_EQ(file.Printf("%d\n", 42), 3);
  EXPECT_EQ(file.Size(), 21);
  EXPECT_EQ(file.Tell(), 21) << "Size leaves the position";
  EXPECT_EQ(file.Seek(kOSFileBegin, 0), 0);
  char line[64];
  file >> line;
  EXPECT_STREQ(line, "line one\n");
  EXPECT_EQ(file.Seek(kOSFileEnd, 100), 0);
  EXPECT_EQ(file.Tell(), 21) << "the end, offset ignored";
  EXPECT_EQ(file.Seek(kOSFileCurrent, -4), 0);
  EXPECT_EQ(file.Tell(), 17);
  EXPECT_EQ(file.Skip(1), 0);
  EXPECT_TRUE(file.ReadLine(line, sizeof(line)));
  EXPECT_STREQ(line, "42\n");
  EXPECT_TRUE(file.Close());

  std::string backslashed = path;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  EXPECT_TRUE(file.Open(backslashed.c_str(), "r"));
  const std::string longPath = "/tmp/" + std::string(507, 'a');
  EXPECT_FALSE(file.Open(longPath.c_str(), "w")) << "over 511 characters";
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(file.Open(std::wstring(path.begin(), path.end()).c_str(), L"r"));
}

class Counter : public OSThread {
 public:
  bool Run() override {
    ++runs;
    std::this_thread::sleep_for(1ms);
    return true;
  }
  void OnBegin() override { began = true; }
  void OnEnd() override { ended = true; }
  std::atomic<int> runs{0};
  std::atomic<bool> began{false}, ended{false};
};

TEST(Thread, CloseStopsARunThatKeepsGoingAndLoopNeedsItsArgument) {
  Counter counter;
  ASSERT_TRUE(counter.Start(0));
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return counter.runs >= 3; }));
  EXPECT_TRUE(counter.CloseThread(true));
  EXPECT_TRUE(counter.began);
  EXPECT_TRUE(counter.ended);
  EXPECT_FALSE(counter.IsRunning());

  static std::atomic<int> loops{0};
  Counter viaRun;
  ASSERT_TRUE(viaRun.Create([](void*) { return ++loops < 0; }, nullptr));
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return viaRun.runs >= 1; }));
  viaRun.CloseThread(true);
  EXPECT_EQ(loops, 0) << "a null argument: Run instead of the loop function";

  int argument = 0;
  Counter viaLoop;
  ASSERT_TRUE(viaLoop.Create([](void* a) { return ++*static_cast<int*>(a) < 5; }, &argument));
  viaLoop.CloseThread(false);
  EXPECT_EQ(argument, 5);
  EXPECT_EQ(viaLoop.runs, 0);
  int percent = -1;
  EXPECT_FALSE(viaLoop.GetPriority(&percent)) << "no thread";
  EXPECT_FALSE(viaLoop.SetPriority(50));
}

TEST(Tracer, ThresholdsPrefixAndCut) {
  {
    // No handler and threshold 0: nothing passes at any level.
    usblink::Tracer::Instance().Install(nullptr);
    usblink::Tracer::Instance().SetLevel(0);
    testing::internal::CaptureStdout();
    for (int level = 1; level <= 7; ++level) usblink::Tracer::Instance().Print(level, "quiet %d", level);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  TraceCapture trace(usblink::LOG_INFO);
  ASSERT_EQ(trace.Count("[TraceHandlerInstall()]:trace handler install, level:6, time:0", usblink::LOG_NOTICE), 1);
  USBLINK_LOG(usblink::LOG_DEBUG, "dropped");
  USBLINK_LOG(usblink::LOG_INFO, "kept %d", 6);
  EXPECT_EQ(trace.Count("dropped"), 0);
  EXPECT_EQ(trace.Lines().back().text, "[TestBody()]:kept 6");

  usblink::Tracer::Instance().SetTimeStamp(true);
  USBLINK_LOG(usblink::LOG_ERROR, "stamped");
  const std::string stamped = trace.Lines().back().text;
  EXPECT_EQ(stamped.rfind("[T:", 0), 0u) << stamped;
  EXPECT_NE(stamped.find("+3]"), std::string::npos) << "the prefix ends with the level";
  usblink::Tracer::Instance().SetTimeStamp(false);

  const std::string longText(3000, 'z');
  usblink::Tracer::Instance().Print(usblink::LOG_INFO, "%s", longText.c_str());
  EXPECT_EQ(trace.Lines().back().text, std::string(1023, 'z'));

  OSPrintError("red %d", 1);
  EXPECT_EQ(trace.Lines().back().level, usblink::LOG_ERROR);
  OSPrintInfo("green");
  EXPECT_EQ(trace.Lines().back().level, usblink::LOG_INFO);
}

TEST(Tracer, ConsoleColoursWithoutHandler) {
  usblink::Tracer::Instance().Install(nullptr);
  testing::internal::CaptureStdout();
  OSPrintError("bad %d", 7);
  OSPrintInfo("fine");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\033[1;31mbad 7\033[0m\033[1;32mfine\033[0m");
  usblink::Tracer::Instance().SetLevel(0);
}

TEST(Tracer, HandlerReplacedWhileEightThreadsPrint) {
  std::atomic<bool> stop{false};
  std::atomic<long> seen{0};
  usblink::TraceHandlerInstall([&](int, const char*, unsigned long) { ++seen; }, usblink::LOG_INFO, false);
  std::vector<std::thread> printers;
  for (int i = 0; i < 8; ++i) {
    printers.emplace_back([&] {
      while (!stop) usblink::Tracer::Instance().Print(usblink::LOG_INFO, "line %d", 1);
    });
  }
  for (int i = 0; i < 200; ++i) {
    auto counter = std::make_shared<std::atomic<long>>(0);
    usblink::Tracer::Instance().Install([counter](int, const char* text, unsigned long length) {
      ++*counter;
      ASSERT_EQ(std::strlen(text), length);
    });
  }
  stop = true;
  for (auto& t : printers) t.join();
  usblink::Tracer::Instance().Install(nullptr);
  usblink::Tracer::Instance().SetLevel(0);
}

using usblink_test::StepClock;

TEST(Clock, InjectedClockIsReadUntilReset) {
  StepClock clock;
  usblink::SetClockForTesting(&clock);
  usblink::Clock().SleepMs(300);
  EXPECT_EQ(usblink::Clock().NowUs(), 300000);
  usblink::SetClockForTesting(nullptr);
  EXPECT_NE(&usblink::Clock(), &clock);
}

}  // namespace
