/*
 * Fits one talk's video subscriptions into a score budget and, when configured, a downlink
 * bandwidth cap, then emits the granted sizes through onSubscribeResult. Requests enter at
 * UpdateMaxScore. Main stream requests are queued, merged after 5 ms and fitted by
 * UpdateSubscribe; share requests are applied at once and may trigger a refit of the main streams,
 * because shares take part of both budgets. m_mutex guards the stream maps, the queue and the
 * totals; it is held during a fit and released before the signal is emitted.
 */
#include "marl/video/session/subscribe_mgr.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"

namespace marl::business::talk::media::video {

using marl::video::SubscribeItem;
using marl::video::VideoType;

namespace {

// Rows must stay in ascending order, because LevelOf scans its copy of them from the back. The
// step-down figures are differences to the row below and must change along with it: 1080P to 360P
// frees 30 - 8 = 22 score and 1500 - 768 = 732 bandwidth. Level 3 has no row.
const std::vector<ResolutionLevelInfo>& Table() {
  static const std::vector<ResolutionLevelInfo> table = {
      {0, 256, 144, 0, 0, 1, 0, "144P", 192, 0},
      {1, 320, 180, 240, 135, 2, 1, "180P", 192, 0},
      {2, 640, 360, 480, 270, 8, 6, "360P", 768, 576},
      {4, 1920, 1080, 800, 450, 30, 22, "1080P", 1500, 732},
      {5, 3840, 2160, 2080, 1170, 50, 20, "4K", 2500, 1000},
  };
  return table;
}

int ProfileInt(const char* key, int fallback) {
  // The fallback stands unless ProfileGet writes over it.
  int value = fallback;
  marl::base::profile::ProfileGet(key, value);
  return value;
}

const char* PerformanceKey(bool high) {
  return high ? "video.subscribe.max_score.high_performance" : "video.subscribe.max_score.low_performance";
}

}  // namespace

// A level without a row, such as 3, yields the default-constructed row instead of failing.
const ResolutionLevelInfo& ResolutionLevelRow(int level) {
  static const ResolutionLevelInfo none;
  for (const auto& row : Table()) {
    if (row.level == level) return row;
  }
  return none;
}

// Steps land on levels that have a row, so 4 goes to 2; this keeps them in line with the table's
// step-down figures. Level 0 is the floor.
int ResolutionLevelDown(int level) {
  switch (level) {
    case 5: return 4;
    case 4: return 2;
    case 3: return 2;
    case 2: return 1;
    default: return 0;
  }
}

// Reverses ResolutionLevelDown for the levels in the table, which lets UpdateSubscribe hand back a
// step it took.
int ResolutionLevelUp(int level) {
  switch (level) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    case 3: return 4;
    case 4: return 5;
    default: return level;
  }
}

SubscribeMgr::SubscribeMgr(int talkId, const marl::video::SubscribeConfig& config)
    : m_talkId(talkId), m_config(config), m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video.subscribe")) {
  m_maxScore = ProfileInt("video.subscribe.max_score", 0);
  // The general key wins when it gives at least 1; otherwise the key for the performance class
  // decides.
  if (m_maxScore < 1) m_maxScore = ProfileInt(PerformanceKey(config.isHighPerformance), m_maxScore);
  m_logger->Info(
      "SubscribeMgr::create, talkId={} maxScore={} isHighPerformance={} maxWidth={} maxHeight={}, downMaxBandwidth = {}",
      m_talkId, m_maxScore, config.isHighPerformance, config.maxMainStreamSize.width, config.maxMainStreamSize.height,
      config.downMaxBandwidth);
  for (const auto& row : Table()) {
    // A configured width of 0 means no size limit. With 1280x720 the 1080P and 4K rows are left
    // out, so LevelOf tops out at level 2.
    if (config.maxMainStreamSize.width == 0 ||
        (row.width <= config.maxMainStreamSize.width && row.height <= config.maxMainStreamSize.height)) {
      m_levels.push_back(row);
    }
  }
  marl::base::profile::ProfileGet("video.svc_visual_control_enable", m_visualControl);
  m_logger->Info("SubscribeMgr::SvcVisualControlEnable: [{}]", m_visualControl);
}

