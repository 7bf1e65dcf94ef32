#pragma once
// The window's backups: Save Backup (every profile, into a file), Open
// Backup (compare, apply what is ticked, then store), the snapshots the
// history keeps by itself, and whether the controller holds edits that no
// EEPROM write has stored. Everything reaches the controller through the
// profile steps on the window's line, never through the page handlers.

#include <QDateTime>
#include <QObject>
#include <QDir>
#include <QSet>
#include <QString>

#include "backup/History.h"

class QDialog;
class QTreeWidget;
class QWidget;
class TForm1;

namespace backup {
class Controller;
}

namespace backups {

class CompareDialog;

class Backups : public QObject {
  Q_OBJECT
 public:
  Backups(TForm1& form, QWidget* window, backup::History history = backup::History());
  ~Backups() override;

  // The file dialogs (Qt's own, starting in the documents folder), then the work.
  void SaveBackup();
  void OpenBackup();
  void ShowHistory();

  // Reads every profile and writes them to `path`; the status line says how it went.
  bool SaveBackupTo(const QString& path);
  // Reads the file (a bad one: the reader's message, nothing sent), reads the
  // controller's profiles that it holds, and shows the comparison.
  void OpenBackupFile(const QString& path);
  // From the comparison: push the ticked fields, read back, compare.
  void Apply();
  // From the comparison, after an apply that held.
  void StoreToEeprom();

  // The port opened or closed (from the window's state).
  void PortStateChanged(bool open);

  CompareDialog* Comparison() const { return m_compare; }
  QDialog* HistoryDialog() const { return m_historyDialog; }
  backup::History& Snapshots() { return m_history; }

  // The controller has taken pushed edits that no EEPROM write has stored since.
  bool NotYetStored() const { return m_notStored; }
  // EEPROM WRITE was sent and its reply has not come yet.
  bool EepromPending() const { return m_eepromPending; }
  // A run of steps holds the line.
  bool Busy() const { return m_busy; }

  // "trimdeck-COM9-2025-01-31-1200.json"
  static QString ProposedName(int comNumber, const QDateTime& local = QDateTime::currentDateTime());
  static QString DocumentsFolder();

 signals:
  // NotYetStored() or Busy() changed.
  void StateChanged();
  // A snapshot could not be kept (the status line says it too); the user's
  // action went on.
  void HistoryFailed(const QString& message);

 private:
  // True, with a word on the status line, while the motor test runs.
  bool MotorTestRunning();
  void OnReplyHandled(int command);
  void OnEepromButton();
  void SetNotStored(bool notStored);
  // Keeps a snapshot; a failure only says so in the status line.
  void Keep(const backup::Backup& snapshot, const QString& event);
  // The active profile as the controller holds it, read quietly (no dialog).
  bool ReadActiveQuietly(backup::Backup* out);
  void FillHistory();

  TForm1& m_form;
  QWidget* m_window;
  backup::History m_history;
  CompareDialog* m_compare = nullptr;   // created on first use
  QDialog* m_historyDialog = nullptr;
  QTreeWidget* m_historyList = nullptr;
  bool m_notStored = false;
  bool m_busy = false;
  bool m_wasOpen = false;
  bool m_eepromPending = false;   // EEPROM WRITE sent, its reply not seen yet
  // The first read of each profile in a connection: the profile the last
  // status reply named, and which of its images have come since.
  int m_statusProfile = -1;
  bool m_servoSeen = false;
  QSet<int> m_firstReadKept;
};

}  // namespace backups
