/*
 * Sends and recognises symbols as tones in 16-bit PCM. The encoder writes one or two sines per
 * symbol; the decoder measures the level of each configured tone in a frame, looks the strongest
 * up in the symbol table and tells the sink its index. On both sides SetConfig must succeed first,
 * and it swaps in an immutable snapshot under the mutex, so a call already running finishes with
 * the settings it began with.
 */
#include "zrtc/ultrasonic.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

namespace zrtc {
namespace {

// The counts are checked before the loops index the arrays by them; Clean copies by the same
// counts and must therefore run only after this check.
bool Valid(const UsndConfig& c) {
  if (c.frequencyNumber < 0 || c.frequencyNumber > 20 || c.dualFreqNumber < 0 || c.dualFreqNumber > 50) return false;
  if (c.sampleRate < 8000 || c.sampleRate > 96000 || c.dataRate < 1) return false;
  if (c.frameSize < 1 || c.frameSize > c.sampleRate / 10) return false;
  // Written as a negated range so that NaN, for which both comparisons are false, is refused; the
  // tone check below refuses it the same way.
  if (!(c.amplitude > 0.0f && c.amplitude <= 1.0f)) return false;
  const float nyquist = static_cast<float>(c.sampleRate) / 2;
  auto tone = [&](float f) { return f >= 0.0f && f < nyquist; };
  for (int i = 0; i < c.frequencyNumber; ++i) {
    if (!tone(c.frequency[i])) return false;
  }
  for (int i = 0; i < c.dualFreqNumber; ++i) {
    if (!tone(c.dualFreq[i].low) || !tone(c.dualFreq[i].high)) return false;
  }
  return true;
}

// A zeroed copy with only the counted entries.
UsndConfig Clean(const UsndConfig& c) {
  UsndConfig out{};
  out.frequencyNumber = c.frequencyNumber;
  std::copy_n(c.frequency, c.frequencyNumber, out.frequency);
  out.amplitude = c.amplitude;
  out.dataRate = c.dataRate;
  out.frameSize = c.frameSize;
  out.sampleRate = c.sampleRate;
  out.dualFreqNumber = c.dualFreqNumber;
  std::copy_n(c.dualFreq, c.dualFreqNumber, out.dualFreq);
  return out;
}

// Samples per symbol, rounded to the nearest: 48000 Hz at a data rate of 20 gives 2400, 44100 Hz
// at 8 gives 5513 from 5512.5.
int SymbolSamples(const UsndConfig& c) {
  return static_cast<int>(std::lround(static_cast<double>(c.sampleRate) / c.dataRate));
}

class Encoder final : public UltrasonicEncoder {
 public:
  int32_t SetConfig(const UsndConfig* config) override {
    if (config == nullptr || !Valid(*config)) return -1;
    std::lock_guard lock(m_mutex);
    m_config = std::make_shared<const UsndConfig>(Clean(*config));
    return 0;
  }
  int32_t GetConfig(UsndConfig* config) override {
    if (config == nullptr) return -1;
    std::lock_guard lock(m_mutex);
    *config = m_config ? *m_config : UsndConfig{};
    return m_config ? 0 : -1;
  }
  int32_t Encode(int16_t* out, const float* frequencies, int32_t count) override {
    if (frequencies == nullptr) return -1;
    // A negative count becomes an empty vector here and is then refused by EncodeDualFrequency,
    // which also checks out and the configuration.
    std::vector<UsndDualFreq> pairs(static_cast<size_t>(std::max(0, count)));
    for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = {frequencies[i], 0.0f};
    return EncodeDualFrequency(out, pairs.data(), count);
  }
  // Writes count times SymbolSamples samples, so out must have room for what GetAudioLength
  // returns for the same count under the same configuration.
  int32_t EncodeDualFrequency(int16_t* out, const UsndDualFreq* pairs, int32_t count) override {
    auto config = Config();
    if (!config || out == nullptr || pairs == nullptr || count <= 0) return -1;
    const int n = SymbolSamples(*config);
    const double rate = config->sampleRate;
    // Ramps of 5 ms, 240 samples at 48000 Hz, held to half a symbol so that the rising and the
    // falling one don't overlap.
    const int fade = std::min(n / 2, static_cast<int>(std::lround(rate * 0.005)));
    for (int s = 0; s < count; ++s) {
      const float tones[2] = {pairs[s].low, pairs[s].high};
      const int voices = (tones[0] > 0) + (tones[1] > 0);
      // The level is shared between the sounding tones so that their sum stays within the
      // amplitude: at 0.5, one tone peaks at 16383.5, two at 8191.75 each. A symbol without tones
      // is silence.
      const double peak = voices == 0 ? 0 : config->amplitude * 32767.0 / voices;
      int16_t* sym = out + static_cast<ptrdiff_t>(s) * n;
      for (int i = 0; i < n; ++i) {
        double gain = 1.0;
        // Raised-cosine ramp from 0 to 1. The sines restart at phase zero with each symbol, and
        // without the ramps the jumps at the joints would spread energy over other frequencies.
        // With fade at 0 neither branch runs, so nothing divides by it.
        if (i < fade) gain = 0.5 - 0.5 * std::cos(std::numbers::pi * i / fade);
        if (n - 1 - i < fade) gain = std::min(gain, 0.5 - 0.5 * std::cos(std::numbers::pi * (n - 1 - i) / fade));
        double v = 0;
        for (float f : tones) {
          if (f > 0) v += std::sin(2 * std::numbers::pi * f * i / rate);
        }
        sym[i] = static_cast<int16_t>(std::lround(std::clamp(v * peak * gain, -32768.0, 32767.0)));
      }
    }
    return 0;
  }
  int32_t GetAudioLength(int32_t symbols) override {
    auto config = Config();
    if (!config || symbols <= 0) return 0;
    const int64_t n = static_cast<int64_t>(symbols) * SymbolSamples(*config);
    return n > INT32_MAX ? 0 : static_cast<int32_t>(n);
  }

