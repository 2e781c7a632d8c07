// The stand-in USB device SDK: the entry points over a scripted device table,
// with a trace of every call, callbacks fired now, from a thread of its own
// or inside a named entry point, and accounting of device records.

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/fake_usbsdk_types.h"
#include "fake_usbsdk_abi.h"

// C linkage keeps the names unmangled and default visibility exports them, so the tests can look
// up the controls by plain name in the loaded library.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A table entry that owns its texts. The optionals keep a null text apart from an empty one. The
// pointers inside spec are nulled when the entry is stored, so read the strings here instead.
struct Device {
  FakeUsbSdkDevice spec{};
  std::optional<std::string> name, extraText, serial;
  std::string firmware;
};

// A callback to fire, with its own copy of the text because it may run after the caller's record
// is gone. Its fire.text is null; text holds the value.
struct Fire {
  FakeUsbSdkFire fire{};
  std::string text;
};

// The mutex guards all the other data here and is not recursive. Entry's constructor and
// destructor, Result, HandOut and FireOne lock it themselves, so none of them may run while the
// caller holds it.
struct State {
  std::mutex mutex;
  std::map<uint16_t, Device> devices;
  // Scripted answers by entry point name. A code stays in force for later calls until it is
  // replaced or Reset clears it.
  std::map<std::string, int32_t> results;
  std::optional<int> reportedCount;  // else what was filled
  std::vector<std::pair<std::string, uint64_t>> trace;
  std::multimap<std::string, Fire> inside;
  int inFlight = 0, maxInFlight = 0;
  // Records handed out, by the name pointer that marks each, with the texts
  // allocated for it (freed when given back or at Reset).
  std::map<const char*, std::vector<char*>> out;
  int recordsOut = 0, recordsBack = 0, recordsBadBack = 0;
  // Callbacks.
  FakeLogCallback log = nullptr;
  // Registered callbacks last until the next registration overwrites them, possibly with null;
  // neither Reset nor Corvane_Uninitialize clears them.
  FakeFirstScanCallback firstScan = nullptr;
  FakeConnectedCallback connected = nullptr;
  FakeDisconnectedCallback disconnected = nullptr;
  FakeHidInputCallback hidInput = nullptr;
  FakeLogProgressCallback logProgress = nullptr;
  FakeCallActionCallback callAction = nullptr;
  // The callback thread.
  std::deque<Fire> queue;
  std::condition_variable wake;
  bool stop = false;
  std::thread thread;
};

State& S() {
  static State* state = new State;  // never destroyed: callers may outlive statics
  return *state;
}

std::string Text(const char* text) { return text ? text : "(null)"; }
std::string Flag(bool flag) { return flag ? "true" : "false"; }

void FireOne(const Fire& f);

// Traces the call and counts it in flight for its lifetime; fires what was
// scheduled inside this entry point before it returns.
class Entry {
 public:
  // The name is kept as a bare pointer, so it must outlive the object; the entry points pass
  // literals. It must also match the exported name, since tests use that to script results and
  // fires.
  Entry(const char* name, std::string args) : m_name(name) {
    std::vector<Fire> fires;
    {
      State& s = S();
      std::lock_guard<std::mutex> lock(s.mutex);
      s.trace.emplace_back(std::string(name) + "(" + args + ")", static_cast<uint64_t>(pthread_self()));
      // The increment comes first, so a call running alone already records a maximum of 1.
      s.maxInFlight = std::max(s.maxInFlight, ++s.inFlight);
      auto range = s.inside.equal_range(name);
      // Fires are taken when the call starts and then erased from the schedule, so each runs once,
      // in the order it was scheduled. One scheduled while this call is running waits for the next
      // call.
      for (auto it = range.first; it != range.second; ++it) m_fires.push_back(it->second);
      s.inside.erase(range.first, range.second);
    }
  }
  ~Entry() {
    // The mutex is free here, so a callback may call back into the SDK. The count drops only
    // afterwards: a call made from the callback overlaps this one, taking inFlight from 1 to 2.
    for (const auto& f : m_fires) FireOne(f);
    std::lock_guard<std::mutex> lock(S().mutex);
    --S().inFlight;
  }
  // Returns the scripted code, or the given fallback when there is none. Entry points evaluate
  // this in their return statement, before the destructor fires callbacks, so a result set by such
  // a callback counts from the next call on.
  int32_t Result(int32_t otherwise) const {
    std::lock_guard<std::mutex> lock(S().mutex);
    auto it = S().results.find(m_name);
    return it == S().results.end() ? otherwise : it->second;
  }

