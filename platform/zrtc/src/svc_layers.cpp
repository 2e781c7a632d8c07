/*
 * Turns a video configuration, a frame rate and a link bandwidth into the spatial layers to send.
 * Sizes from the configuration and the built-in ladder pass one filter, are sorted largest first,
 * thinned to one size per group, then cut to the layer limit and the bandwidth. The group step and
 * the cut both rely on the descending order, so the reversal to smallest first has to come last.
 */
#include "svc_layers.h"

#include <algorithm>

namespace zrtc {
namespace {

// The sizes the engine offers by itself, with their rates in kbit/s.
constexpr VideoConfig::Setting kLadder[] = {
    {1920, 1080, 2560}, {1280, 720, 1536}, {640, 360, 640}, {320, 180, 256},
};

int64_t Area(int32_t w, int32_t h) { return static_cast<int64_t>(w) * h; }

template <typename List>
const VideoConfig::Setting* Find(const List& list, int32_t w, int32_t h) {
  for (const auto& s : list) {
    if (s.width == w && s.height == h) return &s;
  }
  return nullptr;
}

}  // namespace

SvcLayerPlan PlanSvcLayers(const VideoConfig& config, float fps, int64_t bandwidth) {
  SvcLayerPlan plan;
  if (config.MaxFps() > 0) fps = std::min(fps, static_cast<float>(config.MaxFps()));
  if (fps <= 0) fps = 30.0f;
  plan.temporalLayers = fps >= 60.0f ? 3 : 2;

  std::vector<SvcLayer> candidates;
  auto add = [&](const VideoConfig::Setting& s) {
    // Odd sizes are refused along with empty ones. The cap on the rate keeps the product with 1000
    // below within int32_t: 1000000 kbit/s becomes 1000000000 bit/s.
    if (s.width <= 0 || s.height <= 0 || (s.width & 1) || (s.height & 1) || s.value <= 0 || s.value > 1000000) return;
    if (config.MaxWidth() > 0 && s.width > config.MaxWidth()) return;
    if (config.MaxHeight() > 0 && s.height > config.MaxHeight()) return;
    if (Find(config.Disabled(), s.width, s.height)) return;
    for (auto& c : candidates) {
      if (c.width == s.width && c.height == s.height) return;
    }
    float layerFps = fps;
    if (const auto* f = Find(config.Framerates(), s.width, s.height); f && f->value > 0) {
      layerFps = std::min(layerFps, static_cast<float>(f->value));
    }
    candidates.push_back({s.width, s.height, s.value * 1000, layerFps});
  };
  for (const auto& s : config.Bitrates()) add(s);  // the configuration's rates win over the ladder's
  for (const auto& s : kLadder) add(s);
  std::sort(candidates.begin(), candidates.end(),
            [](const SvcLayer& a, const SvcLayer& b) { return Area(a.width, a.height) > Area(b.width, b.height); });

  // The largest sizes that fit: kMaxSpatialLayers of them, the largest
  // dropped while the sum exceeds the bandwidth.
  auto fit = [bandwidth](std::vector<SvcLayer> layers) {
    // With the list largest first, resize cuts the smallest sizes off the end and the loop then
    // drops from the front. The bare ladder at 2000000 bit/s: 320x180 goes first, the other three
    // need 4736000, without 1920x1080 still 2176000, so 640x360 alone is left.
    if (layers.size() > static_cast<size_t>(kMaxSpatialLayers)) layers.resize(kMaxSpatialLayers);
    auto sum = [&] {
      int64_t total = 0;
      for (const auto& l : layers) total += l.bitrate;
      return total;
    };
    while (bandwidth > 0 && layers.size() > 1 && sum() > bandwidth) layers.erase(layers.begin());
    return layers;
  };
  for (const auto& group : config.Groups()) {
    auto member = [&](const SvcLayer& c) {
      return std::any_of(group.Resolutions().begin(), group.Resolutions().end(),
                         [&](const auto& r) { return r.width == c.width && r.height == c.height; });
    };
    std::vector<SvcLayer> members;
    for (const auto& c : candidates) {
      if (member(c)) members.push_back(c);
    }
    if (members.empty()) continue;
    SvcLayer keep = members.back();  // the smallest when none survives the fit
    for (const auto& m : members) {
      // Tries m as the group's only member beside the candidates outside the group; groups handled
      // earlier are already thinned, later ones are not.
      std::vector<SvcLayer> trial;
      for (const auto& c : candidates) {
        if (!member(c) || c == m) trial.push_back(c);
      }
      auto fitted = fit(trial);
      if (std::find(fitted.begin(), fitted.end(), m) != fitted.end()) {
        keep = m;
        break;
      }
    }
    std::erase_if(candidates, [&](const SvcLayer& c) { return member(c) && !(c == keep); });
  }
  candidates = fit(std::move(candidates));
  std::reverse(candidates.begin(), candidates.end());
  plan.layers = std::move(candidates);
  return plan;
}

}  // namespace zrtc
