#pragma once
// The port folder: entries COM1 .. COM32 (symlinks to serial devices, or device
// nodes) name the ports with those numbers. TRIMDECK_PORT_DIR chooses it; by
// default it is $XDG_RUNTIME_DIR/trimdeck/ports (without XDG_RUNTIME_DIR:
// trimdeck-<uid>/ports in the temp folder), where trimdeck-sim registers.
//
// Whoever can write into the folder decides which device a COM number opens,
// so a folder is used only when it and the folders above it, up to a sticky
// or root-owned one, belong to the user (or root) and are not writable by
// group or others. A missing folder is simply empty.
//
// A simulator holds an flock on COM<n>.lock beside its entry while it runs;
// an entry whose lock nobody holds was left by a simulator that is gone.

#include <QString>

namespace PortFolder {

inline constexpr char kLockSuffix[] = ".lock";

QString Path();                       // the folder configured (may not exist)
QString EntryPath(int comNumber);     // Path() + "/COM<n>"
bool IsDefault();                     // TRIMDECK_PORT_DIR is not set

// Why `dir` must not be used, in one line; empty when it may be (or is missing).
QString Problem(const QString& dir);
// The folder resolved, when it exists and may be used; empty otherwise.
QString UsableDir();

// Creates `dir` with mode 0700 where missing, only its last level (with
// `withParent` the one above it too), then checks it. False with the reason.
bool Prepare(const QString& dir, bool withParent, QString* why);

// The entry has a lock file beside it that no running simulator holds.
bool OwnerGone(const QString& entryPath);

}  // namespace PortFolder