 private:
  const char* m_name;
  std::vector<Fire> m_fires;
};

// A record of the table's device for the caller; its texts live until given back.
std::optional<FakeDeviceInfo> HandOut(uint16_t id) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.devices.find(id);
  // An unknown id produces no record and leaves the accounting untouched.
  if (it == s.devices.end()) return std::nullopt;
  const Device& d = it->second;
  std::vector<char*> texts;
  // Copies a text to the heap and remembers it for freeing; an absent text stays null and adds
  // nothing to the list.
  auto dup = [&texts](const std::optional<std::string>& t) -> const char* {
    if (!t) return nullptr;
    texts.push_back(strdup(t->c_str()));
    return texts.back();
  };
  FakeDeviceInfo info{};
  info.deviceID = d.spec.deviceId;
  info.productID = d.spec.productId;
  info.vendorID = d.spec.vendorId;
  // The name is always allocated: it marks the record for the accounting.
  info.deviceName = dup(d.name ? d.name : std::optional<std::string>(std::string()));
  info.extraText = dup(d.extraText);
  info.parentInstanceId = nullptr;
  info.serialNumber = dup(d.serial);
  info.variant = dup(std::string("fake"));
  // Derived from the id, so it is stable and distinct for each device: device 7 gets 1007.
  info.connectionId = 1000 + id;
  // The name's heap address is the key, so two live records of the same device still have
  // different keys. Moving the list leaves the strings where they are, and the pointers in info
  // stay valid.
  s.out.emplace(info.deviceName, std::move(texts));
  ++s.recordsOut;
  return info;
}

void FireOne(const Fire& f) {
  State& s = S();
  FakeFirstScanCallback firstScan;
  FakeConnectedCallback connected;
  FakeDisconnectedCallback disconnected;
  FakeHidInputCallback hidInput;
  FakeLogProgressCallback logProgress;
  FakeCallActionCallback callAction;
  FakeLogCallback log;
  {
    // The pointers are copied under the lock and called after it is released. A callback that
    // calls an entry point would otherwise deadlock on the mutex.
    std::lock_guard<std::mutex> lock(s.mutex);
    firstScan = s.firstScan;
    connected = s.connected;
    disconnected = s.disconnected;
    hidInput = s.hidInput;
    logProgress = s.logProgress;
    callAction = s.callAction;
    log = s.log;
  }
  switch (f.fire.event) {
    case kFakeFirstScanDone:
      if (firstScan) firstScan();
      break;
    case kFakeAttach:
      if (connected) {
        // The record is handed out only when a callback is registered, so recordsOut does not
        // count records nobody received. The receiver must give it back. An id missing from the
        // table fires nothing.
        if (auto info = HandOut(f.fire.deviceId)) connected(*info);
      }
      break;
    case kFakeDetach:
      // Only the callback is told: the device stays in the table until RemoveDevice, and the id
      // need not be in the table at all.
      if (disconnected) disconnected(f.fire.deviceId);
      break;
    case kFakeHidInput:
      if (hidInput) hidInput(f.fire.deviceId, f.fire.value, f.fire.flag);
      break;
    case kFakeCallAction:
      // The call id goes before the action, unlike the field order in FakeUsbSdkFire.
      if (callAction) callAction(f.fire.deviceId, f.fire.callId, f.fire.value);
      break;
    case kFakeLogProgress:
      if (logProgress) logProgress(f.fire.deviceId, f.fire.value, f.fire.flag);
      break;
    case kFakeLog:
      // The text is never null here: Copy turned a null into an empty string.
      if (log) log(f.fire.value, f.text.c_str());
      break;
  }
}

Fire Copy(const FakeUsbSdkFire* fire) {
  Fire f;
  f.fire = *fire;
  f.text = fire->text ? fire->text : "";
  // The pointer belongs to the caller and may dangle by the time a queued fire runs.
  f.fire.text = nullptr;
  return f;
}

