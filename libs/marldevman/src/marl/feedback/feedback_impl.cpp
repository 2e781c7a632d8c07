/*
 * Takes reports from local callers, paired applications, other processes' records and files left
 * by an earlier run, and leads them all into CommitImpl. There a report gets its id, its session
 * and its tmp info file before a worker task runs the session. The session answers through
 * handlers that hold the module weakly, and the finish handler emits the result signal and then
 * drops both map entries. Local commits pass the gate in Commit first; union and recovered ones go
 * straight to CommitImpl, which checks the session limit again under the lock.
 */
#include "feedback_impl.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unordered_set>

#include "feedback_cli.h"
#include "feedback_files.h"
#include "marl/upgrade/listed_app_mode.h"
#include "marl/base/algorithm/uuid.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/entry2/entry2.h"

namespace marl::common::feedback {

namespace {

namespace fs = std::filesystem;
using base::exception::MarlException;
using base::threading::Fiber;
using marl::feedback::CommitInfo;
using marl::feedback::UnionInfo;

constexpr int kFailed = 900599;
constexpr int kInvalidFile = 900400;

bool ZrtcEnabled() {
  bool enabled = false;
  base::profile::ProfileGet("media.zrtc_enable", enabled);
  return enabled;
}

// Keeps only the files a report of another origin may ship.
template <typename Paths, typename PathOf>
void KeepFeedbackTempFiles(Paths& paths, PathOf pathOf, const std::shared_ptr<base::log::Logger>& logger) {
  // Advances only when the entry is kept, because erase already returns the one after; this works
  // for the picture list and for the attached files alike.
  for (auto it = paths.begin(); it != paths.end();) {
    if (IsFeedbackTempFile(pathOf(*it))) {
      ++it;
    } else {
      logger->Warn("drop recovered file outside the feedback folder: {}", pathOf(*it));
      it = paths.erase(it);
    }
  }
}

}  // namespace

FeedbackImpl::FeedbackImpl()
    : m_devman(base::module::ModuleManager::GetInstance()->Get<marl::devman::Devman>(true)),
      m_logger(base::log::LogManager::GetCommonLogger("marl.common.feedback")) {}

FeedbackImpl::~FeedbackImpl() = default;

std::string FeedbackImpl::CommitFolder() { return (fs::path(FeedbackTempFolder()) / "commit").string(); }

bool FeedbackImpl::IsListedAppMode() { return marl::compact::upgrade::IsListedAppMode(); }

// Needs the module to be owned by a shared_ptr already, since weak_from_this() would otherwise be
// empty and no slot would ever reach it. A switched-off module returns before it connects a slot,
// creates the union server or registers the console command.
void FeedbackImpl::OnStart() {
  bool setting = true;
  base::profile::ProfileGet("general.devman.feedback.enable", setting);
  enabled = setting;
  m_logger->Info("feedback enable:{}", setting);
  if (!setting) return;
  const std::weak_ptr<FeedbackImpl> weak = weak_from_this();
  const auto logic = Fiber::GetLogicExecutor();
  if (IsListedAppMode()) {
    m_unionServer = std::make_unique<marl::feedback::UnionFeedbackIpcServer>(
        weak, base::module::ModuleManager::GetInstance()->TryGet<marl::app_communication::AppHelper>(true).lock());
  }
  if (IsListedAppMode() && m_devman) {
    m_connections.emplace_back(m_devman->GetSignals().onFeedbackUpload.Connect(
        [weak](const marl::devman::Feedback& record) {
          if (auto self = weak.lock()) self->OnFeedbackUpload(record);
        },
        logic, "devman.onFeedbackUpload"));
  }
  // The finish handler in CommitImpl erases the session too; whichever comes second finds nothing,
  // which EraseSession takes quietly.
  m_connections.emplace_back(m_signals.onCommitFinish.Connect(
      [weak](int commitId, int, const std::string&) {
        if (auto self = weak.lock()) self->EraseSession(commitId);
      },
      logic, "Feedback.onACommitFinished"));
  if (m_devman) {
    m_connections.emplace_back(m_devman->GetSignals().onRegisterStateChanged.Connect(
        [weak](marl::devman::RegisterState state) {
          auto self = weak.lock();
          // CheckIfRemainFeedback sets remainChecked, so leftovers are looked for at the first
          // registration only and not at each reconnect.
          if (!self || state != 0 || self->remainChecked) return;
          if (!self->CheckIfRemainFeedback()) base::log::Log::RemoveFeedbackTempDir();
        },
        logic, "Feedback.onRegisterStateChanged"));
  }
  marl::feedback::RegisterFeedbackCli(weak);
}

void FeedbackImpl::OnStop() {}

void FeedbackImpl::OnFeedbackUpload(const marl::devman::Feedback& record) {
  // Another application names the archive; it is uploaded and then deleted,
  // so it must be one of the hand-over folder's own files.
  marl::feedback::CustomInfo custom;
  custom.title = record.feedbackTitle;
  custom.content = record.feedbackContent;
  custom.customFile = record.logPath;
  custom.pairId = record.pairId;
  custom.activeFeedback = record.activeFeedback;
  // Mode 2 makes the session upload the record as FeedbackTypeOther again, so the type survives
  // the trip through CustomInfo.
  custom.feedbackMode = record.feedbackType != marl::devman::FeedbackTypeNormal ? 2 : 1;
  // The archive comes ready packed, and keepFile false lets the session's destructor delete it.
  custom.doCompress = false;
  custom.keepFile = false;
  try {
    // Thrown inside the try so that a refused file ends in the same warning as a commit refused by
    // the switch or the session limit; nothing reaches the signal that called.
    if (!IsFeedbackTempFile(record.logPath)) throw MarlException("invalid feedback file", kInvalidFile);
    CommitCustom(custom);
  } catch (const std::exception& e) {
    m_logger->Warn("handed-over feedback [{}] not committed: {}", record.logPath, e.what());
  }
}

int FeedbackImpl::Commit(const marl::feedback::Info& info) { return Commit2(marl::feedback::ToInfo2(info)); }

int FeedbackImpl::Commit2(const marl::feedback::Info2& info) {
  CommitInfo commit{info, 0};
  // With the switch on, "no sound" is sent as "{ZRTC}no sound". Recovered reports skip this
  // method, so the mark is not put on twice.
  if (ZrtcEnabled()) commit.info.desc = "{ZRTC}" + info.desc;
  return Commit(commit);
}

// Sends the evaluation as JSON text in the description. It calls the gate directly instead of
// Commit2, whose "{ZRTC}" prefix would make the text invalid JSON; the av_engine key carries that
// fact here.
int FeedbackImpl::MeetingQualityEvaluationCommit(const marl::feedback::MeetingQualityEvaluationInfo& eval) {
  nlohmann::json content;
  content["satisfied"] = eval.satisfied;
  content["problems"] = eval.problems;
  content["problem_desc"] = eval.desc;
  content["meeting_id"] = eval.meetingId;
  content["meeting_num"] = eval.meetingNum;
  content["username"] = eval.username;
  content["av_engine"] = ZrtcEnabled() ? "ZRTC" : "legacy";
  // The replace handler swaps invalid UTF-8 for a replacement character; the default one would
  // throw on a badly encoded name or description.
  const std::string text = content.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  m_logger->Info("meeting quality evaluation content: {}", text);
  marl::feedback::Info info;
  info.type = marl::feedback::FeedbackTypeQuality;
  info.desc = text;
  info.withLog = eval.withLog;
  info.feedbackMode = 1;
  info.activeFeedback = true;
  auto info2 = marl::feedback::ToInfo2(info);
  info2.ratingScore = eval.satisfied ? 5 : 1;
  // The 1 is `from`: CommitImpl then answers on the onMeetingQualityEvaluation signals instead of
  // the plain ones.
  return Commit(CommitInfo{info2, 1});
}

int FeedbackImpl::Commit(const CommitInfo& commit) {
  m_logger->Info("Commit");
  if (!enabled) throw MarlException("feedback disable", 902006);
  // An early refusal only. With 10 sessions in flight two callers can both pass here; CommitImpl
  // counts again under the lock and lets just one of them in.
  if (SessionCount() >= kMaxSessions) throw MarlException("Too much feedbackSession", 902008);
  CommitInfo copy = commit;
  const auto answers = m_signals.onGetPairId();
  // The report's own pair id wins, then the first slot's answer. If both are empty, a new UUID
  // goes into unionInfo alone, and the session falls back to that one.
  if (copy.info.pairId.empty() && !answers.empty()) copy.info.pairId = answers.front();
  const bool listed = IsListedAppMode();
  UnionInfo unionInfo{marl::entry2::Entry2::GetClientId(),
                      copy.info.pairId.empty() ? base::algorithm::CreateUuid() : copy.info.pairId, listed ? 1 : 0,
                      true};
  const int id = CommitImpl(copy, unionInfo, true);
  // Sent after CommitImpl, so a commit it refuses by throwing is never announced to the paired
  // side. The copy is marked passive because the user acted here, not there.
  if (listed) {
    UnionInfo passive = unionInfo;
    passive.activeFeedback = false;
    m_signals.onCommitRequest(marl::feedback::ToInfo(copy.info), passive);
  }
  return id;
}

int FeedbackImpl::UnionCommit(const marl::feedback::Info& info, const UnionInfo& unionInfo) {
  m_logger->Info("UnionCommit pairId={}", unionInfo.pairId);
  // The switch does not hold here (a switched-off module serves no paired
  // application; this path is the application's own). The session limit
  // does, and only this application's own logs are sent: the record's file
  // lists name another application's files.
  marl::feedback::Info own = info;
  own.pictures.clear();
  own.attachedFiles.clear();
  m_signals.onCommitRequest(own, unionInfo);
  return CommitImpl(CommitInfo{marl::feedback::ToInfo2(own), 0}, unionInfo, true);
}

int FeedbackImpl::CommitCustom(const marl::feedback::CustomInfo& custom) {
  m_logger->Info("CommitCustom()");
  return Commit2(marl::feedback::ToInfo2(custom));
}

int FeedbackImpl::RpcCommit(const marl::feedback::Info&, const UnionInfo&) { return 0; }

// The session reads the same key and compares it with the sum of all picture sizes, so a caller
// must check the total and not each picture.
int FeedbackImpl::GetPictureMaxSize() {
  int limit = 0;
  base::profile::ProfileGet("general.feedback_picture_max_size", limit);
  return limit;
}

// Order matters: the id is taken, the session enters the map, the tmp info file is written and the
// handlers are set, and only then is the worker task queued. A throw for a missing device module
// or a full list comes before the map or the disk is touched.
int FeedbackImpl::CommitImpl(const CommitInfo& commit, const UnionInfo& unionInfo, bool limited) {
  if (!m_devman) throw MarlException("device management module not found", kFailed);
  // The same id later names the upload task, which is how the session asks for its progress or
  // cancels it.
  const int id = m_devman->GetHttpTaskId();
  auto session = std::make_shared<FeedbackSession>(id);
  {
    std::lock_guard lock(m_mutex);
    // Count and insert share one lock, so the map cannot pass kMaxSessions: at 11 entries the next
    // limited commit throws.
    if (limited && feedbackSessionList.size() >= kMaxSessions) throw MarlException("Too much feedbackSession", 902008);
    feedbackSessionList[id] = session;
  }
  CheckFeedbackStart(id, commit, unionInfo);
  m_logger->Info("{} commitId={} pairId={}, active = {}", "CommitImpl", id, unionInfo.pairId,
                 commit.info.activeFeedback);

  const std::weak_ptr<FeedbackImpl> weak = weak_from_this();
  const int from = commit.from;
  const bool active = commit.info.activeFeedback;
  const auto report = commit.info;
  // The handlers hold the module weakly because the module's map owns the session; a strong
  // pointer would close a cycle and keep both alive.
  session->SetOnChecking([weak, from](int commitId) {
    auto self = weak.lock();
    if (!self) return;
    if (from == 1) {
      self->m_signals.onMeetingQualityEvaluationChecking(commitId);
    } else {
      self->m_signals.onChecking(commitId);
    }
  });
  session->SetOnCommitting([weak, from, active](int commitId) {
    auto self = weak.lock();
    // A passive report skips the committing signal, though its checking and finish signals are
    // still sent. The flag tested is the report's own, not the one in unionInfo.
    if (!self || !active) return;
    if (from == 1) {
      self->m_signals.onMeetingQualityEvaluationCommitting(commitId);
    } else {
      self->m_signals.onCommitting(commitId);
    }
  });
  session->SetDumpCollect([weak, report](int) {
    auto self = weak.lock();
    return self ? self->m_signals.onDumpCollect(report) : std::vector<std::string>{};
  });
  session->SetDumpCleanup([weak, report](int) {
    if (auto self = weak.lock()) self->m_signals.onDumpCleanup(report);
  });
  // Runs for success and failure alike. The tmp info file goes in both cases, so a report that
  // failed is not committed again at the next start; only one that never reached its end is.
  session->SetOnCommitFinished([weak, from, id](int commitId, int code, const std::string& message) {
    auto self = weak.lock();
    if (!self) return;
    if (from == 1) {
      self->m_signals.onMeetingQualityEvaluationCommitFinish(commitId, code, message);
    } else {
      self->m_signals.onCommitFinish(commitId, code, message);
    }
    self->EraseSession(id);
    self->CheckFeedbackStop(id);
  });

  // The task finds the session by id instead of capturing it, so one cancelled and erased before
  // the task runs is not started. Once found, the local shared_ptr keeps it alive through the
  // whole pipeline even if Cancel drops the map entry meanwhile.
  Fiber::Async(
      [weak, id, commit, unionInfo] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<FeedbackSession> session;
        {
          std::lock_guard lock(self->m_mutex);
          const auto found = self->feedbackSessionList.find(id);
          if (found == self->feedbackSessionList.end()) {
            self->m_logger->Warn("SessionId not found, id={}", id);
            return;
          }
          session = found->second;
        }
        if (!session) {
          self->m_logger->Warn("Session is nullptr, id={}", id);
          return;
        }
        // No exception may leave the worker task; each becomes a failed end of the session.
        try {
          session->Commit(commit.info, unionInfo);
        } catch (const std::exception& e) {
          session->Fail(fmt::format("Commit raise exception: {}", e.what()));
        } catch (...) {
          session->Fail("Commit raise exception!");
        }
      },
      Fiber::GetWorkerExecutor(), "feedback.Commit");
  return id;
}

