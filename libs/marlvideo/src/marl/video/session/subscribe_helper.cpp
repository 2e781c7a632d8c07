/*
 * Keeps what one talk and video type is subscribed to, and turns the subscription manager's
 * decisions into requests. Subscribe fills in frame rates and passes the wishes to the manager;
 * its result signal comes back through OnSubscribeResult, which swaps user ids for source ids
 * where needed, updates the table, adjusts small hardware sizes and emits onSubscribeRequest. A
 * user directory and a source-to-user map feed those choices, and a replace map remembers which id
 * stands in for the one asked for. Each table has its own mutex, so work is done on copies and the
 * order of nested locks matters.
 */
#include "marl/video/session/subscribe_helper.h"

#include <algorithm>
#include <optional>
#include <string>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/video_profile/video_profile.h"

namespace marl::business::talk::media::video {

using marl::base::exception::MarlException;
using marl::video::SubscribeItem;
using marl::video::UserInfo;
using marl::video::VideoType;

namespace {

constexpr int k4KPixels = 3840 * 2160;

// Takes the size apart from `info`, because the size sent can differ from the one recorded as
// asked for; see ShiftHardwareSizes.
SubscribeItem ItemOf(const SubscribeHelper::SubscribeInfo& info, int width, int height) {
  SubscribeItem item;
  item.videoId = info.videoId;
  item.width = width;
  item.height = height;
  item.fps = info.fps;
  item.displayWidth = info.displayWidth;
  item.displayHeight = info.displayHeight;
  item.subjectId = info.subjectId;
  item.isTelepresence = info.isTelepresence;
  item.shareMode = marl::video::ShareMode::Unknown;
  return item;
}

std::string Join(const std::vector<int>& ids) {
  std::string text;
  for (size_t i = 0; i < ids.size(); ++i) text += (i ? "," : "") + std::to_string(ids[i]);
  return text;
}

// Log text only: video 7 at 1280x720 and 30 fps becomes "7-1280x720@30fps,".
std::string Items(const std::vector<SubscribeItem>& items) {
  std::string text;
  for (const auto& i : items) {
    text += std::to_string(i.videoId) + "-" + std::to_string(i.width) + "x" + std::to_string(i.height) + "@" +
            std::to_string(i.fps) + "fps,";
  }
  return text;
}

}  // namespace

SubscribeHelper::SubscribeHelper(int talkId, VideoType type)
    : m_talkId(talkId), m_type(type), m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video.subscribe")) {
  // The profile module is optional and held weakly. Without it Subscribe applies no frame rate
  // cap.
  m_videoProfile = marl::base::module::ModuleManager::GetInstance()->TryGet<marl::video_profile::VideoProfile>();
}

SubscribeHelper::~SubscribeHelper() = default;

// The one access point to the manager. Everything that needs it throws MarlException 902001 until
// it has been set, so callers never see a null pointer.
std::shared_ptr<SubscribeMgr> SubscribeHelper::subscribeMgr() const {
  if (!m_mgr) {
    m_logger->Warn("SubscribeHelper::subscribeMgr is null.");
    throw MarlException("moduleNotInit", 902001);
  }
  return m_mgr;
}

void SubscribeHelper::Init() {
  std::weak_ptr<SubscribeHelper> weak = weak_from_this();
  m_connections.push_back(subscribeMgr()->onSubscribeResult.Connect(
      [weak](VideoType type, const std::vector<SubscribeItem>& adds, const std::vector<int>& removes) {
        auto self = weak.lock();
        // The talk's manager is shared by sessions of different types, so results for other types
        // are filtered out. The weak pointer keeps the connection from prolonging this object's
        // life.
        if (self && type == self->m_type) self->OnSubscribeResult(adds, removes);
      }));
}

int SubscribeHelper::SourceOf(const UserInfo& user) const {
  return m_type == VideoType::Share ? user.share.sourceId : user.video.sourceId;
}

// Returns a copy, so callers can walk the directory without holding the lock; it may be out of
// date by the time it is used.
std::unordered_map<int, UserInfo> SubscribeHelper::Users() const {
  std::lock_guard lock(m_userMutex);
  return m_users;
}

std::unordered_map<int, SubscribeHelper::SubscribeInfo> SubscribeHelper::Subscriptions() const {
  std::lock_guard lock(m_subscribeMutex);
  return m_subscriptions;
}

