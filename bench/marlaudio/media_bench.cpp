// The audio media layer's costs beside what the same work costs bare:
// - mixer: AudioPlayoutMixer::GetFrame at 48 kHz stereo with 1, 4 and 8
//   far-end frames from its request signal, and with one frame plus a WAV
//   file source, beside a plain saturating sum of the same buffers (the WAV
//   row's anchor reads its block with fread);
// - dump_write: DataDumpImpl::WriteData of 10 ms of 48 kHz stereo while
//   dumping, on the calling (audio) thread, beside a memcpy of the block;
//   then four streams of 10 s of audio fed at ten times real time must all
//   reach their files;
// - wav: WavWriter writing and finalizing 60 s of 48 kHz stereo in 10 ms
//   blocks and WavReader reading it back, beside fwrite and fread of the
//   same blocks;
// - capture: AudioCallBack::OnRecordedFrame of 10 ms of 48 kHz stereo until
//   the state module's onMicFrame handler runs on the microphone source's
//   thread, CPU per block of the whole process and the hand-off's p99,
//   beside a memcpy and a condition-variable hand-off to a thread of its own
//   at the same pace.
// The ratios are printed at the end of the run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "admwrap/adm_api.h"
#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/percentile.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/log/log_manager.h"
#include "marl/business/talk/media/audio_state/src/audio_playout_mixer.h"
#include "marl/business/talk/media/audio_state/src/audio_state_impl.h"
#include "marl/business/talk/media/audio_state/src/wav_file_source.h"
#include "marl/business/talk/media/datadump/src/data_dump_impl.h"
#include "marl/business/talk/media/datadump/src/wav_file.h"