// Body of the callback thread: takes one fire at a time from the front of the queue, so callbacks
// run one after another in the order they were queued.
void CallbackThread() {
  State& s = S();
  for (;;) {
    Fire f;
    {
      std::unique_lock<std::mutex> lock(s.mutex);
      s.wake.wait(lock, [&] { return s.stop || !s.queue.empty(); });
      // A stop request ends the loop only once the queue is empty, so fires already queued are
      // still delivered first.
      if (s.queue.empty()) return;  // stopping, nothing left
      f = s.queue.front();
      s.queue.pop_front();
    }
    // Called outside the lock's scope because FireOne locks the mutex itself.
    FireOne(f);
  }
}

template <typename T>
std::string Num(T value) {
  return std::to_string(value);
}

std::string ContactText(const FakeContact* contact) {
  if (!contact) return "(null contact)";
  return "{" + Text(contact->name) + "," + Text(contact->number) + "}";
}

// The caller must hold the mutex, and may use the pointer only while holding it: RemoveDevice or
// Reset could erase the entry right after. Returns null for an unknown id.
const Device* Find(uint16_t id) {
  auto it = S().devices.find(id);
  return it == S().devices.end() ? nullptr : &it->second;
}

}  // namespace

// Controls.

FAKE_EXPORT void FakeUsbSdk_Reset() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.devices.clear();
  s.results.clear();
  s.reportedCount.reset();
  s.trace.clear();
  s.inside.clear();
  // Calls still running will decrement inFlight when they end, so it is kept, and the new maximum
  // starts from it instead of from 0.
  s.maxInFlight = s.inFlight;
  s.recordsOut = s.recordsBack = s.recordsBadBack = 0;
  // Frees the texts of records still held by callers, so their pointers must not be used after a
  // Reset.
  for (auto& [name, texts] : s.out) {
    for (char* text : texts) free(text);
  }
  s.out.clear();
}

FAKE_EXPORT void FakeUsbSdk_AddDevice(const FakeUsbSdkDevice* spec) {
  Device d;
  d.spec = *spec;
  if (spec->name) d.name = spec->name;
  if (spec->extraText) d.extraText = spec->extraText;
  if (spec->serialNumber) d.serial = spec->serialNumber;
  // strnlen stops at 128 bytes, so a full 128-byte firmware text needs no terminator.
  if (spec->firmware) d.firmware.assign(spec->firmware, strnlen(spec->firmware, 128));
  d.spec.name = d.spec.extraText = d.spec.serialNumber = d.spec.firmware = nullptr;
  std::lock_guard<std::mutex> lock(S().mutex);
  // Adding an id again replaces the whole entry, its HID state included. No attach callback fires;
  // that takes a separate fire.
  S().devices[spec->deviceId] = std::move(d);
}

FAKE_EXPORT void FakeUsbSdk_RemoveDevice(uint16_t id) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().devices.erase(id);
}

FAKE_EXPORT void FakeUsbSdk_SetResult(const char* entry, int32_t code) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().results[entry] = code;
}

FAKE_EXPORT void FakeUsbSdk_SetReportedCount(int count) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().reportedCount = count;
}

// Runs on the caller's thread and returns after the callback has. It adds no trace line of its
// own, though SDK calls made by the callback do.
FAKE_EXPORT void FakeUsbSdk_FireNow(const FakeUsbSdkFire* fire) { FireOne(Copy(fire)); }

FAKE_EXPORT void FakeUsbSdk_FireFromThread(const FakeUsbSdkFire* fire) {
  State& s = S();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // The thread starts with the first fire and again after Corvane_Uninitialize has taken it
    // away, which leaves this handle not joinable.
    if (!s.thread.joinable()) {
      s.stop = false;
      s.thread = std::thread(CallbackThread);
    }
    s.queue.push_back(Copy(fire));
  }
  s.wake.notify_all();
}

FAKE_EXPORT void FakeUsbSdk_FireInside(const char* entry, const FakeUsbSdkFire* fire) {
  std::lock_guard<std::mutex> lock(S().mutex);
  // Several fires can wait for the same entry point; its next call runs them all.
  S().inside.emplace(entry, Copy(fire));
}

FAKE_EXPORT int FakeUsbSdk_TraceCount() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return static_cast<int>(S().trace.size());
}