// Only forwards the wish: the subscription table changes later, when the manager's result arrives.
// Ids missing from the directory keep the frame rate they came with.
void SubscribeHelper::Subscribe(const std::vector<SubscribeItem>& adds, const std::vector<int>& removes) {
  auto copy = adds;
  const auto users = Users();
  int maxFps = 0;
  if (auto profile = m_videoProfile.lock()) maxFps = profile->GetMaxFps();
  for (auto& add : copy) {
    auto it = users.find(add.videoId);
    if (it == users.end()) continue;
    if (m_type == VideoType::Video) {
      add.fps = it->second.video.is60Fps ? 60 : it->second.video.fps;
    } else {
      add.fps = it->second.share.fps;
    }
    // A cap of 0 or less means no cap. For example, a 60 fps user with a maximum of 30 is
    // requested at 30, while a 15 fps one stays at 15.
    if (maxFps > 0 && maxFps < add.fps) add.fps = maxFps;
  }
  subscribeMgr()->UpdateMaxScore(m_type, copy, removes);
}

void SubscribeHelper::EraseReplace(int subscribed) {
  std::lock_guard lock(m_replaceMutex);
  if (auto it = m_replace.find(subscribed); it != m_replace.end()) {
    m_logger->Info("SubscribeHelper::erase replace map [{}, {}]", it->first, it->second);
    m_replace.erase(it);
  }
}

// Rewrites both lists in place from the ids asked for to the ids to be subscribed. A user can be
// reached by user id or by a separate source id; this picks one, unsubscribes the other if active
// and records the swap in m_replace. For example, when user 5 has video source 900 and is asked
// for at 1920x1080, the add becomes 900, a current subscription to 5 is added to the removes, and
// m_replace gets 900 -> 5.
void SubscribeHelper::Process4KShare(std::vector<SubscribeItem>& adds, std::vector<int>& removes) {
  std::unordered_map<int, int> replace;
  {
    std::lock_guard lock(m_replaceMutex);
    replace = m_replace;
  }
  std::vector<int> collected;
  for (int& r : removes) {
    const int requested = r;
    for (const auto& [subscribed, req] : replace) {
      if (req != requested) continue;
      m_logger->Info("SubscribeHelper::replace unsubscribe {} to {}", requested, subscribed);
      // Callers name the id they asked for, but the subscription may run under another. With 900
      // -> 5 in the map, removing 5 becomes removing 900, and the entry is dropped below.
      r = subscribed;
      collected.push_back(subscribed);
    }
  }
  for (int id : collected) EraseReplace(id);

  for (auto& add : adds) {
    const int req = add.videoId;
    UserInfo user;
    bool found = false;
    {
      // The source lock is taken before the user lock, which Users() takes inside. GetUserInfo
      // uses the same order, and reversing it in one place could deadlock.
      std::lock_guard sourceLock(m_sourceMutex);
      const auto users = Users();
      if (auto it = users.find(req); it != users.end()) {
        user = it->second;
        // The id may itself be a source id, in which case the source map leads back to its user.
        found = true;
      } else if (auto s = m_sources.find(req); s != m_sources.end()) {
        if (auto u = users.find(s->second); u != users.end()) {
          user = u->second;
          found = true;
        }
      }
    }
    // With no known user, or no share under way, there is nothing to choose between, so the add
    // goes through with the id it came with.
    if (!found || user.userId == 0 || (m_type == VideoType::Share && !user.share.hasShare)) continue;
    const int src = SourceOf(user);
    const int uid = user.userId;
    int other = 0;
    bool erase = false;
    // Without a separate source there is only the user id to subscribe to, and `other` stays 0, so
    // nothing is unsubscribed.
    if (src == 0 || src == uid) {
      add.videoId = uid;
    } else if (m_type == VideoType::Share) {
      // The source is chosen only when every condition holds, including a requested area strictly
      // below 3840x2160: 1920x1080 passes and 3840x2160 itself does not. The product is computed
      // in 64 bits so that large sizes cannot overflow.
      if (user.share.resolution >= 7 && m_cooperationMode == 2 &&
          static_cast<long long>(add.width) * add.height <= k4KPixels - 1 && user.userEndpointType != 1 &&
          user.userEndpointType != 2) {
        m_logger->Info("SubscribeHelper::Process4KShare subscribe intermediary");
        add.videoId = src;
        other = uid;
        erase = true;
      } else {
        m_logger->Info(
            "SubscribeHelper::Process4KShare subscribe source, userId={},sourceId={},resolution={}, mode={},sub[{}*{}],"
            "endPointType={}",
            uid, src, user.share.resolution, m_cooperationMode, add.width, add.height, user.userEndpointType);
        add.videoId = uid;
        other = src;
      }
    } else if (static_cast<long long>(add.width) * add.height == 1920 * 1080) {
      add.videoId = src;
      other = uid;
      erase = true;
    } else {
      add.videoId = uid;
      other = src;
    }
    if (other != 0) {
      const auto current = Subscriptions();
      // Prevents the same user from being subscribed under both ids at once; an id that is not
      // subscribed needs no removal.
      if (current.count(other)) {
        removes.push_back(other);
        if (erase) EraseReplace(other);
      }
    }
    if (add.videoId != req) {
      m_logger->Info("SubscribeHelper::add replace map [{}, {}]", add.videoId, req);
      std::lock_guard lock(m_replaceMutex);
      // Keyed by the subscribed id. Later removals and GetRequestedId use it to get back to the id
      // that was asked for.
      m_replace[add.videoId] = req;
    }
  }
}

