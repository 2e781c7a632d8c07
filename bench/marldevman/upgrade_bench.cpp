// The upgrade's package road against the tools a user would otherwise run:
// a 1 GiB download from the simulator on 127.0.0.1 through the file-transfer
// module (whole, and in 8 parts two at a time) against curl -o of the same
// address, and the package verifier's one pass (MD5 and the Ed25519
// signature) against md5sum and openssl pkeyutl -verify on the same file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <typeindex>

#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/bench_world.h"
#include "beamora/testing/package_key.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "manager_world.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/security/package_verifier.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/promise.h"
#include "marl/file_transfer/file_transfer_impl.h"
#include "timed_command.h"

namespace {

namespace fs = std::filesystem;
using marl::base::security::PackageVerifier;
using marl::base::threading::Fiber;
using marl::file_transfer::TransferStatus;

// 1,073,741,824 bytes, held in 64 bits because the byte totals go beyond 32: three iterations make
// 3,221,225,472.
constexpr int64_t kSize = int64_t{1} << 30;
// Has to divide kSize without a remainder, as the parts are all kSize / kParts long; 8 gives
// 134,217,728 bytes each.
constexpr int kParts = 8;

// Holds the simulator, the transfer module and the served file for the whole run. Without a
// manager the constructor stops early, leaving transfer null and no file written, so the download
// benchmarks test manager first.
struct World : beamora::bench::ManagerWorld {
  World() : ManagerWorld("Upgrade Bench CA") {
    if (!manager) return;
    // Registered before the transfer module is made, since that module is constructed without
    // being given a manager.
    marl::base::module::ModuleManager::GetInstance()->Add(
        std::type_index(typeid(marl::connection::HttpConnectionManager)), manager);
    transfer = std::make_shared<marl::file_transfer::FileTransferImpl>();
    // Served from memory, written to memory: the disk is no part of it.
    std::ofstream out(served, std::ios::binary);
    std::string block(1 << 20, '\0');
    // The low byte of i * 31 + 7, which repeats every 256 bytes: i = 0 gives 7, i = 8 gives 255, i
    // = 9 gives 286, cut to 30.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
    // 1024 writes of the 1 MiB block make up the full size.
    for (int64_t i = 0; i < kSize / static_cast<int64_t>(block.size()); ++i) out.write(block.data(), block.size());
    // Closed before the simulator is told of the file, so the last buffered bytes are on it when
    // it is first served.
    out.close();
    // Binds the path to the name package.bin. Url() and the slice addresses in ModuleMultiDownload
    // refer to the file by that name.
    sim.Command({{"cmd", "file"}, {"name", "package.bin"}, {"path", served}});
  }
  ~World() { fs::remove(served); }
  std::string Url() const { return sim.Base("upload") + "/files/package.bin"; }

