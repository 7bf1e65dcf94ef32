#pragma once
// The port folder: entries COM1 .. COM32 (symlinks to serial devices, or device
// nodes) name the ports with those numbers. TRIMDECK_PORT_DIR chooses it; by
// default it is $XDG_RUNTIME_DIR/trimdeck/ports (without XDG_RUNTIME_DIR:
// trimdeck-<uid>/ports in the temp folder), where trimdeck-sim registers.
//
// Whoever can write into the folder decides which device a COM number opens,
// so a folder is used only when it and the folders above it, up to a sticky
// or root-owned one, belong to the user (or root) and are not writable by
// group or others, and when every link on the way to it belongs to the user
// (or root). A missing folder is simply empty.
//
// The folder is opened once, one level at a time without following a link
// the kernel would resolve on its own; the checks are made on that open
// folder, and what is inside is looked at through it. A name swapped after
// the checks changes nothing.
//
// A simulator holds an flock on COM<n>.lock beside its entry while it runs;
// an entry whose lock nobody holds was left by a simulator that is gone.

#include <QString>

namespace PortFolder {

inline constexpr char kLockSuffix[] = ".lock";

QString Path();                       // the folder configured (may not exist)
QString EntryPath(int comNumber);     // Path() + "/COM<n>"
bool IsDefault();                     // TRIMDECK_PORT_DIR is not set

// A port folder, open and checked. Move-only; closes its descriptor.
class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens and checks `dir`. Closed when it is missing (`problem` empty) or
  // must not be used (`problem` says why, in one line).
  static Folder Open(const QString& dir, QString* problem = nullptr);

  bool IsOpen() const { return m_fd >= 0; }
  int Descriptor() const { return m_fd; }   // for openat, fstatat, readlinkat
  // Where the open folder is, without links. Only the user (or root) can
  // change what it names: every level of it up to a sticky or root-owned
  // folder was checked.
  QString Resolved() const { return m_path; }

 private:
  int m_fd = -1;
  QString m_path;
};

// Why `dir` must not be used, in one line; empty when it may be (or is missing).
QString Problem(const QString& dir);
// The configured folder, open, when it exists and may be used; closed otherwise.
Folder Usable();

// Creates `dir` with mode 0700 where missing, only its last level (with
// `withParent` the one above it too), then checks it. False with the reason.
bool Prepare(const QString& dir, bool withParent, QString* why);

// The entry `name` in `folder` has a lock file beside it that no running
// simulator holds.
bool OwnerGone(const Folder& folder, const QString& name);

}  // namespace PortFolder