// Runs for each manager result of this type. The table is updated under its lock, but the request
// is emitted after the locks are released, so a handler may call back into this object.
void SubscribeHelper::OnSubscribeResult(const std::vector<SubscribeItem>& managerAdds,
                                        const std::vector<int>& managerRemoves) {
  auto adds = managerAdds;
  auto removes = managerRemoves;
  Process4KShare(adds, removes);
  // Must be taken before the table changes, since ShiftHardwareSizes compares against it to find
  // what is new or resized.
  const auto old = Subscriptions();
  {
    std::lock_guard lock(m_subscribeMutex);
    // Removals come before additions, so an id in both lists ends up subscribed, with a fresh
    // entry.
    for (int id : removes) m_subscriptions.erase(id);
    for (const auto& add : adds) {
      auto it = m_subscriptions.find(add.videoId);
      if (it != m_subscriptions.end()) {
        auto& s = it->second;
        s.width = add.width;
        s.height = add.height;
        s.fps = add.fps;
        s.displayWidth = add.displayWidth;
        s.displayHeight = add.displayHeight;
        // Clearing the actual size makes ShiftHardwareSizes decide again and send this
        // subscription, even if it picks the same size as before.
        s.actualWidth = s.actualHeight = 0;
        m_logger->Info(
            "SubscribeHelper::subscribe, talkId={} width {} height {} actualWidth {} actualHeight {} displayHeight {} "
            "displayWidth {} fps {}",
            m_talkId, s.width, s.height, s.actualWidth, s.actualHeight, s.displayHeight, s.displayWidth, s.fps);
        continue;
      }
      bool hardware = false;
      {
        // The user lock is nested inside the subscription lock here, so code holding the user lock
        // must not go on to take the subscription lock. The hardware flag is copied now; later
        // directory updates do not change it for this subscription.
        std::lock_guard userLock(m_userMutex);
        if (auto u = m_users.find(add.videoId); u != m_users.end()) hardware = u->second.isHardware;
      }
      // Filled by position: the two zeros are the actual width and height, and display height
      // comes before display width.
      m_subscriptions[add.videoId] = {add.videoId,       add.fps,          add.width,     add.height,
                                      0,                 0,                hardware,      add.displayHeight,
                                      add.displayWidth,  add.subjectId,    add.isTelepresence};
      m_logger->Info(
          "SubscribeHelper::subscribe, talkId={} width {} height {} actualWidth {} actualHeight {} displayHeight {} "
          "displayWidth {} fps {} subjectId {}, isTelepresence {}",
          m_talkId, add.width, add.height, 0, 0, add.displayHeight, add.displayWidth, add.fps, add.subjectId,
          add.isTelepresence);
    }
  }
  // Share requests go out as decided. For video the whole table is looked at again, because one
  // added or removed hardware user can change the size sent for the others.
  const auto send = m_type == VideoType::Share ? adds : ShiftHardwareSizes(old);
  std::string list;
  for (const auto& [id, s] : Subscriptions()) {
    list += std::to_string(id) + "-" + std::to_string(s.width) + "x" + std::to_string(s.height);
    if (s.isHardware) list += "-" + std::to_string(s.actualWidth) + "x" + std::to_string(s.actualHeight);
    list += ",";
  }
  const int type = static_cast<int>(m_type);
  m_logger->Info("SubscribeHelper::subscribe, talkId={} type={} sub=[{}] unsub=[{}]", m_talkId, type,
                 Items(managerAdds), Join(managerRemoves));
  m_logger->Info("SubscribeHelper::subscribe, talkId={} type={} add=[{}] remove=[{}]", m_talkId, type, Items(send),
                 Join(removes));
  m_logger->Info("SubscribeHelper::subscribe, talkId={} type={} list=[{}]", m_talkId, type, list);
  onSubscribeRequest(m_type, send, removes);
}