 private:
  std::shared_ptr<const UsndConfig> Config() {
    std::lock_guard lock(m_mutex);
    return m_config;
  }
  std::mutex m_mutex;
  std::shared_ptr<const UsndConfig> m_config;
};

class Decoder final : public UltrasonicDecoder {
 public:
  explicit Decoder(IUltrasonicDecodedSink* sink) : m_sink(sink) {}

  int32_t SetConfig(const UsndConfig* config) override {
    if (config == nullptr || !Valid(*config)) return -1;
    auto plan = std::make_shared<Plan>();
    plan->config = Clean(*config);
    const UsndConfig& c = plan->config;
    // Gives the index of f in the tone list, adding it when new, so a frequency shared by several
    // symbols is measured once per frame.
    auto addTone = [&](float f) -> int {
      if (f <= 0) return -1;
      for (size_t i = 0; i < plan->tones.size(); ++i) {
        if (plan->tones[i] == f) return static_cast<int>(i);
      }
      plan->tones.push_back(f);
      return static_cast<int>(plan->tones.size() - 1);
    };
    if (c.dualFreqNumber > 0) {
      for (int i = 0; i < c.dualFreqNumber; ++i) {
        int a = addTone(c.dualFreq[i].low), b = addTone(c.dualFreq[i].high);
        // Keeps a lone tone in the first place, where Detect looks for single-tone symbols: low 0
        // with high 19000 comes out as {-1, 0} and is stored as {0, -1}.
        if (a < 0) std::swap(a, b);
        plan->symbols.push_back({a, b});
      }
    } else {
      for (int i = 0; i < c.frequencyNumber; ++i) plan->symbols.push_back({addTone(c.frequency[i]), -1});
    }
    for (float f : plan->tones) plan->coefficients.push_back(2 * std::cos(2 * std::numbers::pi * f / c.sampleRate));
    std::lock_guard lock(m_mutex);
    m_plan = std::move(plan);
    return 0;
  }

  int32_t GetConfig(UsndConfig* config) override {
    if (config == nullptr) return -1;
    std::lock_guard lock(m_mutex);
    *config = m_plan ? m_plan->config : UsndConfig{};
    return m_plan ? 0 : -1;
  }

  int32_t Decode(const int16_t* frame) override {
    std::shared_ptr<const Plan> plan;
    {
      std::lock_guard lock(m_mutex);
      plan = m_plan;
    }
    if (!plan || frame == nullptr) return -1;
    // Symbol indices belong to one table, so a new plan restarts the run. Holding the old plan in
    // m_statePlan also keeps a new one from getting its address and passing for it.
    if (plan != m_statePlan) {
      m_statePlan = plan;
      m_current = -1;
      m_held = 0;
      m_emitted = 0;
    }
    const int symbol = Detect(*plan, frame);
    const int64_t symbolSamples = SymbolSamples(plan->config);
    if (symbol != m_current) {
      m_current = symbol;
      m_held = 0;
      m_emitted = 0;
    }
    m_held += plan->config.frameSize;
    // Reports a symbol once half its length was heard, then once per further full length, so
    // repeats count. With 2400 samples per symbol and frames of 480, the thresholds are 1200 and
    // 3600, reached at the third and the eighth frame. The mutex is not held during the sink call.
    if (m_current >= 0 && m_held >= symbolSamples / 2 + m_emitted * symbolSamples) {
      ++m_emitted;
      int32_t value = m_current;
      if (m_sink != nullptr) m_sink->OnDecodedData(&value, 1);
    }
    return 0;
  }