SubscribeMgr::~SubscribeMgr() { m_logger->Info("SubscribeMgr::destroy, talkId={}", m_talkId); }

// Picks the highest permitted level for which either side reaches its minimum. 640x360 misses
// 800x450 and gets level 2, while 800x400 gets level 4 on width alone.
int SubscribeMgr::LevelOf(int width, int height) const {
  for (auto it = m_levels.rbegin(); it != m_levels.rend(); ++it) {
    if (width >= it->minWidth || height >= it->minHeight) return it->level;
  }
  return 0;
}

// Estimates share traffic from display sizes with its own figures, not the table's bandwidth
// column. Reads m_shares, so the caller must hold m_mutex.
int SubscribeMgr::ShareBandwidth() const {
  int total = 0;
  for (const auto& [id, item] : m_shares) {
    switch (LevelOf(item.displayWidth, item.displayHeight)) {
      case 2: total += 768; break;
      case 3: total += 1536; break;
      case 4: total += 2048; break;
      case 5: total += 3072; break;
      default: total += 192; break;
    }
  }
  return total;
}

void SubscribeMgr::UpdateMaxScore(VideoType type, const std::vector<SubscribeItem>& adds,
                                  const std::vector<int>& removes) {
  const int score = ProfileInt(PerformanceKey(m_config.isHighPerformance), 0);
  {
    std::lock_guard lock(m_mutex);
    if (score != m_maxScore) {
      m_logger->Info("SubscribeMgr::UpdateMaxScore, isHighPerformance={}, new maxscore={}", m_config.isHighPerformance,
                     score);
      m_maxScore = score;
    }
  }
  if (type == VideoType::Video) {
    UpdateMainStreamSubscribeMerge(adds, removes);
    return;
  }
  UpdateShareStreamSubscribe(adds, removes);
  bool refit;
  {
    std::lock_guard lock(m_mutex);
    // m_realDownBandwidth covers main streams alone, so the share estimate is added before
    // comparing. A cap of 0 means no limit.
    const bool overBandwidth =
        m_config.downMaxBandwidth != 0 && m_visualControl &&
        ShareBandwidth() + m_realDownBandwidth > m_config.downMaxBandwidth;
    // With a share present, the question is whether the granted main streams leave room for it.
    // Once the last share has gone, the full request is tested instead, so streams lowered to make
    // room can rise again.
    const int score = m_shares.empty() ? m_requestedScore : m_fittedScore;
    refit = overBandwidth || m_maxScore < score + kShareScore;
  }
  // Empty lists change no subscription but rerun the fit against the new budgets. The call stays
  // outside the block above because it takes m_mutex itself.
  if (refit) UpdateMainStreamSubscribe({}, {});
}