// Chooses the size really requested for small hardware subscriptions by how many there are, and
// returns just the items that must be sent. Few small ones are requested larger than asked, and
// many are held at the asked size. The asked size stays in width and height, and the choice goes
// to actualWidth and actualHeight.
std::vector<SubscribeItem> SubscribeHelper::ShiftHardwareSizes(const std::unordered_map<int, SubscribeInfo>& old) {
  auto current = Subscriptions();
  int c1 = 0, c2 = 0;
  for (const auto& [id, s] : current) {
    if (!s.isHardware) continue;
    c1 += s.height >= 180 && s.height <= 240;
    c2 += s.height == 144;
  }
  std::vector<SubscribeItem> send;
  for (const auto& [id, s] : current) {
    auto it = old.find(id);
    const bool changed = it == old.end() || it->second.width != s.width || it->second.height != s.height;
    // Hardware entries at these heights are left to the second pass, which sends them at the
    // chosen size; sending them here as well would request them twice.
    const bool shifted = s.isHardware && (s.height == 144 || s.height == 180 || s.height == 240);
    if (changed && !shifted) send.push_back(ItemOf(s, s.width, s.height));
  }
  std::vector<int> up, down;
  for (auto& [id, s] : current) {
    if (!s.isHardware) continue;
    if (s.height >= 180 && s.height <= 240) {
      // With five hardware users at 320x180, each is requested at 640x360. When a sixth joins, c1
      // becomes 6 and all six are sent at 320x180. An entry already at its target height is not
      // sent again.
      if (c1 > 5 && s.actualHeight != s.height) {
        s.actualWidth = s.width;
        s.actualHeight = s.height;
        send.push_back(ItemOf(s, s.actualWidth, s.actualHeight));
        down.push_back(id);
      } else if (c1 <= 5 && s.actualHeight != 360) {
        s.actualWidth = s.width * 2;
        s.actualHeight = s.height * 2;
        send.push_back(ItemOf(s, s.actualWidth, s.actualHeight));
        up.push_back(id);
      }
    } else if (s.height == 144) {
      // Up to 24 subscriptions of height 144 are raised to a fixed 320x180; from the 25th on, all
      // of them go back to the size asked for.
      if (c2 <= 24 && s.actualHeight != 180) {
        s.actualWidth = 320;
        s.actualHeight = 180;
        send.push_back(ItemOf(s, 320, 180));
        up.push_back(id);
      } else if (c2 > 24 && s.actualHeight != 144) {
        s.actualWidth = s.width;
        s.actualHeight = s.height;
        send.push_back(ItemOf(s, s.width, s.height));
        down.push_back(id);
      }
    }
  }
  {
    std::lock_guard lock(m_subscribeMutex);
    for (const auto& [id, s] : current) {
      // The work was done on a copy, so only the two actual fields are written back, and only to
      // entries that still exist. Storing the whole copy could bring back a subscription removed
      // meanwhile.
      if (auto it = m_subscriptions.find(id); it != m_subscriptions.end()) {
        it->second.actualWidth = s.actualWidth;
        it->second.actualHeight = s.actualHeight;
      }
    }
  }
  m_logger->Info("SubscribeHelper::subscribe, talkId={} upshift=[{}] downshift=[{}]", m_talkId, Join(up), Join(down));
  return send;
}

// Ends all subscriptions of this type. The tables are emptied under their locks first and the
// handlers told afterwards from the collected ids, so a handler that queries this object already
// sees it empty.
void SubscribeHelper::ClearSubscribeInfos() {
  m_logger->Info("SubscribeHelper::subscribe, clear subscribe infos, talkId={} type={}", m_talkId,
                 static_cast<int>(m_type));
  std::vector<int> ids, switchIds;
  {
    std::lock_guard lock(m_subscribeMutex);
    for (const auto& [id, s] : m_subscriptions) ids.push_back(id);
    for (const auto& [id, s] : m_switchSubscriptions) switchIds.push_back(id);
    m_subscriptions.clear();
    m_switchSubscriptions.clear();
  }
  {
    std::lock_guard lock(m_replaceMutex);
    m_replace.clear();
  }
  if (!ids.empty()) {
    // Each signal has its own try block, so a handler that throws a standard exception stops
    // neither the second signal nor the manager's cleanup at the end.
    try {
      onSubscribeRequest(m_type, std::vector<SubscribeItem>{}, ids);
    } catch (const std::exception&) {
      m_logger->Info("onSubscribeRequest raise exception");
    }
  }
  if (!switchIds.empty()) {
    try {
      onSwitchSubscribeClear(m_type, switchIds);
    } catch (const std::exception&) {
      m_logger->Info("onSwitchSubscribeClear raise exception");
    }
  }
  subscribeMgr()->Clean(m_type);
}