// Gives the slot back at once, while the session may still be winding down. Afterwards GetProgress
// and a second Cancel throw for this id.
void FeedbackImpl::Cancel(int commitId) {
  m_logger->Info("{} commitId={}", "Cancel", commitId);
  std::shared_ptr<FeedbackSession> session;
  {
    std::lock_guard lock(m_mutex);
    const auto found = feedbackSessionList.find(commitId);
    if (found == feedbackSessionList.end()) throw MarlException("do not have feedback session", kFailed);
    if (found->second && found->second->GetCommitId() != commitId) {
      throw MarlException("can not find feedback session by commitId", kFailed);
    }
    session = found->second;
    feedbackSessionList.erase(found);
  }
  // Called with m_mutex released: the mutex is not recursive and the finish handler locks it. If
  // this pointer is the last owner, the destructor's file removal also happens outside the lock.
  if (session) session->Cancel();
}

// Throws for an unknown id, which includes a finished commit, since the finish handler erases it.
// The session is asked after the lock is released, so its query to the device module does not
// block other commits.
int FeedbackImpl::GetProgress(int commitId) {
  std::shared_ptr<FeedbackSession> session;
  {
    std::lock_guard lock(m_mutex);
    const auto found = feedbackSessionList.find(commitId);
    if (found == feedbackSessionList.end()) throw MarlException("do not have feedback session", kFailed);
    if (!found->second) return -1;
    if (found->second->GetCommitId() != commitId) {
      throw MarlException("can not find feedback session by commitId", kFailed);
    }
    session = found->second;
  }
  return session->GetProgress();
}