void SubscribeMgr::UpdateMainStreamSubscribeMerge(const std::vector<SubscribeItem>& adds,
                                                  const std::vector<int>& removes) {
  SubscribeRequest request;
  for (const auto& add : adds) {
    auto [it, fresh] = request.adds.emplace(add.videoId, add);
    // When one request names an id twice, the larger display area wins and a tie keeps the first:
    // 640x360 replaces 320x180.
    if (!fresh && add.displayWidth * add.displayHeight > it->second.displayWidth * it->second.displayHeight) {
      it->second = add;
    }
  }
  request.removes = removes;
  {
    std::lock_guard lock(m_mutex);
    // A non-empty queue means a merge task is already under way and will pick this request up.
    // Testing and pushing under one lock keeps it to one task per batch.
    const bool waiting = !m_pending.empty();
    m_pending.push_back(std::move(request));
    if (waiting) {
      m_logger->Info("SubscribeMgr::UpdateSubscribe, merge subscribe");
      return;
    }
  }
  // A weak pointer lets the manager be destroyed while the task sleeps; the task then returns
  // without doing anything.
  std::weak_ptr<SubscribeMgr> weak = weak_from_this();
  marl::base::threading::Fiber::Await(
      [weak] {
        marl::base::threading::Fiber::SleepFor(std::chrono::milliseconds(5));
        auto self = weak.lock();
        if (!self) return;
        std::map<int, SubscribeItem> merged;
        std::set<int> removed;
        {
          std::lock_guard lock(self->m_mutex);
          for (const auto& r : self->m_pending) {
            for (const auto& [id, item] : r.adds) {
              // Requests are replayed in arrival order, so the latest size asked for an id
              // replaces earlier ones.
              merged[id] = item;
              // An add cancels an earlier queued removal: remove 5 followed by add 5 goes out as
              // an add alone.
              removed.erase(id);
            }
            for (int id : r.removes) {
              if (merged.erase(id) == 0) removed.insert(id);
            }
          }
          // Clearing under the same lock as the replay loses no request, and the next one to
          // arrive starts a new task.
          self->m_pending.clear();
        }
        std::vector<SubscribeItem> outAdds;
        for (const auto& [id, item] : merged) outAdds.push_back(item);
        self->UpdateMainStreamSubscribe(outAdds, std::vector<int>(removed.begin(), removed.end()));
      },
      marl::base::threading::Fiber::GetLogicExecutor(), "video.SubscribeMgr::UpdateSubscribe");
}

void SubscribeMgr::UpdateMainStreamSubscribe(const std::vector<SubscribeItem>& adds, const std::vector<int>& removes) {
  // UpdateSubscribe fills in missing display sizes, so it needs a list it may modify.
  auto copy = adds;
  std::vector<SubscribeItem> outAdds;
  std::vector<int> outRemoves;
  {
    std::lock_guard lock(m_mutex);
    UpdateSubscribe(copy, removes, outAdds, outRemoves);
  }
  // Emitted after the lock is released, so a handler can call back into methods that take m_mutex.
  if (!outAdds.empty() || !outRemoves.empty()) onSubscribeResult(VideoType::Video, outAdds, outRemoves);
}