// Records subscriptions made by a switch without emitting a request. Both lists are rewritten in
// place, so the caller gets back the ids that apply. Entries go into the normal table and a second
// one, which lets ClearSubscribeInfos report them separately.
void SubscribeHelper::UpdateSwitchSubInfos(std::vector<SubscribeItem>& adds, std::vector<int>& removes) {
  Process4KShare(adds, removes);
  // Copied before the subscription lock is taken, so the two locks are not nested here.
  const auto users = Users();
  std::lock_guard lock(m_subscribeMutex);
  for (const auto& add : adds) {
    auto u = users.find(add.videoId);
    const SubscribeInfo info{add.videoId, add.fps, add.width, add.height, 0, 0,
                             u != users.end() && u->second.isHardware, add.displayHeight, add.displayWidth, {}, false};
    m_subscriptions[add.videoId] = info;
    m_switchSubscriptions[add.videoId] = info;
    m_logger->Info("add switch sub info, id:{}", add.videoId);
  }
  // Removals come last here, unlike in OnSubscribeResult, so an id in both lists ends up removed.
  for (int id : removes) {
    m_subscriptions.erase(id);
    m_switchSubscriptions.erase(id);
    m_logger->Info("remove switch sub info, id:{}", id);
  }
}

// Replaces the whole directory and source map; users not in the list are forgotten, while existing
// subscriptions stay as they are.
void SubscribeHelper::SetUserInfos(const std::vector<UserInfo>& users) {
  // Built apart and put in place one lock at a time: the source-map lock is
  // taken before the directory's elsewhere.
  std::unordered_map<int, UserInfo> directory;
  std::unordered_map<int, int> sources;
  for (const auto& u : users) {
    m_logger->Info(
        "SubscribeHelper::SetUserInfos, talkId={} userId={} displayName={} isHardware={} videoSourceId={} "
        "shareSourceId={} videoFps={} shareFps={}",
        m_talkId, u.userId, u.displayName, u.isHardware, u.video.sourceId, u.share.sourceId, u.video.fps, u.share.fps);
    // emplace keeps the first entry when a user id occurs twice.
    directory.emplace(u.userId, u);
    const int sid = SourceOf(u);
    // Only sources that differ from the user's own id are mapped; 0 means the user has none.
    if (sid != 0 && sid != u.userId) sources[sid] = u.userId;
  }
  {
    std::lock_guard lock(m_userMutex);
    m_users = std::move(directory);
  }
  std::lock_guard lock(m_sourceMutex);
  m_sources = std::move(sources);
}

void SubscribeHelper::UpdateUserInfos(const std::vector<UserInfo>& adds, const std::vector<int>& removes) {
  for (const auto& u : adds) {
    const int sid = SourceOf(u);
    std::optional<UserInfo> before;
    {
      std::lock_guard lock(m_userMutex);
      // The previous entry is kept to find its old source id below. The user lock is released
      // before the source lock is taken, because holding both in this order would go against
      // Process4KShare.
      if (auto it = m_users.find(u.userId); it != m_users.end()) before = it->second;
      m_users[u.userId] = u;
    }
    {
      std::lock_guard lock(m_sourceMutex);
      if (before) {
        const int previous = SourceOf(*before);
        if (previous != sid) {
          // If user 5 moves from source 900 to 901, the entry for 900 goes and 901 -> 5 is added.
          // Left in place, 900 would still lead to user 5.
          m_sources.erase(previous);
          if (sid != 0 && sid != u.userId) m_sources[sid] = u.userId;
        }
      } else if (sid != 0 && sid != u.userId) {
        m_sources[sid] = u.userId;
      }
    }
    m_logger->Info(
        "SubscribeHelper::UpdateUserInfos, talkId={} add userId={} displayName={} isHardware={} video.sourceId={} "
        "share.sourceId={} userEndpointType={}",
        m_talkId, u.userId, u.displayName, u.isHardware, u.video.sourceId, u.share.sourceId, u.userEndpointType);
  }
  for (int id : removes) {
    std::optional<UserInfo> before;
    {
      std::lock_guard lock(m_userMutex);
      if (auto it = m_users.find(id); it != m_users.end()) {
        before = it->second;
        m_users.erase(it);
      }
    }
    if (before) {
      const int sid = SourceOf(*before);
      std::lock_guard lock(m_sourceMutex);
      // Drops the source mapping with its user, so that the source id no longer leads to someone
      // who has left the directory.
      if (sid != 0 && sid != id) m_sources.erase(sid);
    }
    m_logger->Info("SubscribeHelper::UpdateUserInfos, remove userId={}", id);
  }
}