void FeedbackImpl::EraseSession(int commitId) {
  std::size_t erased = 0;
  std::size_t size = 0;
  {
    std::lock_guard lock(m_mutex);
    erased = feedbackSessionList.erase(commitId);
    size = feedbackSessionList.size();
  }
  if (erased == 0) return;
  m_logger->Info("erase {} session ", erased);
  m_logger->Info("feedbackSessionList size {}", size);
}

std::size_t FeedbackImpl::SessionCount() {
  std::lock_guard lock(m_mutex);
  return feedbackSessionList.size();
}

// Stores the report so that a later run can commit it again. Failing to create the folder or open
// the file does not stop the commit; that report merely cannot be recovered.
void FeedbackImpl::CheckFeedbackStart(int commitId, const CommitInfo& commit, const UnionInfo& unionInfo) {
  const std::string folder = CommitFolder();
  std::error_code error;
  fs::create_directories(folder, error);
  // The reports may carry contact details: the folder is the user's alone.
  ::chmod(folder.c_str(), 0700);
  const std::string path = (fs::path(folder) / base::algorithm::CreateUuid()).string();
  {
    // Entered in the map before the file exists: CheckIfRemainFeedback lists the folder first and
    // reads the map second, so it cannot take a running report's file for a leftover.
    std::lock_guard lock(m_mutex);
    tmpInfoFiles[commitId] = path;
  }
  m_logger->Info("CheckFeedbackStart[{}] create tmp info file [{}]", commitId, path);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return;
  file << marl::feedback::WriteStoredCommit(commit, unionInfo);
}