// Applies the changes to a working copy, lowers levels until the score fits, then until the
// bandwidth fits, and reports entries that differ from the previous state. The caller must hold
// m_mutex.
void SubscribeMgr::UpdateSubscribe(std::vector<SubscribeItem>& adds, const std::vector<int>& removes,
                                   std::vector<SubscribeItem>& outAdds, std::vector<int>& outRemoves) {
  for (auto& add : adds) {
    bool replaced = false;
    // Levels are chosen from the display size, so a missing one falls back to the requested stream
    // size.
    if (add.displayWidth == 0 || add.displayHeight == 0) {
      add.displayWidth = add.width;
      add.displayHeight = add.height;
      replaced = true;
    }
    m_logger->Info(
        "SubscribeMgr::UpdateSubscribe, add id={} width={} height={} displayWidth={} displayHeight={} replaceWH={} "
        "isPreSubscribe={} subjectId {}, isTelepresence {}",
        add.videoId, add.width, add.height, add.displayWidth, add.displayHeight, replaced, add.isPreSubscribe,
        add.subjectId, add.isTelepresence);
  }
  const bool hasShare = !m_shares.empty();
  // Shares cost kShareScore once, however many there are.
  const int realMaxScore = hasShare ? m_maxScore - kShareScore : m_maxScore;
  const int shareBandwidth = ShareBandwidth();
  const int videoDownMax = m_config.downMaxBandwidth - shareBandwidth;
  m_logger->Info("SubscribeMgr::UpdateSubscribe, realMaxScore={}, hasShare={}, videoDownMaxBandwidth={}, shareBandwidth={}",
                 realMaxScore, hasShare, videoDownMax, shareBandwidth);

  // The untouched copy is what the result is compared with at the end.
  const auto old = m_mainStreams;
  auto work = m_mainStreams;
  for (const auto& add : adds) {
    if (add.videoId <= 0) continue;
    const int level = LevelOf(add.displayWidth, add.displayHeight);
    const auto& row = ResolutionLevelRow(level);
    // Pre-subscriptions go out at their level's nominal size but are not stored, so they use
    // neither score nor bandwidth.
    if (add.isPreSubscribe) {
      auto pre = add;
      pre.width = row.width;
      pre.height = row.height;
      outAdds.push_back(pre);
      m_logger->Info("SubscribeMgr::UpdateSubscribe, videoId={} is PreSubscribe, ingore", add.videoId);
      continue;
    }
    // sizeFit compares the short sides and tells how far the display falls below the stream's
    // nominal size. 800x450 gets level 4 and (450 - 1080) / 1080 = -0.58; 640x360 gets level 2 and
    // 0.
    const float nominal = static_cast<float>(std::min(row.width, row.height));
    const float shown = static_cast<float>(std::min(add.displayWidth, add.displayHeight));
    work[add.videoId] = {add, level, level, nominal > 0 ? (shown - nominal) / nominal : 0.0f};
  }
  // Removals run after the adds, so an id in both lists ends up unsubscribed.
  for (int id : removes) work.erase(id);
  outRemoves = removes;

  const int oldScore = m_requestedScore;
  m_requestedScore = 0;
  for (const auto& [id, s] : work) m_requestedScore += ResolutionLevelRow(s.baseLevel).score;
  m_logger->Info("SubscribeMgr::UpdateSubscribe, maxScore={} oldScore={} newScore={} newOverFit={} oldOverFit={}",
                 realMaxScore, oldScore, m_requestedScore, realMaxScore < m_requestedScore, realMaxScore < oldScore);

  std::vector<MainStreamSubscription*> sorted;
  for (auto& [id, s] : work) {
    // Every fit starts again from the level the display size calls for, so earlier reductions do
    // not pile up and freed budget raises streams again.
    s.level = s.baseLevel;
    // These pointers into work stay valid because no entry is added or erased after this point.
    sorted.push_back(&s);
  }
  // Lowest sizeFit first: streams shown well below their nominal size lose the least when lowered.
  // At equal fit the lower level goes first.
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
    return a->sizeFit != b->sizeFit ? a->sizeFit < b->sizeFit : a->baseLevel < b->baseLevel;
  });

  struct Group {
    std::vector<MainStreamSubscription*> members;
    int total = 0;
  };
  // Steps the least needed entries down while `excess` is positive; entries
  // of one display size that follow each other step together.
  auto downPasses = [&](int& excess, auto stepOf, std::vector<Group>* groups) {
    while (excess > 0) {
      const int before = excess;
      int prevKey = 0;
      bool ended = false;
      for (auto* e : sorted) {
        const int key = e->request.displayWidth * 16 + e->request.displayHeight;
        const int j = stepOf(e->level);
        // Once the excess is covered, only neighbours with the same key still step, so equal tiles
        // are not split between levels; this can push excess below zero. A step of 0 marks an
        // entry that cannot usefully go lower.
        if (j >= 1 && (excess >= 1 || key == prevKey)) {
          if (groups) {
            if (key == prevKey && !groups->empty()) {
              groups->back().members.push_back(e);
              groups->back().total += j;
            } else {
              // Groups record which entries stepped together and what that freed, so the caller
              // can undo a whole group.
              groups->push_back({{e}, j});
            }
          }
          excess -= j;
          m_logger->Info("SubscribeMgr::down level, userId={} level={}", e->request.videoId, e->level);
          e->level = ResolutionLevelDown(e->level);
          prevKey = key;
        } else if (excess >= 1) {
          prevKey = 0;
        } else if (key != 0) {
          ended = true;
          break;
        } else {
          prevKey = 0;
        }
      }
      // Another pass runs only if there is still excess and this one lowered something; without
      // the second test, entries all at the floor would loop forever.
      if (ended || excess == before || excess <= 0) break;
    }
  };

  // The third test catches a previous fit that had granted less than was requested.
  if (realMaxScore < oldScore || realMaxScore < m_requestedScore || oldScore != m_fittedScore) {
    int excess = m_requestedScore - realMaxScore;
    std::vector<Group> groups;
    downPasses(excess, [](int level) { return ResolutionLevelRow(level).scoreStepDown; }, &groups);
    if (excess < 0) {
      int surplus = -excess;
      // Gives back what was overshot, latest group first. With a budget of 60, one 480x270 and two
      // 1920x1080 tiles request 68. Lowering them frees 6 + 44 and leaves a surplus of 42; the
      // group of 44 does not fit, the group of 6 does and returns to 360P.
      for (auto it = groups.rbegin(); it != groups.rend() && surplus > 0; ++it) {
        if (it->total > surplus) continue;
        for (auto* e : it->members) {
          m_logger->Info("SubscribeMgr::up level, userId={} level={}", e->request.videoId, e->level);
          e->level = ResolutionLevelUp(e->level);
        }
        surplus -= it->total;
      }
      excess = -surplus;
    }
    // excess is now what remains over budget, or the negated surplus. In the example above, 60 -
    // 36 = 24, which is three streams at 360P.
    m_fittedScore = realMaxScore + excess;
  } else {
    m_fittedScore = m_requestedScore;
  }

  if (m_config.downMaxBandwidth != 0 && m_visualControl) {
    int total = 0;
    for (const auto& [id, s] : work) {
      // 1080P at 60 fps is charged at the 4K row's bandwidth, 2500 instead of 1500.
      if (s.request.fps == 60 && s.level == 4) {
        total += ResolutionLevelRow(5).bandwidth;
        m_logger->Info("SubscribeMgr::UpdateSubscribe, current userId = {}", id);
      } else {
        total += ResolutionLevelRow(s.level).bandwidth;
      }
    }
    m_logger->Info("SubscribeMgr::UpdateSubscribe, newTotalBandwidth={} downMaxBandwidth={}", total, videoDownMax);
    if (total > videoDownMax) {
      int excess = total - videoDownMax;
      // Continues from the levels left by the score fit, in the same order. No groups are kept, so
      // overshoot is not given back. 180P is the floor here, since 144P has the same bandwidth.
      downPasses(excess, [](int level) { return ResolutionLevelRow(level).bandwidthStepDown; }, nullptr);
      // Two 30 fps 1080P streams of different display sizes need 3000. With 2500 available,
      // lowering one frees 732, and the total becomes -232 + 2500 = 2268.
      m_realDownBandwidth = excess + videoDownMax;
    } else {
      m_realDownBandwidth = total;
    }
  }

  for (const auto& [id, s] : work) {
    auto it = old.find(id);
    // Comparing the granted level as well means a stream nobody asked to change is still sent out
    // when the fit moved it.
    const bool same = it != old.end() && it->second.request.videoId == s.request.videoId &&
                      it->second.request.displayWidth == s.request.displayWidth &&
                      it->second.request.displayHeight == s.request.displayHeight &&
                      it->second.baseLevel == s.baseLevel && it->second.level == s.level &&
                      it->second.sizeFit == s.sizeFit;
    if (same) continue;
    auto out = s.request;
    // The receiver gets the size of the granted level, not the one requested.
    out.width = ResolutionLevelRow(s.level).width;
    out.height = ResolutionLevelRow(s.level).height;
    outAdds.push_back(out);
  }
  std::string addsText, removesText, list;
  for (const auto& a : outAdds) {
    addsText += std::to_string(a.videoId) + "-" + std::to_string(a.width) + "*" + std::to_string(a.height) + "," +
                a.subjectId + "-" + (a.isTelepresence ? "true" : "false");
  }
  for (size_t i = 0; i < outRemoves.size(); ++i) removesText += (i ? "," : "") + std::to_string(outRemoves[i]);
  m_logger->Info("SubscribeMgr::UpdateSubscribe, adds=[{}] removes=[{}]", addsText, removesText);
  m_mainStreams = std::move(work);
  for (const auto& [id, s] : m_mainStreams) {
    list += std::to_string(id) + "-" + ResolutionLevelRow(s.level).name + "-" + std::to_string(s.request.displayWidth) +
            "*" + std::to_string(s.request.displayHeight) + ",";
  }
  m_logger->Info("SubscribeMgr::UpdateSubscribe, talkId={} type=0 list=[{}]", m_talkId, list);
}