namespace {

namespace fs = std::filesystem;
using namespace marl::business::talk::media;
using Clock = std::chrono::steady_clock;

// Times media-layer calls and, in a matching Anchor function, the bare work on blocks of the same
// size. main runs the registered benchmarks through a reporter whose time map is shared through
// Times(), and the ratios are then looked up there by benchmark name. The two capture functions
// add their own entries, since their elapsed time is mostly pacing. Files go to one scratch
// directory, which is made on first use and removed as the last step of main. The four-stream dump
// check runs after the benchmarks, as it tests completeness and not speed.
constexpr int kRate = 48000;
constexpr int kChannels = 2;
// Counts int16 values over both channels, not sample frames: 48000 / 100 = 480 per channel, times
// 2 gives 960 values, or 1920 bytes.
constexpr size_t kBlock = kRate / 100 * kChannels;  // 960 samples

using beamora::testing::PrintRatio;
using beamora::testing::RatioReporter;

// Returns the reporter's own map by reference, so what the capture benchmarks store here is found
// by the printing code in main.
std::map<std::string, double>& Times() { return RatioReporter::Times(); }

// The directory is created once, on the first call. The process id in its name keeps two runs at
// the same time apart. A call after main has removed it would still return the path but not create
// it again.
const fs::path& Scratch() {
  static const fs::path dir = [] {
    auto d = fs::temp_directory_path() / ("marlaudio_bench_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Gives a repeatable ramp between -20000 and 19999 that differs by seed. The arithmetic is
// unsigned, so a remainder below 20000 wraps and the cast turns it negative: seed 6 at i = 0 gives
// 606 - 20000 = -19394.
std::vector<int16_t> Tone(size_t samples, int seed) {
  std::vector<int16_t> out(samples);
  for (size_t i = 0; i < samples; ++i) out[i] = static_cast<int16_t>(((i * 37 + seed * 101) % 40000) - 20000);
  return out;
}

// Adds into what `out` already holds, so the caller clears it first. The sum is made in 32 bits
// and then clamped: 19000 + 19000 = 38000 becomes 32767 instead of wrapping to a negative sample.
void SaturatingAdd(int16_t* out, const int16_t* in, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const int32_t sum = int32_t{out[i]} + in[i];
    out[i] = static_cast<int16_t>(std::clamp(sum, -32768, 32767));
  }
}

// Writes 100 blocks, one second of audio, on the first call and returns the same path afterwards.
// Both mixer benchmarks call it before their timed loop, so the writing is not measured.
const std::string& WavBlocksFile() {
  static const std::string file = [] {
    const std::string path = (Scratch() / "source.wav").string();
    marl::WavWriter writer(path, kRate, kChannels, marl::WavWriter::SampleFormat::kInt16);
    const auto tone = Tone(kBlock * 100, 9);
    writer.WriteAudio(tone.data(), tone.size());
    writer.Finalize();
    return path;
  }();
  return file;
}

// The far-end frames the request handler appends, as the state module's
// handler does (a frame record per element).
void BM_Mixer(benchmark::State& state) {
  // The first argument is the number of far-end frames and a non-zero second one adds the WAV
  // source, so {1, 1} is one frame plus the file.
  const int elements = static_cast<int>(state.range(0));
  const bool withFile = state.range(1) != 0;
  std::vector<std::vector<int16_t>> buffers;
  for (int i = 0; i < elements; ++i) buffers.push_back(Tone(kBlock, i));
  audio_state::AudioPlayoutMixer mixer(kRate, kChannels);
  // The handler reads `buffers` by reference. They are declared before the mixer and the
  // connection, so they are destroyed after both.
  auto connection = mixer.frameRequest.Connect(
      [&](int, int, std::vector<marl::audio::AudioFrameData>& frames) {
        for (const auto& buffer : buffers) frames.push_back({kChannels, kRate, buffer});
      });
  std::unique_ptr<audio_state::WavFileSource> file;
  std::unique_ptr<audio_state::AudioMixerSource> source;
  if (withFile) {
    file = std::make_unique<audio_state::WavFileSource>(WavBlocksFile());
    // The library picks the iteration count, and the file holds just 100 blocks, so the source has
    // to start over to keep supplying samples.
    file->loop = true;
    source = std::make_unique<audio_state::AudioMixerSource>(file.get());
    mixer.AddMixerSource(source.get());
  }
  marl::AudioFrame output;
  for (auto _ : state) {
    mixer.GetFrame(&output);
    benchmark::DoNotOptimize(output.data());
  }
  // `source` is declared after the mixer and so destroyed before it. Removing it here keeps the
  // mixer from holding a pointer to a dead source.
  if (source) mixer.RemoveMixerSource(source.get());
}

void BM_MixerAnchor(benchmark::State& state) {
  const int elements = static_cast<int>(state.range(0));
  const bool withFile = state.range(1) != 0;
  std::vector<std::vector<int16_t>> buffers;
  for (int i = 0; i < elements; ++i) buffers.push_back(Tone(kBlock, i));
  FILE* file = withFile ? std::fopen(WavBlocksFile().c_str(), "rb") : nullptr;
  std::vector<int16_t> output(kBlock);
  std::vector<int16_t> read(kBlock);
  for (auto _ : state) {
    // SaturatingAdd accumulates, so without this reset the sums of earlier iterations would pile
    // up and stick at the clamp limits.
    std::fill(output.begin(), output.end(), 0);
    for (const auto& buffer : buffers) SaturatingAdd(output.data(), buffer.data(), kBlock);
    if (file) {
      // A short read means the end of the file. The position goes back to byte 44, behind the WAV
      // header, and this iteration adds whatever `read` holds, so the cost of one addition stays
      // in.
      if (std::fread(read.data(), sizeof(int16_t), kBlock, file) != kBlock) std::fseek(file, 44, SEEK_SET);
      SaturatingAdd(output.data(), read.data(), kBlock);
    }
    benchmark::DoNotOptimize(output.data());
  }
  if (file) std::fclose(file);
}

// An iteration is 100 writes, timed by hand; the work thread is settled
// between iterations (untimed), so no write meets the pending bound.
constexpr int kWritesPerIteration = 100;

void BM_DumpWrite(benchmark::State& state) {
  marl::base::filesystem::SetAppWorkPath((Scratch() / "work").string());
  auto dump = std::make_shared<data_dump::DataDumpImpl>();
  dump->OnStart();
  dump->StartDump({1, 1, data_dump::kAudioData});
  // Lets the work thread catch up with the start request before the first timed write.
  dump->Settle();
  const auto block = Tone(kBlock, 3);
  const data_dump::DumpDataParam param{"mic_quality", kRate, kChannels, 0};
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kWritesPerIteration; ++i) {
      dump->WriteData(block.data(), block.size(), data_dump::kAudioData, param);
    }
    // Reports the time of the 100 calls alone; the Settle that follows is left out because the
    // benchmark is registered with manual time.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    dump->Settle();
  }
  dump->StopDump();
  dump->Settle();
  state.SetItemsProcessed(state.iterations() * kWritesPerIteration);
  // A dropped write does not do the work being measured, so a run with drops is marked as failed.
  if (dump->DroppedWrites() != 0) state.SkipWithError("writes were dropped");
}

void BM_DumpWriteAnchor(benchmark::State& state) {
  const auto block = Tone(kBlock, 3);
  std::vector<int16_t> copy(kBlock);
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kWritesPerIteration; ++i) {
      std::memcpy(copy.data(), block.data(), block.size() * sizeof(int16_t));
      // This and the clobber below make the compiler treat the copy as used. Without them it could
      // drop the repeated copies of an unchanged block.
      benchmark::DoNotOptimize(copy.data());
      benchmark::ClobberMemory();
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kWritesPerIteration);
}