// Takes the entry out under the lock and deletes the file after it; a second call for the same id
// finds no entry and returns.
void FeedbackImpl::CheckFeedbackStop(int commitId) {
  std::string path;
  {
    std::lock_guard lock(m_mutex);
    const auto found = tmpInfoFiles.find(commitId);
    if (found == tmpInfoFiles.end()) return;
    path = found->second;
    tmpInfoFiles.erase(found);
  }
  m_logger->Info("CheckFeedbackStop[{}] remove tmp info file [{}]", commitId, path);
  std::error_code error;
  fs::remove(path, error);
}

bool FeedbackImpl::CheckIfRemainFeedback() {
  remainChecked = true;
  std::error_code error;
  std::vector<fs::path> files;
  // Paths are gathered before any is handled, because recommitting adds files to this folder and
  // removes others. A missing folder sets the error and leaves the list empty.
  for (fs::directory_iterator it(CommitFolder(), error), end; !error && it != end; it.increment(error)) {
    files.push_back(it->path());
  }
  if (files.empty()) return false;
  // Reports of this run still under way keep their files; only earlier runs' are left over.
  std::unordered_set<std::string> own;
  {
    std::lock_guard lock(m_mutex);
    for (const auto& [id, path] : tmpInfoFiles) own.insert(path);
  }
  for (const auto& path : files) {
    if (own.contains(path.string())) continue;
    m_logger->Info("CheckIfRemainFeedback find [{}]", path.string());
    // Tested anew for each file, as every recommit takes a slot: with 9 sessions running, two
    // leftovers are committed and a third stays on disk.
    if (!enabled || SessionCount() >= kMaxSessions) {
      m_logger->Warn("feedback left for a later run: {}", path.string());
      continue;
    }
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    CommitInfo commit;
    UnionInfo unionInfo;
    // symlink_status does not follow links, so a link is refused like a damaged record, and
    // fs::remove then deletes the link and not its target.
    if (!fs::is_regular_file(fs::symlink_status(path)) || !marl::feedback::ReadStoredCommit(text.str(), commit, unionInfo)) {
      m_logger->Warn("remove unreadable tmp info file [{}]", path.string());
      fs::remove(path, error);
      continue;
    }
    // The file names only what a report of this application may ship.
    KeepFeedbackTempFiles(commit.info.pictures, [](const std::string& p) { return p; }, m_logger);
    // Attached files map a path to a name, so the path is the key.
    KeepFeedbackTempFiles(commit.info.attachedFiles, [](const auto& entry) { return entry.first; }, m_logger);
    try {
      // Goes around Commit: the stored pair id and active flag are kept, and the paired side gets
      // no new request.
      CommitImpl(commit, unionInfo, true);
    } catch (const std::exception& e) {
      m_logger->Warn("recommit failed: {}", e.what());
      continue;
    }
    // Removed only after CommitImpl has stored the report under its new id. A stop between the two
    // leaves two files instead of none, and a throw above keeps the old one for a later run.
    fs::remove(path, error);
  }
  return true;
}

}  // namespace marl::common::feedback