 private:
  struct Plan {
    UsndConfig config{};
    std::vector<float> tones;
    std::vector<double> coefficients;
    std::vector<std::pair<int, int>> symbols;  // tone indices, -1 for none
  };

  // The symbol this frame holds, -1 for none.
  int Detect(const Plan& plan, const int16_t* frame) {
    const int n = plan.config.frameSize;
    const size_t count = plan.tones.size();
    if (count == 0) return -1;
    m_levels.assign(count, -300.0);
    for (size_t t = 0; t < count; ++t) {
      const double k = plan.coefficients[t];
      // Goertzel recurrence: one pass per tone with two state values, from which the squared
      // magnitude at that frequency follows without a full transform.
      double s1 = 0, s2 = 0;
      for (int i = 0; i < n; ++i) {
        const double s0 = frame[i] / 32768.0 + k * s1 - s2;
        s2 = s1;
        s1 = s0;
      }
      const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
      // Amplitude of a sine at this bin: 2 |X| / n.
      const double amplitude = 2 * std::sqrt(std::max(power, 0.0)) / n;
      m_levels[t] = amplitude > 0 ? 20 * std::log10(amplitude) : -300.0;
    }
    m_order.resize(count);
    for (size_t i = 0; i < count; ++i) m_order[i] = static_cast<int>(i);
    std::sort(m_order.begin(), m_order.end(), [&](int a, int b) { return m_levels[a] > m_levels[b]; });
    // Whether tone t stands out of the others (the median of all but t).
    auto counts = [&](int t) {
      // Levels are in dB relative to a full-scale sine, so an amplitude of 0.01 reads -40 and
      // passes this floor.
      if (m_levels[t] < -65.0) return false;
      m_others.clear();
      for (size_t i = 0; i < count; ++i) {
        if (static_cast<int>(i) != t) m_others.push_back(m_levels[i]);
      }
      if (m_others.empty()) return true;
      std::nth_element(m_others.begin(), m_others.begin() + static_cast<ptrdiff_t>(m_others.size() / 2), m_others.end());
      return m_levels[t] >= m_others[m_others.size() / 2] + 12.0;
    };
    const int first = m_order[0];
    if (!counts(first)) return -1;
    if (count > 1) {
      const int second = m_order[1];
      // A runner-up within 6 dB that also stands out is taken as the other half of a pair, and the
      // order of the two in the table doesn't matter.
      if (m_levels[first] - m_levels[second] <= 6.0 && counts(second)) {
        for (size_t s = 0; s < plan.symbols.size(); ++s) {
          const auto [a, b] = plan.symbols[s];
          if ((a == first && b == second) || (a == second && b == first)) return static_cast<int>(s);
        }
        return -1;  // two tones that are no pair of the table
      }
    }
    // A lone tone matches single-tone symbols only, so half of a pair is not reported as that
    // pair.
    for (size_t s = 0; s < plan.symbols.size(); ++s) {
      if (plan.symbols[s].first == first && plan.symbols[s].second < 0) return static_cast<int>(s);
    }
    return -1;
  }

  IUltrasonicDecodedSink* const m_sink;
  std::mutex m_mutex;
  std::shared_ptr<const Plan> m_plan;
  // Decoding state, touched by Decode's thread only.
  std::shared_ptr<const Plan> m_statePlan;
  int m_current = -1;
  int64_t m_held = 0;
  int64_t m_emitted = 0;
  std::vector<double> m_levels;
  std::vector<int> m_order;
  std::vector<double> m_others;
};

}  // namespace

UltrasonicEncoder* UltrasonicEncoder::Create() { return new Encoder(); }
void UltrasonicEncoder::Destroy(UltrasonicEncoder* encoder) { delete encoder; }
UltrasonicDecoder* UltrasonicDecoder::Create(IUltrasonicDecodedSink* sink) { return new Decoder(sink); }
void UltrasonicDecoder::Destroy(UltrasonicDecoder* decoder) { delete decoder; }

}  // namespace zrtc