// Four streams, 1000 blocks each, one block set per millisecond.
void DumpFourStreams() {
  marl::base::filesystem::SetAppWorkPath((Scratch() / "work4").string());
  auto dump = std::make_shared<data_dump::DataDumpImpl>();
  dump->OnStart();
  dump->SetDumpSize(100, data_dump::kAudioData);  // 50 MiB: no rotation
  dump->StartDump({2, 2, data_dump::kAudioData});
  dump->Settle();
  const auto block = Tone(kBlock, 4);
  const char* names[] = {"mic_quality", "speaker_quality", "loopback_quality", "soundshare_quality"};
  // Wake-up times are counted from this start and not from the end of the last round, so one late
  // round does not delay the whole feed: sleep_until returns at once until the loop has caught up.
  auto next = Clock::now();
  for (int k = 0; k < 1000; ++k) {
    for (const char* name : names) {
      dump->WriteData(block.data(), block.size(), data_dump::kAudioData, {name, kRate, kChannels, 0});
    }
    next += std::chrono::milliseconds(1);
    std::this_thread::sleep_until(next);
  }
  dump->StopDump();
  // The sizes are read below, so the work thread must first have finished the queued writes and
  // the stop.
  dump->Settle();
  int complete = 0;
  for (const char* name : names) {
    const auto file = dump->GetDumpPath().Append("adm").Append("2_2").Append(name);
    // A complete file is exactly 44 + 1000 * 960 * 2 = 1,920,044 bytes; one missing block makes it
    // count as incomplete.
    if (file.GetFileSize() == static_cast<int64_t>(44 + 1000 * kBlock * sizeof(int16_t))) ++complete;
  }
  std::printf("dump_write four streams, 10 s of audio at 10x real time: %d of 4 files complete, %llu writes dropped\n",
              complete, static_cast<unsigned long long>(dump->DroppedWrites()));
}

constexpr size_t kWavBlocks = 6000;  // 60 s

void BM_Wav(benchmark::State& state) {
  const auto block = Tone(kBlock, 5);
  const std::string path = (Scratch() / "bench.wav").string();
  std::vector<int16_t> in(kBlock);
  for (auto _ : state) {
    {
      // The inner block ends the writer's life before the reader opens the same path.
      marl::WavWriter writer(path, kRate, kChannels, marl::WavWriter::SampleFormat::kInt16);
      for (size_t k = 0; k < kWavBlocks; ++k) writer.WriteAudio(block.data(), block.size());
      writer.Finalize();
    }
    marl::WavReader reader(path);
    size_t total = 0;
    while (const size_t read = reader.ReadAudio(kBlock, in.data())) total += read;
    // The read loop ends at the first zero. Anything but 6000 * 960 = 5,760,000 samples is an
    // error, so a truncated file cannot pass as a fast one.
    if (total != kWavBlocks * kBlock) state.SkipWithError("short read");
  }
  // The factor 2 counts the bytes once for writing and once for reading: 23,040,000 per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kWavBlocks * kBlock * sizeof(int16_t)));
}

void BM_WavAnchor(benchmark::State& state) {
  const auto block = Tone(kBlock, 5);
  const std::string path = (Scratch() / "bench.raw").string();
  std::vector<int16_t> in(kBlock);
  for (auto _ : state) {
    FILE* out = std::fopen(path.c_str(), "wb");
    for (size_t k = 0; k < kWavBlocks; ++k) std::fwrite(block.data(), sizeof(int16_t), block.size(), out);
    // Closing flushes the stdio buffer, so the read below finds all the blocks.
    std::fclose(out);
    FILE* file = std::fopen(path.c_str(), "rb");
    size_t total = 0;
    while (const size_t read = std::fread(in.data(), sizeof(int16_t), kBlock, file)) total += read;
    std::fclose(file);
    if (total != kWavBlocks * kBlock) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kWavBlocks * kBlock * sizeof(int16_t)));
}

