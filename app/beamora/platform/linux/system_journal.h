#pragma once
// The user's journal of the current boot as text.

#include <QString>

// Writes at most the last `maxEntries` entries of the current boot, one
// "<time> <identifier>: <message>" line each, to `path`. False when no
// journal can be opened or the file cannot be written.
bool WriteSystemJournal(const QString& path, int maxEntries = 10000);
