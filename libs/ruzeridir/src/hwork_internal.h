#pragma once
// The work layer's records, shared by the frame path, the tunnels and the
// pod commands. Every record of a device lives in one static table of 16 and
// is reused when a pod returns, so threads may keep pointers to it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "gg_internal.h"

namespace ruzeridir {

// Larger pod messages break their tunnel: a frame's total is allocated up
// front, and an unbounded one from a faulty pod would exhaust memory.
inline constexpr size_t kMaxMessage = 1 << 20;
// Partial messages have no time limit: a pod starting messages it never
// completes would hold memory without bound, so the oldest gives way.
inline constexpr size_t kMaxPartials = 16;

struct Device;
struct User;
struct UserTable;

struct Request {
  Device* dev = nullptr;
  usbio_chain_t* chain = nullptr;
  int kind = 0;
  uint8_t type = 0;
  uint16_t sid = 0;
  std::atomic<bool> answered{false};
  std::atomic<bool> taken{false};
  uint8_t* result = nullptr;
  int resultSize = 0;
  gg_wait_t* resultWait = nullptr;
  gg_wait_t* sendWait = nullptr;
  gg_sent_cb sent = nullptr;
  void* sentUser = nullptr;
  int sendResult = 0;
  // A SOCKOPEN's tunnel: keyed by the pod handle as soon as the reply is matched.
  std::shared_ptr<User> opener;
  UserTable* openerTable = nullptr;
  ~Request();
};
using RequestPtr = std::shared_ptr<Request>;

// Partial messages keyed by (sid, type, handle), so two tunnels' messages
// never mix; at most 16 wait at once, the oldest giving way, so that
// messages a pod never finishes cannot pile up without bound.
class Comb {
 public:
  enum Status { kPending, kComplete, kDropped, kTooLarge };
  // `frame` is one report of `reportLen` bytes; a complete message's data
  // (the total length bytes after the headers) goes to `out`.
  friend Status comb_process(Comb& comb, const uint8_t* frame, int reportLen, std::vector<uint8_t>* out);

 private:
  struct Partial {
    std::vector<uint8_t> data;
    size_t fill = 0;
  };
  std::mutex m_mutex;
  std::list<std::pair<std::tuple<uint16_t, uint8_t, uint32_t>, Partial>> m_partials;
};
Comb::Status comb_process(Comb& comb, const uint8_t* frame, int reportLen, std::vector<uint8_t>* out);

enum TableKind { kSockets = 0, kFiles = 1, kCmdOut = 2, kLoops = 3 };

struct User {
  uint32_t handle = 0;
  uint32_t port = 0;
  uint32_t direct = 0;
  uint32_t sockBits = 0;
  void* user = nullptr;
  gg_recv_cb callback = nullptr;
  std::atomic<bool> broken{false};
  std::atomic<bool> told{false};  // the broken callback ran
  std::atomic<bool> run{true};
  std::atomic<int> state{0};
  std::mutex queueLock;
  std::deque<std::vector<uint8_t>> queue;
  size_t readOffset = 0;  // into the queue's head, for reads in pieces
  gg_wait_t* wait = nullptr;
  std::thread thread;
  std::atomic<bool> destroyed{false};
  ~User();
  // Marks it broken and tells the callback once with (null, code).
  void Break(int code);
};
using UserPtr = std::shared_ptr<User>;

struct UserTable {
  std::mutex lock;
  std::list<UserPtr> users;
  Comb comb;
};
// Finds a live user by its handle, or a socket user awaiting its handle by
// port and direct-I/O flag; null for key 0.
UserPtr hwork_user_get(UserTable& table, uint32_t handle);
UserPtr hwork_user_get2(UserTable& table, uint32_t port, uint32_t direct);

struct Registration;

struct Device {
  std::atomic<int> id{-1};
  int threadId = -1;
  std::atomic<husb_slot_t*> slot{nullptr};

  std::thread sendThread;
  std::atomic<bool> sendRun{false};
  gg_wait_t* sendWake = nullptr;
  std::mutex sendLock;
  std::deque<RequestPtr> queue;
  std::atomic<uint32_t> queued{0};

  std::mutex pendingLock;
  std::list<RequestPtr> pending;