// Sums the CPU time of all threads in the process, so work done on the receiving thread counts,
// while time spent sleeping does not.
double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr int kCaptureBlocks = 300;  // 3 s at the device's pace

// p99Ms stays 0 when no hand-off was recorded.
struct CaptureResult {
  double cpuPerBlockUs = 0;
  double p99Ms = 0;
};

// Delivers a block every 10 ms and waits for `seen` to count it.
template <typename Deliver>
CaptureResult PacedCapture(Deliver&& deliver, std::atomic<int>& seen, std::vector<double>& handoffMs,
                           std::mutex& mutex, std::vector<Clock::time_point>& sent) {
  auto next = Clock::now();
  const double cpuStart = ProcessCpuSeconds();
  for (int k = 0; k < kCaptureBlocks; ++k) {
    {
      // The send time is stored before the block is delivered, because the receiver looks it up by
      // index. The lock is released before deliver(), as the receiver takes the same mutex.
      std::lock_guard<std::mutex> lock(mutex);
      sent.push_back(Clock::now());
    }
    deliver();
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
  }
  // Waits at most two seconds for late blocks, so a lost one cannot hang the run.
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (seen.load() < kCaptureBlocks && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  CaptureResult result;
  // Divides by the blocks sent, not those received: 0.03 s of CPU over 300 blocks is 100 us per
  // block.
  result.cpuPerBlockUs = (ProcessCpuSeconds() - cpuStart) / kCaptureBlocks * 1e6;
  // A late block may still be recorded on the other thread, so the list is read under its lock.
  std::lock_guard<std::mutex> lock(mutex);
  if (!handoffMs.empty()) result.p99Ms = beamora::testing::Percentile(handoffMs, 0.99);
  return result;
}

void BM_Capture(benchmark::State& state) {
  auto module = std::make_shared<audio_state::AudioStateImpl>();
  module->OnStart();
  module->UpdateRecordingStatus(true);
  std::atomic<int> seen{0};
  std::mutex mutex;
  std::vector<Clock::time_point> sent;
  std::vector<double> handoffMs;
  // Matches the n-th counted frame with the n-th send time, which relies on blocks arriving in
  // order and one frame per block. Tone's values are not all zero, so its blocks pass the silence
  // test below.
  auto connection = module->onMicFrame.Connect([&](int, int, const int16_t* data, int bytes) {
    // The framing poller's muted frames carry no captured block.
    if (bytes <= 0 || std::all_of(data, data + bytes / 2, [](int16_t v) { return v == 0; })) return;
    // Taken before the lock, so waiting for the mutex does not add to the hand-off time.
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex);
    const size_t index = static_cast<size_t>(seen.load());
    if (index < sent.size()) handoffMs.push_back(std::chrono::duration<double, std::milli>(now - sent[index]).count());
    // Raised last, so by the time PacedCapture sees the full count the hand-off times are already
    // stored.
    seen.fetch_add(1);
  });
  auto block = Tone(kBlock, 6);
  admwrap::AdmFrame frame;
  frame.data = block.data();
  // Per channel, so 480, unlike kBlock, which counts both channels.
  frame.samplesPerChannel = kRate / 100;
  frame.channels = kChannels;
  frame.sampleRate = kRate;
  auto callback = module->GetAudioCallBack();
  CaptureResult result;
  for (auto _ : state) {
    result = PacedCapture([&] { callback->OnRecordedFrame(frame); }, seen, handoffMs, mutex, sent);
  }
  // Stops the module while the locals that the handler captured by reference are still alive.
  module->OnStop();
  state.counters["cpu_us_per_block"] = result.cpuPerBlockUs;
  state.counters["p99_ms"] = result.p99Ms;
  state.counters["delivered"] = seen.load();
  Times()["capture.cpu"] = result.cpuPerBlockUs;
  Times()["capture.p99"] = result.p99Ms;
}

