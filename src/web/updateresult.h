#pragma once
// The installer's word on the last update. The installer runs after the
// program has ended, so it leaves its outcome in the program directory
// (update-result.txt: "ok" or "failed" on the first line, what happened on
// the second); the program takes it at its next start, once.

#include <QString>

struct TUpdateResult {
    bool Present = false;
    bool Ok = false;
    // What the installer said, as plain text of bounded length.
    QString Text;
};

// The file in the program directory.
QString UpdateResultPath();

// Reads the installer's outcome and removes the file, so it is told only
// once. A file that is not one (unreadable, too large, another first line)
// is removed as well and reads as a failure without text.
TUpdateResult TakeUpdateResult();
