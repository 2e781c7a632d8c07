#pragma once
// Starting and ending companion processes. Both run on the caller's thread
// and wait for nothing but the system calls; failures are logged under
// "marl.dpxdevice", never reported to the caller.

#include <functional>
#include <string>
#include <vector>

#include "marl/base/filesystem/path.h"
#include "marl/dpx_device/marldpxdevice_export.h"

namespace marl::dpx_device {

// Starts the executable (a folder stands for "<folder>/Contents/MacOS/<stem>")
// with exactly `params` (UTF-32, passed as UTF-8) as its arguments, as a
// detached process of its own session whose end is reaped here. Changes no
// mode: a file that is not executable is logged and not started.
MARLDPXDEVICE_EXPORT void StartProcess(const marl::base::filesystem::Path& path,
                                       const std::vector<std::wstring>& params);

// Test hook: while a recorder is set, StartProcess logs its line, hands the
// path and arguments to it and starts nothing. An empty function clears it.
using StartProcessRecorder =
    std::function<void(const marl::base::filesystem::Path& path, const std::vector<std::wstring>& params)>;
MARLDPXDEVICE_EXPORT void SetStartProcessRecorder(StartProcessRecorder recorder);

// SIGKILLs every process of the caller's user, except the caller, whose
// executable (/proc/<pid>/exe) has the stem of `name` ("Corvane Pod.app":
// "Corvane Pod"). Does not wait for them to end.
MARLDPXDEVICE_EXPORT void TerminateRunningApp(const std::string& name);

}  // namespace marl::dpx_device