void BM_CaptureAnchor(benchmark::State& state) {
  std::atomic<int> seen{0};
  std::mutex mutex;
  std::vector<Clock::time_point> sent;
  std::vector<double> handoffMs;
  std::mutex queueMutex;
  std::condition_variable ready;
  std::vector<std::vector<int16_t>> queue;
  bool stop = false;
  std::thread consumer([&] {
    std::unique_lock<std::mutex> lock(queueMutex);
    while (true) {
      // The condition is checked before sleeping, so a block queued while this thread was busy is
      // not missed.
      ready.wait(lock, [&] { return stop || !queue.empty(); });
      // Stop takes effect once the queue is empty, so blocks already queued are still counted.
      if (queue.empty() && stop) return;
      queue.erase(queue.begin());
      const auto now = Clock::now();
      // Taken while queueMutex is held. This cannot deadlock, because PacedCapture releases
      // `mutex` before deliver() takes queueMutex.
      std::lock_guard<std::mutex> times(mutex);
      const size_t index = static_cast<size_t>(seen.load());
      if (index < sent.size()) handoffMs.push_back(std::chrono::duration<double, std::milli>(now - sent[index]).count());
      seen.fetch_add(1);
    }
  });
  const auto block = Tone(kBlock, 6);
  CaptureResult result;
  for (auto _ : state) {
    result = PacedCapture(
        [&] {
          std::vector<int16_t> copy(kBlock);
          std::memcpy(copy.data(), block.data(), kBlock * sizeof(int16_t));
          {
            // The inner block unlocks before the notify, so the woken consumer does not run
            // straight into a held lock.
            std::lock_guard<std::mutex> lock(queueMutex);
            queue.push_back(std::move(copy));
          }
          ready.notify_one();
        },
        seen, handoffMs, mutex, sent);
  }
  {
    // Set under the lock so that the consumer cannot test the flag, miss the notify and sleep for
    // good.
    std::lock_guard<std::mutex> lock(queueMutex);
    stop = true;
  }
  ready.notify_one();
  // The thread uses this function's locals, and destroying a std::thread that was not joined ends
  // the program.
  consumer.join();
  state.counters["cpu_us_per_block"] = result.cpuPerBlockUs;
  state.counters["p99_ms"] = result.p99Ms;
  Times()["capture_anchor.cpu"] = result.cpuPerBlockUs;
  Times()["capture_anchor.p99"] = result.p99Ms;
}

}  // namespace

// main builds its lookup names from these arguments, as in BM_Mixer/4/0, so the lists here, in the
// anchor and in main must agree.
BENCHMARK(BM_Mixer)->Args({1, 0})->Args({4, 0})->Args({8, 0})->Args({1, 1});
BENCHMARK(BM_MixerAnchor)->Args({1, 0})->Args({4, 0})->Args({8, 0})->Args({1, 1});
// Manual time adds /manual_time to the reported name, which is why main looks the pair up with
// that suffix.
BENCHMARK(BM_DumpWrite)->UseManualTime();
BENCHMARK(BM_DumpWriteAnchor)->UseManualTime();
BENCHMARK(BM_Wav)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WavAnchor)->Unit(benchmark::kMillisecond);
// One iteration is the whole run of 300 blocks. `seen` and `sent` are not reset between
// iterations, so a second one would find the count already reached and not wait.
BENCHMARK(BM_Capture)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureAnchor)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  marl::base::log::LogManager::SetEnableConsole("", false);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(beamora::testing::RatioTime::kCpuUnlessManual);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* args : {"1/0", "4/0", "8/0", "1/1"}) {
    const std::string name = std::string("mixer ") + args + " (elements/wav)";
    PrintRatio(name.c_str(), std::string("BM_Mixer/") + args, std::string("BM_MixerAnchor/") + args, "<= 2.0x");
  }
  PrintRatio("dump_write", "BM_DumpWrite/manual_time", "BM_DumpWriteAnchor/manual_time", "<= 5x");
  PrintRatio("wav write+read time (inverse of throughput)", "BM_Wav", "BM_WavAnchor", "<= 1.25x, i.e. >= 0.8 of throughput");
  PrintRatio("capture cpu per block", "capture.cpu", "capture_anchor.cpu", "<= 2.0x");
  // A filter on the command line can leave the capture benchmark out; operator[] would then insert
  // zeros and print them as results.
  if (Times().count("capture.p99")) {
    std::printf("capture hand-off p99: %.3f ms (anchor %.3f ms, goal <= 1 ms)\n", Times()["capture.p99"],
                Times()["capture_anchor.p99"]);
  }
  DumpFourStreams();
  std::error_code ec;
  // The error_code form does not throw, so a file that cannot be removed does not fail the run.
  fs::remove_all(Scratch(), ec);
  return 0;
}
