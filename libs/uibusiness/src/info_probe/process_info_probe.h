#pragma once
// Figures of a process for the runtime-information report. Any thread; each
// call blocks until its answer is complete. Log lines: information level,
// tag "infocollector".

#include <QString>
#include <string>

// Runs `cmdline` through the shell and answers everything it wrote to its
// standard output (its exit status is not looked at); empty when it cannot
// be started ("execute cmdline failed:{}").
std::string executeCmdline(const char* cmdline);

// The number of open files of `pid` (entries of /proc/<pid>/fd); 0 and
// "[Get Process Handle Info][Failed]" when they cannot be listed.
int getProcessHandleCount(int pid);

// The thread count of `pid` ("Threads:" of /proc/<pid>/status) as decimal
// text followed by "\n"; a null QString and "[Get Process Threads Info][Failed]"
// when it cannot be read.
QString getProcessThreadsInfo(int pid);
