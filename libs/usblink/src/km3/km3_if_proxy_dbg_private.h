#pragma once
// The debug proxy's private part: one proxy private part (queue flag, sink,
// held interface, opens) shared as a virtual base with the firmware-update
// part.

#include <memory>

#include "km3/km3_if_proxy_private.h"

namespace NS_USBLINK {

class USBLINK_EXPORT Km3IfProxyFwup : public virtual Km3IfProxyPrivate {
 public:
  Km3IfProxyFwup() : Km3IfProxyPrivate(nullptr, true) {}
  ~Km3IfProxyFwup() override = default;
};

class USBLINK_EXPORT Km3IfProxyDbgPrivate : public virtual Km3IfProxyPrivate, public Km3IfProxyFwup {
 public:
  Km3IfProxyDbgPrivate() : Km3IfProxyPrivate(nullptr, true) {}
  ~Km3IfProxyDbgPrivate() override = default;
  virtual bool Open(std::shared_ptr<Km3IfProxy> relay);
  using Km3IfProxyPrivate::Open;
};

}  // namespace NS_USBLINK
