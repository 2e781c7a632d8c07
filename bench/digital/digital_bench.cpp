// A device's key and signing request from the certificate library against
// the same OpenSSL calls made bare (EVP_RSA_gen(2048), X509_REQ_sign, PEM
// writes), 60 runs each; key generation dominates both and varies run to
// run, so the medians are compared (goal <= 1.1x).
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "beamora/testing/bench_ratio.h"
#include "digital/digital.h"

namespace {

constexpr int kRuns = 60;
using Clock = std::chrono::steady_clock;

double Median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

template <typename Work>
void Measure(benchmark::State& state, const char* name, Work work) {
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    work(state);
    const std::chrono::duration<double> took = Clock::now() - start;
    samples.push_back(took.count());
    state.SetIterationTime(took.count());
  }
  beamora::testing::RatioReporter::Times()[name] = Median(samples) * 1e9;
  state.counters["median_ms"] = Median(samples) * 1e3;
}

void BM_DigitalKeyAndRequest(benchmark::State& state) {
  std::vector<char> key(4096), csr(4096);
  Measure(state, "crcm", [&](benchmark::State& s) {
    if (digital_proc_crcm(nullptr, key.data(), 4096, csr.data(), 4096, "0123456789AB") != 0) s.SkipWithError("crcm");
  });
}

void BM_BareOpenssl(benchmark::State& state) {
  Measure(state, "bare", [&](benchmark::State& s) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509_REQ* request = X509_REQ_new();
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("0123456789AB"), -1,
                               -1, 0);
    X509_REQ_set_subject_name(request, name);
    X509_REQ_set_pubkey(request, key);
    if (!key || X509_REQ_sign(request, key, EVP_sha256()) <= 0) s.SkipWithError("sign");
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_PKCS8PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    PEM_write_bio_X509_REQ(out, request);
    BIO_free(out);
    X509_NAME_free(name);
    X509_REQ_free(request);
    EVP_PKEY_free(key);
  });
}

BENCHMARK(BM_DigitalKeyAndRequest)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareOpenssl)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  beamora::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  beamora::testing::PrintRatio("key and request, median of 60", "crcm", "bare", 1.1);
  benchmark::Shutdown();
  return 0;
}