  std::shared_ptr<marl::file_transfer::FileTransferImpl> transfer;
  const std::string served = "/dev/shm/upgrade_bench_served.bin";
};

World& TheWorld() { return beamora::testing::BenchWorld<World>::Get(); }

const std::string kTarget = "/dev/shm/upgrade_bench_target.bin";

// Runs one transfer started by `start` (on the logic executor) to its end.
template <typename Start>
bool Transfer(Start start) {
  // Shared with the callback by value: after a timeout this function returns while the transfer
  // may still hold the callback, and the promise has to outlive that.
  auto done = std::make_shared<marl::base::threading::Promise<bool>>();
  // Called with every status the module reports. Only the three final ones settle the promise;
  // progress reports fall through.
  auto callback = [done](int64_t, const TransferStatus& status, int) {
    if (status == TransferStatus::Success) done->SetValue(true);
    if (status == TransferStatus::Failed || status == TransferStatus::Canceled) done->SetValue(false);
  };
  // What start returns is dropped here, so the outcome comes from the callback alone.
  Fiber::Sync([&] { return start(callback); }, Fiber::GetLogicExecutor(), "bench");
  // Get is reached only if the wait succeeded, so a transfer that never reports an end counts as
  // failed after five minutes instead of blocking for good.
  return done->WaitFor(std::chrono::minutes(5)) && done->Get();
}

void ModuleDownload(benchmark::State& state) {
  auto& world = TheWorld();
  if (!world.manager) return state.SkipWithError("simulator not started");
  for (auto _ : state) {
    // Each iteration begins without a target, so neither the module nor the size check below can
    // be satisfied by the previous file. The removal falls inside the timed loop.
    fs::remove(kTarget);
    const bool ok = Transfer([&](auto callback) {
      return world.transfer->Download({"bench", kTarget, kSize, world.Url(), false, {}}, callback);
    });
    // The file's size is read only after a successful transfer; fs::file_size would throw if the
    // target did not exist.
    if (!ok || fs::file_size(kTarget) != static_cast<uintmax_t>(kSize)) return state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(state.iterations() * kSize);
  fs::remove(kTarget);
}

// A package of announced size as the upgrade fetches it: the size is also
// its bound, so that each body chunk is checked against both.
void ModuleDownloadExactSize(benchmark::State& state) {
  auto& world = TheWorld();
  if (!world.manager) return state.SkipWithError("simulator not started");
  for (auto _ : state) {
    fs::remove(kTarget);
    const bool ok = Transfer([&](auto callback) {
      marl::file_transfer::DownloadInfo info{"bench", kTarget, kSize, world.Url(), true, {}};
      // The bound equals the announced size, so a correct body reaches it with its last byte but
      // does not pass it.
      info.maxSize = kSize;
      return world.transfer->Download(info, callback);
    });
    if (!ok || fs::file_size(kTarget) != static_cast<uintmax_t>(kSize)) return state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(state.iterations() * kSize);
  fs::remove(kTarget);
}

void ModuleMultiDownload(benchmark::State& state) {
  auto& world = TheWorld();
  if (!world.manager) return state.SkipWithError("simulator not started");
  std::vector<marl::file_transfer::DownloadPart> parts;
  // The parts lie end to end and cover the file exactly, because the division leaves no remainder.
  // They are described once, ahead of the loop, and reused by each iteration.
  const int64_t part = kSize / kParts;
  for (int64_t i = 0; i < kParts; ++i) {
    // The address gives start and exclusive end, while the part itself gives offset and length.
    // For i = 1 the offset and length are both 134217728 and the address ends in
    // 134217728-268435456.
    parts.push_back({0, i * part, part,
                     world.sim.Base("upload") + "/slices/package.bin/" + std::to_string(i * part) + "-" +
                         std::to_string((i + 1) * part),
                     0});
  }
  for (auto _ : state) {
    fs::remove(kTarget);
    const bool ok = Transfer([&](auto callback) {
      return world.transfer->MultiDownload({"bench", kTarget, kSize, parts, {}}, callback);
    });
    if (!ok || fs::file_size(kTarget) != static_cast<uintmax_t>(kSize)) return state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(state.iterations() * kSize);
  fs::remove(kTarget);
}

void CurlDownload(benchmark::State& state) {
  auto& world = TheWorld();
  if (!world.manager) return state.SkipWithError("simulator not started");
  const std::string target = "/dev/shm/upgrade_bench_curl.bin";
  // The simulator's certificate comes from the bench's own CA, so curl has to be given that CA to
  // accept it.
  if (!beamora::bench::RunTimed(state, "curl -s --cacert " + world.pki.CaCertificate() + " -o " + target + " " +
                                           world.Url())) {
    return;
  }
  state.SetBytesProcessed(state.iterations() * kSize);
  fs::remove(target);
}

// The signed package the verifications read.
struct Signed {
  // Copies the served package, signs the copy, writes out the public key for openssl and makes the
  // verifier trust that key. An early return leaves ready false, and the verifying benchmarks then
  // skip. The members' initializers have run by this point, so the paths are usable.
  Signed() {
    if (!key.Ready()) return;
    fs::copy_file(TheWorld().served, file, fs::copy_options::overwrite_existing);
    if (!key.Sign(file)) return;
    // The temporary stream closes at the end of the statement, so the key is fully written before
    // openssl reads it.
    std::ofstream(pem) << key.PublicPem();
    md5 = PackageVerifier::GetFileMd5(file);
    // These two calls are static on PackageVerifier, so they change the verifier for the whole
    // process and not just for this package.
    ready = PackageVerifier::AddTrustedKeyForTesting(key.PublicPem());
    PackageVerifier::IgnorePinnedKeysForTesting(true);
  }
  // The copy and its signature lie in /dev/shm, outside the temporary directory, so they are
  // removed by hand.
  ~Signed() {
    fs::remove(file);
    fs::remove(file + ".sig");
  }
  beamora::testing::TestPackageKey key;
  // Has to stay declared before pem, whose initializer reads dir.path.
  beamora::testing::TempDir dir{"upgrade_bench"};
  const std::string file = "/dev/shm/upgrade_bench_signed.bin";
  const std::string pem = (dir.path / "public.pem").string();
  std::string md5;
  bool ready = false;
};

// Made on the first call, before that benchmark's timed loop, so copying and signing 1 GiB are not
// measured. It is destroyed at exit, after main has reset the World, which works because it has
// its own copy of the package.
Signed& TheSigned() {
  static Signed signedFile;
  return signedFile;
}

void VerifierOnePass(benchmark::State& state) {
  auto& world = TheWorld();
  if (!world.manager) return state.SkipWithError("simulator not started");
  auto& package = TheSigned();
  if (!package.ready) return state.SkipWithError("no signed package");
  marl::base::security::PackageExpectation expectation;
  expectation.size = kSize;
  // With both size and MD5 expected, one call covers the hash that md5sum computes and the
  // signature that openssl checks.
  expectation.md5 = package.md5;
  for (auto _ : state) {
    if (!PackageVerifier::Verify(package.file, expectation).ok) return state.SkipWithError("refused");
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}

void Md5sum(benchmark::State& state) {
  auto& package = TheSigned();
  if (!package.ready) return state.SkipWithError("no signed package");
  // The result can be ignored: RunTimed has marked a failure on the state, and nothing follows.
  beamora::bench::RunTimed(state, "md5sum " + package.file + " > /dev/null");
}

void OpensslVerify(benchmark::State& state) {
  auto& package = TheSigned();
  if (!package.ready) return state.SkipWithError("no signed package");
  // An Ed25519 signature covers the message itself, so -rawin passes the file as it is and not as
  // a ready-made digest. A mismatch gives a non-zero exit status, which ends the run as a failure.
  beamora::bench::RunTimed(state, "openssl pkeyutl -verify -pubin -inkey " + package.pem + " -rawin -in " +
                                      package.file + " -sigfile " + package.file + ".sig > /dev/null");
}

// The iteration count and time mode are part of the names main looks up. The module and verifier
// runs use real time because their work may not be on the benchmark thread; the command runs use
// the manual time RunTimed sets.
BENCHMARK(ModuleDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ModuleDownloadExactSize)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ModuleMultiDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(CurlDownload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(VerifierOnePass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Md5sum)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(OpensslVerify)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  beamora::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Both sides move the same bytes, so 0.9 of curl's throughput allows 1 / 0.9, about 1.11, of its
  // time.
  beamora::testing::PrintRatio("1 GiB download time, file-transfer module vs curl -o",
                               "ModuleDownload/iterations:3/real_time", "CurlDownload/iterations:3/manual_time",
                               "<= 1.11x (throughput >= 0.9x)");
  beamora::testing::PrintRatio("1 GiB download of its announced size, bounded by it, vs curl -o",
                               "ModuleDownloadExactSize/iterations:3/real_time", "CurlDownload/iterations:3/manual_time",
                               "<= 1.11x (throughput >= 0.9x)");
  beamora::testing::PrintRatio("1 GiB download time, 8 parts two at a time vs curl -o",
                               "ModuleMultiDownload/iterations:3/real_time", "CurlDownload/iterations:3/manual_time",
                               "reported beside it");
  // The anchor is the slower of the two tools: one read of the verifier
  // serves both checks.
  auto& times = beamora::testing::RatioReporter::Times();
  const std::string md5 = "Md5sum/iterations:3/manual_time", ssl = "OpensslVerify/iterations:3/manual_time";
  // A benchmark filter may leave either tool out. Reading the map with [] would then add an entry
  // of zero, so both keys are tested first.
  if (times.count(md5) && times.count(ssl)) {
    // Stored under a made-up name so PrintRatio can look it up like a measured one. If md5sum took
    // 1500 ms and openssl 2000 ms, the anchor is 2000 ms and the 1.2 goal allows the verifier 2400
    // ms.
    times["slower tool"] = std::max(times[md5], times[ssl]);
    beamora::testing::PrintRatio("1 GiB package check, verifier vs the slower of md5sum and openssl pkeyutl -verify",
                                 "VerifierOnePass/iterations:3/real_time", "slower tool", 1.2);
  }
  PackageVerifier::AddTrustedKeyForTesting("");
  beamora::testing::BenchWorld<World>::Reset();
  return 0;
}