  std::atomic<uint16_t> sid{0};
  std::atomic<uint16_t> expectSeq{0};

  UserTable tables[4];
  // Counts the pod connections the record held: a tunnel handle of an
  // earlier one must not reach a later pod's tunnel of the same number.
  std::atomic<uint32_t> connection{0};
  // Held while the users of a connection are forgotten and the count moves
  // on, and while a user is taken out by connection. No callback runs under
  // it, so a callback may destroy its tunnel.
  std::mutex connectionLock;

  std::mutex eventLock;
  std::deque<std::vector<uint8_t>> events;
  Comb eventComb;
  std::thread eventThread;
  std::atomic<bool> eventRun{false};
  gg_wait_t* eventWake = nullptr;

  std::mutex infoLock;
  uint32_t link = 0;
  char hwver[32] = {}, swver[16] = {}, devip[16] = {}, hostip[16] = {}, mac[16] = {}, sn[32] = {};
  uint32_t discovery = 0;
  std::atomic<uint32_t> ready{0};

  std::atomic<uint64_t> headerMismatches{0}, dataMismatches{0}, sequenceGaps{0};
};

// Marks the 16 device records free.
int hwork_dev_setup();
Device* hwork_dev_find(int id);
// Calls function(context, record) for every record in use, in id order; 0.
int hwork_dev_list(void* context, void (*function)(void* context, Device* record));
// The record of `id` whether in use or not (null above 15).
Device* DeviceRecord(int id);
uint16_t hwork_dev_sid(Device* dev);

// Requests: a chain of `total` payload bytes with `header`-byte headers.
RequestPtr hwork_req_alloc(Device* dev, int kind, int total, int header, uint8_t* result, int resultSize, bool sendWait);
int hwork_req_submit(Device* dev, const RequestPtr& req, bool urgent);
int hwork_req_result(Device* dev, const RequestPtr& req, int ms);
// Fills a frame's header fields (the checks of a long header come at transmission).
void FillHeader(uint8_t* frame, uint8_t type, uint16_t sid, uint32_t total, uint16_t length, uint16_t flags,
                uint32_t handle);
// Sends a chain on the caller's thread: bytes written or a negative result.
int SendDirect(Device* dev, int kind, usbio_chain_t* chain);
usbio_chain_t* hwork_req_alloc_fast(Device* dev, int kind, int total, int header);
void hwork_req_free_fast(Device* dev, int kind, usbio_chain_t* chain);
// Fills a data message (SOCKDATA, RAWDATA, FILEDATA) into `chain`.
void FillData(usbio_chain_t* chain, uint8_t type, uint16_t sid, uint16_t flags, uint32_t handle, const uint8_t* data,
              int length, int header);

// A user keyed by `handle` (an existing live one is kept as it is).
int hwork_user_create(UserTable& table, uint32_t handle, void* user, gg_recv_cb callback);
// Unlinks the user and ends its delivery thread (joined, or detached when
// called from that thread); nothing when the user is no longer in the table.
void hwork_user_destroy(UserTable& table, const UserPtr& user);
// Unlinks the live user of `handle` from the record of `devid` while the
// record still holds connection `connection`, its pod present or unplugged
// since; null otherwise. The caller ends it with hwork_user_release.
UserPtr hwork_user_take(int devid, uint32_t connection, TableKind kind, uint32_t handle);
// Ends an unlinked user's delivery thread, once.
void hwork_user_release(const UserPtr& user);
// Calls `function(context, user)` for every user of the table, each held for
// the call; -22 without a function.
int hwork_user_list(UserTable& table, void* context, void (*function)(void* context, const UserPtr& user));
// The user's delivery thread: its callback gets every queued message in order.
void StartDelivery(const UserPtr& user);
// A user that the pod's handle in an open reply will key (none until then),
// its delivery thread already running when it has a callback.
UserPtr hwork_user_create2(UserTable& table, uint32_t port, uint32_t direct, uint32_t sockBits, void* user,
                           gg_recv_cb callback);
void hwork_user_disable(UserTable& table);

void DistributeFiltered(int devid, uint32_t eventId, uint32_t size, uint32_t v1, uint32_t v2);

}  // namespace ruzeridir
