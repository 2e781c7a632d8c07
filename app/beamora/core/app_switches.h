#pragma once
// The command-line switches. Each reader compares its switch with every
// element of the argument list (the program path included), exactly and
// case-sensitively, and logs "<reader> <argument>" (tag "App") on a match.

#include <QStringList>

// Default: QCoreApplication::arguments().
QStringList AppArguments();

bool IsDaemonParam(const QStringList& args = AppArguments());
bool IsActiceDaemonParam(const QStringList& args = AppArguments());
bool IsAppLoadBySDKImbed(const QStringList& args = AppArguments());
// False with "no_show", else the negation of `daemon`.
bool NeedShowWindow(bool daemon, const QStringList& args = AppArguments());
// The seconds of the first "delay=N" argument that splits at '=' into
// exactly two parts, capped to 60 ("delay {} capped to 60 s"); 0 when none
// or N is not a positive decimal number.
int DelaySeconds(const QStringList& args = AppArguments());
// Daemon mode only (the caller's test): blocks DelaySeconds() seconds.
void DelayByParam(const QStringList& args = AppArguments());