void SubscribeHelper::SetCurrentUserInfo(const UserInfo& user) {
  std::lock_guard lock(m_userMutex);
  // Kept apart from the directory, so GetUserInfo and the id choice do not find the current user
  // through it.
  m_currentUser = user;
}

UserInfo SubscribeHelper::CurrentUserInfo() const {
  std::lock_guard lock(m_userMutex);
  return m_currentUser;
}

void SubscribeHelper::SetInteractCooperationMode(marl::video::InteractCooperationMode mode) {
  m_logger->Info("SubscribeHelper::SetInteractCooperationMode, talkId={} mode={} old={}", m_talkId,
                 static_cast<int>(mode), m_cooperationMode);
  // Read by Process4KShare on the next share subscription; subscriptions already made are not
  // revisited.
  m_cooperationMode = static_cast<int>(mode);
}

// Accepts a user id or a source id. An unknown id gives a made-up user whose user and source ids
// are all that id, so the result reads as a user without a separate source.
UserInfo SubscribeHelper::GetUserInfo(int id) const {
  std::lock_guard sourceLock(m_sourceMutex);
  auto s = m_sources.find(id);
  const int user = s != m_sources.end() ? s->second : id;
  const auto users = Users();
  if (auto it = users.find(user); it != users.end()) return it->second;
  UserInfo none;
  none.userId = id;
  none.video.sourceId = id;
  none.share.sourceId = id;
  return none;
}

std::vector<SubscribeItem> SubscribeHelper::GetSubscribeList() const {
  std::vector<SubscribeItem> out;
  for (const auto& [id, s] : Subscriptions()) {
    SubscribeItem item;
    item.videoId = s.videoId;
    item.fps = s.fps;
    // The actual size is 0 until ShiftHardwareSizes sets it, and both sides follow the width test
    // so they never mix. An entry asked for at 320x180 but raised is listed as 640x360.
    item.width = s.actualWidth != 0 ? s.actualWidth : s.width;
    item.height = s.actualWidth != 0 ? s.actualHeight : s.height;
    item.shareMode = marl::video::ShareMode::Unknown;
    out.push_back(item);
  }
  return out;
}

// These are the ids really subscribed, which may be source ids; GetRequestedId maps them back.
std::vector<int> SubscribeHelper::GetSubscribeIds() const {
  std::vector<int> ids;
  for (const auto& [id, s] : Subscriptions()) ids.push_back(id);
  return ids;
}

size_t SubscribeHelper::GetSubscribeCount() const {
  std::lock_guard lock(m_subscribeMutex);
  return m_subscriptions.size();
}

// An id without an entry was subscribed as asked and is returned unchanged. With 900 -> 5 in the
// map, 900 gives 5 and 7 gives 7.
int SubscribeHelper::GetRequestedId(int subscribed) const {
  std::lock_guard lock(m_replaceMutex);
  auto it = m_replace.find(subscribed);
  return it != m_replace.end() ? it->second : subscribed;
}

// The opposite of GetRequestedId, found by scanning because the map is keyed by subscribed id: 5
// gives 900 in the same example.
int SubscribeHelper::GetReplaceId(int requested) const {
  std::lock_guard lock(m_replaceMutex);
  for (const auto& [subscribed, req] : m_replace) {
    if (req == requested) return subscribed;
  }
  return requested;
}

// This and the two getters below ask the talk's shared manager, so they throw when none has been
// set.
int SubscribeHelper::GetResolutionLevelScore(marl::video::ResolutionLevel level) const {
  return subscribeMgr()->GetResolutionLevelScore(level);
}

int SubscribeHelper::GetRealSubscribeScore() const { return subscribeMgr()->GetRealSubscribeScore(); }

std::pair<int, int> SubscribeHelper::GetDownBandwidthInfo() const { return subscribeMgr()->GetDownBandwidthInfo(); }

}  // namespace marl::business::talk::media::video