FAKE_EXPORT void FakeUsbSdk_TraceEntry(int index, char* text, int size, uint64_t* thread) {
  std::lock_guard<std::mutex> lock(S().mutex);
  // For a bad index or size the caller's text and thread stay as they were.
  if (index < 0 || index >= static_cast<int>(S().trace.size()) || size < 1) return;
  const auto& entry = S().trace[index];
  // Cuts a long entry to size - 1 characters plus the terminator: 511 for a 512-byte buffer.
  snprintf(text, static_cast<size_t>(size), "%s", entry.first.c_str());
  *thread = entry.second;
}

FAKE_EXPORT int FakeUsbSdk_MaxInFlight() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().maxInFlight;
}
FAKE_EXPORT int FakeUsbSdk_RecordsOut() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().recordsOut;
}
FAKE_EXPORT int FakeUsbSdk_RecordsBack() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().recordsBack;
}
FAKE_EXPORT int FakeUsbSdk_RecordsBadBack() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().recordsBadBack;
}

// The SDK's entry points.

FAKE_EXPORT void Corvane_RegisterSdkLogCallBack(FakeLogCallback callback) {
  // The Entry is declared before the lock, here and in the other entry points. Locals are
  // destroyed in reverse, so the mutex is released before the Entry's destructor needs it; the
  // other order would deadlock.
  Entry e("Corvane_RegisterSdkLogCallBack", callback ? "callback" : "null");
  std::lock_guard<std::mutex> lock(S().mutex);
  S().log = callback;
}

FAKE_EXPORT void Corvane_SetAppID(const char* id) { Entry e("Corvane_SetAppID", Text(id)); }

FAKE_EXPORT void Corvane_ConnectToCorvaneConnecter(const char* id, const char* product) {
  Entry e("Corvane_ConnectToCorvaneConnecter", Text(id) + ", " + Text(product));
}

FAKE_EXPORT void Corvane_Initialize(FakeFirstScanCallback firstScan, FakeConnectedCallback connected,
                                    FakeDisconnectedCallback disconnected, FakeSpareCallback spare,
                                    FakeHidInputCallback hidInput, const void* block) {
  // Traced as zero16 only when the pointer is set and its first 16 bytes are all zero. The loop
  // stops at the first other byte, and a null pointer is traced as block.
  bool zero = block != nullptr;
  for (int i = 0; zero && i < 16; ++i) zero = static_cast<const unsigned char*>(block)[i] == 0;
  Entry e("Corvane_Initialize", std::string(firstScan ? "cb" : "null") + ", " + (connected ? "cb" : "null") + ", " +
                                    (disconnected ? "cb" : "null") + ", " + (spare ? "cb" : "null") + ", " +
                                    (hidInput ? "cb" : "null") + ", " + (zero ? "zero16" : "block"));
  // The callbacks are stored before the Entry ends, so a first-scan or attach fire scheduled
  // inside this call already reaches the new ones. The spare callback shows only in the trace.
  std::lock_guard<std::mutex> lock(S().mutex);
  S().firstScan = firstScan;
  S().connected = connected;
  S().disconnected = disconnected;
  S().hidInput = hidInput;
}

FAKE_EXPORT void Corvane_RegisterLogProgressCallBack(FakeLogProgressCallback callback) {
  Entry e("Corvane_RegisterLogProgressCallBack", callback ? "callback" : "null");
  std::lock_guard<std::mutex> lock(S().mutex);
  S().logProgress = callback;
}

FAKE_EXPORT void Corvane_SetStdHidEventsFromCorvaneDevices(int32_t on) {
  Entry e("Corvane_SetStdHidEventsFromCorvaneDevices", Num(on));
}

FAKE_EXPORT void Corvane_RegisterCallAction(FakeCallActionCallback callback) {
  Entry e("Corvane_RegisterCallAction", callback ? "callback" : "null");
  std::lock_guard<std::mutex> lock(S().mutex);
  S().callAction = callback;
}

// The callback is traced but not stored, and no event kind fires it.
FAKE_EXPORT void Corvane_RegisterDialNumChanged(FakeDialNumberCallback callback) {
  Entry e("Corvane_RegisterDialNumChanged", callback ? "callback" : "null");
}

FAKE_EXPORT void Corvane_DisconnectFromCorvaneConnecter() { Entry e("Corvane_DisconnectFromCorvaneConnecter", ""); }