// Shares are never lowered to fit a budget; their size follows from the profile switch, the
// display size and the share mode.
void SubscribeMgr::UpdateShareStreamSubscribe(const std::vector<SubscribeItem>& adds, const std::vector<int>& removes) {
  std::vector<SubscribeItem> outAdds = adds;
  const std::vector<int> outRemoves = removes;
  const int share4k = ProfileInt("video.share_max_subscribe_resolution.enable", 0);
  {
    std::lock_guard lock(m_mutex);
    // Removals run first here, unlike for main streams, so an id in both lists ends up subscribed.
    for (int id : removes) m_shares.erase(id);
    m_logger->Info("SubscribeMgr::UpdateShareSubscribe share_4k_subscribe.enable= [{}]", share4k);
    for (auto& add : outAdds) {
      if (add.displayWidth == 0 || add.displayHeight == 0) {
        add.displayWidth = add.width;
        add.displayHeight = add.height;
      }
      const int level = LevelOf(add.displayWidth, add.displayHeight);
      if (share4k != 0) {
        // With the switch on, display size decides: 2560x1440 reaches level 5 if the configured
        // maximum permits it and gets 3840x2160, while 1920x1080 gets 2880x1800.
        add.width = level == 5 ? 3840 : 2880;
        add.height = level == 5 ? 2160 : 1800;
      } else {
        // With the switch off, display size plays no part and only the share mode counts.
        const bool smooth = add.shareMode == marl::video::ShareMode::Smooth;
        add.width = smooth ? 1920 : 2880;
        add.height = smooth ? 1080 : 1800;
      }
      m_shares.emplace(add.videoId, add);
    }
    std::string list;
    for (const auto& [id, s] : m_shares) {
      list += std::to_string(id) + "-" + std::to_string(s.width) + "*" + std::to_string(s.height) + "*" +
              std::to_string(static_cast<int>(s.shareMode)) + ",";
    }
    m_logger->Info("SubscribeMgr::UpdateSubscribe, talkId={} type=1 list=[{}]", m_talkId, list);
  }
  if (!outAdds.empty() || !outRemoves.empty()) onSubscribeResult(VideoType::Share, outAdds, outRemoves);
}

