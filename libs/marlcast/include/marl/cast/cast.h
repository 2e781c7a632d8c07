#pragma once

// The cast module's interface. The client API and the cast-connect library
// call its operations by their virtual slot, so the order below is a contract
// between deliverables: the destructors, OnStart, OnResume, OnPause, OnStop
// (the module base), then slots 6 to 27 in declaration order.
//
// Every operation runs on the framework's logic executor (the client API posts
// each call there; direct callers keep to it): the module takes no lock. Until
// Start has made the session manager, every operation but GetSignals answers
// false, 0, ConStateNotConnected or an empty record and touches nothing. A
// cast id is never 0: 0 from StartCast means failure.

#include <cstdint>

#include "marl/base/module/module.h"
#include "marl/cast/cast_signals.h"
#include "marl/cast/cast_types.h"

namespace marl::cast {

class __attribute__((visibility("default"))) Cast : public marl::base::module::Module {
 public:
  // Valid as long as the module lives, also before Start.
  virtual CastSignals& GetSignals() = 0;
  virtual ConnectionState GetConnectionState() = 0;
  // Starts a UCP server for a room; true when it listens.
  virtual bool CreateConnection(const ConnectionParams& params) = 0;
  virtual bool DestroyConnection() = 0;
  // The pod's UCP link handle; 0 or below: the link is gone.
  virtual bool SetDpxDeviceComHandle(long long handle) = 0;
  virtual bool SetDpxDpSupportState(bool support) = 0;
  virtual bool SetHostTlsSupportState(bool support) = 0;
  virtual bool SetCastVideoInfo(const VideoCastInfo& info) = 0;
  // The new cast id; 0 on failure (the id is taken all the same).
  virtual int StartCast() = 0;
  virtual bool StopCast(int castId) = 0;
  virtual bool IsCastWorking(int castId) = 0;
  virtual bool SetEnableCastVoice(bool enable) = 0;
  virtual bool GetEnableCastVoice() = 0;
  virtual CastStateInfo GetCastStateInfo() = 0;
  virtual bool SetDpxAudioDeviceInfo(const AudioInfo& info) = 0;
  virtual HostDevBaseInfo GetHostBaseInfo() = 0;
  virtual void SetAudioTalkId(int talkId) = 0;
  virtual bool StopCast2(int castId, bool notify) = 0;
  // This computer as the room's UCP client; handle 0 clears the client link.
  virtual void SetUcpClient(long long handle, NetType netType) = 0;
  virtual bool SetHostConfigInfo(const HostDevConfigInfo& info) = 0;
  // Start makes a new session manager each time; Stop disconnects the event
  // forwarders first, then removes the pod session and the room connections.
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

}  // namespace marl::cast
