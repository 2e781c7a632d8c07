#pragma once
// What the application asks of the desktop around it: the dock icon, the
// process activity and the optional test-automation library. UI thread.

// The dock icon has no counterpart here: the flag is kept and the first
// call logs "SetDockIconVisible: not available on this platform".
void SetDockIconVisible(bool visible);
bool IsDockIconVisible();

// Process activities (which keep the system from idling the process) have
// no counterpart here: one "not available" line at the begin.
void BeginProcessActivity();
void EndProcessActivity();

// "<program folder>/../lib/libtestability.so", loaded only when owned by
// root or by the program's owner and writable by nobody else; its "somain"
// is called. Otherwise, or without the file, one warning.
void LoadTestabilityLibrary();