// Forgets the stored streams of one type without emitting onSubscribeResult, so listeners are not
// told of any removal.
void SubscribeMgr::Clean(VideoType type) {
  std::lock_guard lock(m_mutex);
  m_logger->Info("SubscribeMgr::Clean, talkId={}", m_talkId);
  if (type != VideoType::Video) {
    m_shares.clear();
  } else {
    m_mainStreams.clear();
  }
}

int SubscribeMgr::GetResolutionLevelScore(marl::video::ResolutionLevel level) const {
  // The public enum numbers levels differently from the table: 5 becomes level 4 with score 30,
  // and 7 becomes level 5 with score 50. Unlisted values count as level 0.
  int internal = 0;
  switch (static_cast<int>(level)) {
    case 2: internal = 1; break;
    case 3: internal = 2; break;
    case 4: internal = 3; break;
    case 5: internal = 4; break;
    case 7: internal = 5; break;
    default: internal = 0; break;
  }
  return ResolutionLevelRow(internal).score;
}

int SubscribeMgr::GetRealSubscribeScore() const {
  std::lock_guard lock(m_mutex);
  return m_fittedScore + (m_shares.empty() ? 0 : kShareScore);
}

// Returns the configured cap, where 0 means none, and the main stream estimate from the last
// bandwidth fit, without shares.
std::pair<int, int> SubscribeMgr::GetDownBandwidthInfo() const {
  std::lock_guard lock(m_mutex);
  return {m_config.downMaxBandwidth, m_realDownBandwidth};
}

// Counts requests waiting for the merge task, which empties the queue in one go.
size_t SubscribeMgr::PendingRequests() const {
  std::lock_guard lock(m_mutex);
  return m_pending.size();
}

}  // namespace marl::business::talk::media::video
