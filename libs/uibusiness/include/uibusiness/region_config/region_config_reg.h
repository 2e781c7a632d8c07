#pragma once
// Feeding the UI base library's region registry at start-up. UI thread.

#include <QString>
#include <functional>

#include "uibusiness/uibusiness_export.h"

// Makes the registry, runs every region-apply callback (first to last; ones
// appended during the walk run too; the list is kept), then registers the
// built-in actions, groups and region extra data. No guard against a second
// call.
UIBUSINESS_EXPORT void modRegionConfigReg_InitMgr();
// Appends a copy of `callback` (the same one may stand more than once).
UIBUSINESS_EXPORT void modRegRegionApplyOemCallBack(std::function<void()> callback);
// Drops every registered callback, not only the caller's.
UIBUSINESS_EXPORT void modUnRegRegionApplyOemCallBack();
// `callback` hears every SignalOnActionDataChange of the action manager, on
// the emitting thread (direct connection, for the manager's life). An empty
// callback connects nothing.
UIBUSINESS_EXPORT void modRegionConfig_ConnectActionMgrSignal(std::function<void(const QString&)> callback);