// Stops the callback thread and joins it, as an SDK ending its threads would.
FAKE_EXPORT bool Corvane_Uninitialize() {
  Entry e("Corvane_Uninitialize", "");
  State& s = S();
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stop = true;
    // Moving the handle out under the lock leaves s.thread empty, so a second call finds nothing
    // to join.
    thread = std::move(s.thread);
  }
  s.wake.notify_all();
  // The join needs the mutex free, since the thread locks it to take its next fire. Once it
  // returns, the thread has delivered its queue and no further callback comes from it.
  if (thread.joinable()) thread.join();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.queue.clear();
    s.stop = false;
  }
  return e.Result(1) != 0;
}

FAKE_EXPORT FakeReturnCode Corvane_GetFirmwareVersion(unsigned short id, char* buffer, int size) {
  Entry e("Corvane_GetFirmwareVersion", Num(id) + ", " + Num(size));
  std::string firmware;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (const Device* d = Find(id)) firmware = d->firmware;
  }
  // Copies the firmware bytes and adds no terminator; the rest of the buffer keeps what the caller
  // put there. An unknown device copies nothing, yet the answer is still 0 unless scripted.
  if (buffer && size > 0) std::memcpy(buffer, firmware.data(), std::min<std::size_t>(firmware.size(), size));
  return e.Result(0);
}

// Call-control entry points that keep no state: they trace their arguments and answer 0 or the
// scripted code, whether or not the device exists. Stringizing the name makes the trace and the
// result key match the exported symbol.
#define FAKE_CALL2(NAME)                                              \
  FAKE_EXPORT FakeCallReturn NAME(unsigned short id, int talkId) {    \
    Entry e(#NAME, Num(id) + ", " + Num(talkId));                     \
    return e.Result(0);                                               \
  }
#define FAKE_CALL_CONTACT(NAME)                                                              \
  FAKE_EXPORT FakeCallReturn NAME(unsigned short id, int talkId, const FakeContact* contact) { \
    Entry e(#NAME, Num(id) + ", " + Num(talkId) + ", " + ContactText(contact));              \
    return e.Result(0);                                                                      \
  }
#define FAKE_SET(NAME)                                           \
  FAKE_EXPORT FakeReturnCode NAME(unsigned short id, bool on) {  \
    Entry e(#NAME, Num(id) + ", " + Flag(on));                   \
    return e.Result(0);                                          \
  }

// Defining FAKE_USBSDK_WITHOUT_OFFHOOK leaves out the Corvane_SetOffHook symbol altogether, so
// looking it up by name yields null, as in a library that lacks the function.
FAKE_CALL2(Corvane_AnswerCall)
FAKE_CALL2(Corvane_TerminateCall)
#ifndef FAKE_USBSDK_WITHOUT_OFFHOOK
FAKE_SET(Corvane_SetOffHook)
#endif
FAKE_CALL_CONTACT(Corvane_HoldCall)
FAKE_CALL2(Corvane_ResumeCall)
FAKE_SET(Corvane_SetHold)
FAKE_CALL2(Corvane_MuteCall)
FAKE_CALL2(Corvane_UnmuteCall)
FAKE_SET(Corvane_SetMute)
FAKE_CALL_CONTACT(Corvane_IncomingCall)
FAKE_SET(Corvane_SetRing)
FAKE_CALL2(Corvane_RingBackCall)
FAKE_CALL2(Corvane_EnterDialCall)
FAKE_CALL_CONTACT(Corvane_OutgoingCall)
FAKE_CALL_CONTACT(Corvane_UpdateContact)

// Device queries: the table's answer unless a result is scripted.
#define FAKE_QUERY(NAME, FIELD)                                   \
  FAKE_EXPORT bool NAME(unsigned short id) {                      \
    Entry e(#NAME, Num(id));                                      \
    bool answer;                                                  \
    {                                                             \
      std::lock_guard<std::mutex> lock(S().mutex);                \
      const Device* d = Find(id);                                 \
      answer = d && (FIELD);                                      \
    }                                                             \
    return e.Result(answer ? 1 : 0) != 0;                         \
  }

FAKE_QUERY(Corvane_IsDeviceAttached, true)
FAKE_QUERY(Corvane_IsAECSupported, d->spec.aec)
FAKE_QUERY(Corvane_IsSupportAudioByPass, d->spec.bypass)

FAKE_EXPORT bool Corvane_IsFeatureSupported(unsigned short id, int feature) {
  Entry e("Corvane_IsFeatureSupported", Num(id) + ", " + Num(feature));
  bool answer = false;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    // Features other than 1020 and 1002 are unsupported for every device, and so is any feature of
    // an unknown one. A scripted result overrides this for all ids and features at once.
    if (const Device* d = Find(id)) answer = (feature == 1020 && d->spec.multiCall) || (feature == 1002 && d->spec.logExport);
  }
  return e.Result(answer ? 1 : 0) != 0;
}

#define FAKE_PATH(NAME)                                                  \
  FAKE_EXPORT FakeReturnCode NAME(unsigned short id, const char* path) { \
    Entry e(#NAME, Num(id) + ", " + Text(path));                         \
    return e.Result(0);                                                  \
  }
// The path is only traced; no file is opened or written.
FAKE_PATH(Corvane_ExportDevLog)
FAKE_PATH(Corvane_StartExportAudio)

FAKE_EXPORT FakeReturnCode Corvane_StopExportAudio(unsigned short id) {
  Entry e("Corvane_StopExportAudio", Num(id));
  return e.Result(0);
}

FAKE_EXPORT FakeReturnCode Corvane_SetHidWorkingState(unsigned short id, int32_t state) {
  Entry e("Corvane_SetHidWorkingState", Num(id) + ", " + Num(state));
  // The lock is held to the end, so the result is read from the map directly: e.Result would lock
  // the same mutex again.
  std::lock_guard<std::mutex> lock(S().mutex);
  auto it = S().devices.find(id);
  // The state is stored even when a failure code is scripted, so a later
  // Corvane_GetHidWorkingState reports it. An unknown id stores nothing and still answers 0 by
  // default.
  if (it != S().devices.end()) it->second.spec.hidState = state;
  auto r = S().results.find("Corvane_SetHidWorkingState");
  return r == S().results.end() ? 0 : r->second;
}

FAKE_EXPORT FakeReturnCode Corvane_GetHidWorkingState(unsigned short id, int32_t* state) {
  Entry e("Corvane_GetHidWorkingState", Num(id));
  std::lock_guard<std::mutex> lock(S().mutex);
  const Device* d = Find(id);
  // For an unknown device the caller's value stays as it was.
  if (d && state) *state = d->spec.hidState;
  auto r = S().results.find("Corvane_GetHidWorkingState");
  return r == S().results.end() ? 0 : r->second;
}

FAKE_EXPORT int Corvane_GetAttachedCorvaneDeviceNumber() {
  Entry e("Corvane_GetAttachedCorvaneDeviceNumber", "");
  int n;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    n = static_cast<int>(S().devices.size());
  }
  return e.Result(n);
}

FAKE_EXPORT void Corvane_GetAttachedCorvaneDevices(int* count, FakeDeviceInfo* array) {
  Entry e("Corvane_GetAttachedCorvaneDevices", count ? Num(*count) : "(null)");
  if (!count || !array) return;
  std::vector<uint16_t> ids;
  std::optional<int> reported;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    // Only the ids are gathered under the lock because HandOut takes it for each record. They come
    // in ascending order, the order of the map.
    for (const auto& [id, device] : S().devices) ids.push_back(id);
    reported = S().reportedCount;
  }
  // On entry the count is the array's capacity; a negative one counts as 0. With three devices and
  // room for two, two records are filled and 2 is written back, unless a reported count is set,
  // which changes the number but not the records.
  const int room = std::max(*count, 0);
  int filled = 0;
  for (uint16_t id : ids) {
    if (filled >= room) break;
    // A device removed since the ids were gathered yields no record and leaves no gap in the
    // array.
    if (auto info = HandOut(id)) array[filled++] = *info;
  }
  *count = reported ? *reported : filled;
}

FAKE_EXPORT void Corvane_FreeDeviceInfo(FakeDeviceInfo info) {
  Entry e("Corvane_FreeDeviceInfo", Num(info.deviceID));
  std::lock_guard<std::mutex> lock(S().mutex);
  // Only the name pointer identifies the record, so the caller must return it unchanged; the other
  // text pointers are not looked at.
  auto it = S().out.find(info.deviceName);
  if (it == S().out.end()) {
    ++S().recordsBadBack;
    return;
  }
  ++S().recordsBack;
  // Frees every text of the record, the name included, so all its pointers end here. Erasing the
  // entry then lets a repeated return be counted as a bad one.
  for (char* text : it->second) free(text);
  S().out.erase(it);
}
