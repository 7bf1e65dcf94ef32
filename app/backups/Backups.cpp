/*
 * Runs the backup, apply, store and snapshot work against the connected controller. A run takes a
 * BusyScope, then a LineRun, gives its line to a backup::Controller, and reports a Failure once
 * both scopes have ended. Opening a file or a history snapshot reads the same profiles from the
 * controller and shows the comparison, whose buttons lead back to Apply and StoreToEeprom.
 * Meanwhile OnReplyHandled watches the window's own traffic for first reads, edits and EEPROM
 * replies. m_busy keeps runs from overlapping, and PortStateChanged must hear of each open and
 * close, because the first-read and not-stored marks belong to one connection.
 */
#include "app/backups/Backups.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "app/Unit1.h"
#include "app/backups/CompareDialog.h"
#include "app/backups/WindowLine.h"
#include "backup/Files.h"
#include "backup/Steps.h"
#include "platform/ErrorBox.h"
#include "platform/Guarded.h"
#include "platform/serial/SerialLine.h"
#include "proto/Replies.h"

#ifndef TRIMDECK_VERSION
#define TRIMDECK_VERSION "0.0.0"
#endif

namespace backups {
namespace {

using backup::Backup;
using backup::Failure;
using backup::ProfileBackup;
using backup::ProfileImages;

// Adjacent literals join at compile time, so the version must be a string literal; with the
// fallback this reads "trimdeck 0.0.0".
const QString kProgram = QStringLiteral("trimdeck " TRIMDECK_VERSION);

// How a run that ended early left the controller, for the status line.
QString Outcome(const Failure& f, const WindowLine& line, const backup::Controller& c, const QString& what) {
  // Current() counts from 0 and is negative while unknown: 2 is shown as "profile 3".
  const QString where = c.Current() >= 0 ? QStringLiteral("the controller is on profile %1").arg(c.Current() + 1)
                                          : QStringLiteral("the controller's profile is not known");
  // A cancel arrives as a Failure too, so the line is asked first; otherwise the user's own cancel
  // would be worded as a fault.
  if (line.Cancelled()) return QStringLiteral("%1 cancelled; %2").arg(what, where);
  return QStringLiteral("%1 failed: %2; %3").arg(what, f.message, where);
}

// Finishes a backup put together here: orders the profiles by number and stamps the UTC time and
// the program. Call it after the last profile has been added.
void Sort(Backup& b) {
  std::sort(b.profiles.begin(), b.profiles.end(),
            [](const ProfileBackup& x, const ProfileBackup& y) { return x.profile < y.profile; });
  b.written = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
  b.program = kProgram;
}

// Marks a run of steps, for the menu's state.
class BusyScope {
 public:
  // Sets the flag without looking at its old value, and the destructor clears it the same way, so
  // scopes must not nest: callers test m_busy first.
  explicit BusyScope(bool& busy, Backups& owner) : m_busy(busy), m_owner(owner) {
    m_busy = true;
    emit m_owner.StateChanged();
  }
  // Runs when an exception passes through as well. The scope is declared before the LineRun, so it
  // ends after it, and slots of StateChanged find the run already gone.
  ~BusyScope() {
    m_busy = false;
    emit m_owner.StateChanged();
  }

 private:
  bool& m_busy;
  Backups& m_owner;
};

}  // namespace

// The window is the QObject parent and deletes this object; form is held by reference and must
// stay alive as long as it is used here.
Backups::Backups(TForm1& form, QWidget* window, backup::History history)
    : QObject(window), m_form(form), m_window(window), m_history(std::move(history)) {
  connect(&form, &TForm1::ReplyHandled, this, &Backups::OnReplyHandled);
  // EEPROM WRITE keeps a snapshot of what the controller held before it;
  // its own handler then runs as it always does. (Should the button ever be
  // wired otherwise, it keeps its own wiring and takes no snapshot.)
  if (disconnect(form.Button3, &QPushButton::clicked, &form, nullptr))
    connect(form.Button3, &QPushButton::clicked, this, Guarded(this, &Backups::OnEepromButton));
}

Backups::~Backups() = default;

QString Backups::ProposedName(int comNumber, const QDateTime& local) {
  // Port 4 on 5 March 2025 at 08:07 gives "trimdeck-COM4-2025-03-05-0807.json". MM is the month
  // and mm the minute, and the time has no colon because Windows file names cannot hold one.
  return QStringLiteral("trimdeck-COM%1-%2.json").arg(comNumber).arg(local.toString(QStringLiteral("yyyy-MM-dd-HHmm")));
}

QString Backups::DocumentsFolder() {
  // A desktop without a documents folder starts in the home folder instead.
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  return QDir(documents).exists() ? documents : QDir::homePath();
}

// ---- Save Backup ---------------------------------------------------------------

void Backups::SaveBackup() {
  QFileDialog dialog(m_window, QStringLiteral("Save Backup"),
                     DocumentsFolder() + QLatin1Char('/') + ProposedName(m_form.AfComPort1->ComNumber()),
                     QStringLiteral("Backups (*.json);;All files (*)"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QStringLiteral("json"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  SaveBackupTo(dialog.selectedFiles().first());
}

bool Backups::MotorTestRunning() {
  // The order matters: the check box is touched only once the pages are built.
  if (!m_form.PagesBuilt() || !m_form.CheckBox[17]->isChecked()) return false;
  // The steps pause polling and switch profiles: not under a spinning motor.
  m_form.ShowStatus(QStringLiteral("Stop the motor test first: backups pause polling and switch profiles"));
  return true;
}

// Returns true only once the file is written. The inner block ends before the file is written or a
// box is shown, so neither keeps the controller's line occupied.
bool Backups::SaveBackupTo(const QString& path) {
  // MotorTestRunning comes last because it writes to the status line; the other two refusals are
  // silent.
  if (m_busy || !m_form.ConnectionOpen || MotorTestRunning()) return false;
  Backup b;
  QString failure;
  bool cancelled = false;
  {
    const BusyScope busy(m_busy, *this);
    LineRun run(m_form);
    // Starting the run may have pushed an edit that was still waiting. The controller then holds
    // something its EEPROM does not, whatever becomes of the backup.
    if (run.EditPushed()) SetNotStored(true);
    ProgressObserver progress(m_window, QStringLiteral("Save Backup"), run.Line());
    backup::Controller c(run.Line(), progress, WindowLine::kTries + 1);
    try {
      b = backup::ReadProfiles(c, progress, backup::AllProfiles(), kProgram);
    } catch (const Failure& f) {
      failure = Outcome(f, run.Line(), c, QStringLiteral("Backup"));
      // Copied out now because run goes out of scope with this block.
      cancelled = run.Line().Cancelled();
    }
  }
  // Outcome never gives an empty text, so an empty string stands for success.
  if (!failure.isEmpty()) {
    m_form.ShowStatus(failure);
    // A failure (not a cancel) also gets a box: the status line's text goes
    // with its period, and a lost line's own box may stand before it.
    if (!cancelled) ErrorBox::Show(failure + QStringLiteral("; no backup was written"));
    return false;
  }
  QString error;
  // A read that threw has already returned above, so a partial set of profiles does not reach the
  // file.
  if (!backup::WriteFileAtomically(path, backup::WriteBackup(b), &error)) {
    m_form.ShowStatus(QStringLiteral("Backup not saved: ") + error);
    ErrorBox::Show(QStringLiteral("Backup not saved: ") + error);
    return false;
  }
  m_form.ShowStatus(QStringLiteral("Backup saved: ") + QFileInfo(path).fileName());
  // A profile read here for the first time in this connection is kept as
  // any first read is: the state before any edit.
  for (const ProfileBackup& p : b.profiles) {
    // The set is shared with OnReplyHandled, so a profile counts as first read once per
    // connection, whichever way it was read. With 0 already in the set and 0, 1 and 2 read here,
    // snapshots are made for 1 and 2.
    if (m_firstReadKept.contains(p.profile)) continue;
    m_firstReadKept.insert(p.profile);
    Backup first;
    first.activeProfile = p.profile;
    first.profiles.push_back(p);
    Sort(first);
    Keep(first, backup::History::kFirstRead);
  }
  return true;
}

// ---- Open Backup: compare, apply, store ------------------------------------------

void Backups::OpenBackup() {
  QFileDialog dialog(m_window, QStringLiteral("Open Backup"), DocumentsFolder(),
                     QStringLiteral("Backups (*.json);;All files (*)"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  OpenBackupFile(dialog.selectedFiles().first());
}

void Backups::OpenBackupFile(const QString& path) {
  if (MotorTestRunning()) return;
  // The file is read before the port is checked, so a bad file is reported even while the port is
  // closed.
  const backup::LoadedBackup loaded = backup::LoadBackupFile(path);
  if (!loaded.error.isEmpty()) {
    ErrorBox::Show(loaded.error + QStringLiteral("; nothing was sent"));
    return;
  }
  if (m_busy || !m_form.ConnectionOpen) return;
  // Only the profiles in the file are asked for: a file with 0 and 3 leaves the others unread and
  // out of the comparison.
  std::vector<int> profiles;
  for (const ProfileBackup& p : loaded.backup.profiles) profiles.push_back(p.profile);
  Backup held;
  QString failure;
  {
    const BusyScope busy(m_busy, *this);
    LineRun run(m_form);
    if (run.EditPushed()) SetNotStored(true);
    ProgressObserver progress(m_window, QStringLiteral("Open Backup"), run.Line());
    backup::Controller c(run.Line(), progress, WindowLine::kTries + 1);
    try {
      held = backup::ReadProfiles(c, progress, profiles, kProgram);
    } catch (const Failure& f) {
      failure = Outcome(f, run.Line(), c, QStringLiteral("Reading the controller"));
    }
  }
  // held stays empty when ReadProfiles throws, so there is nothing to compare with.
  if (!failure.isEmpty()) {
    m_form.ShowStatus(failure);
    return;
  }
  // Built once and reused; connecting again on each opening would make one click run Apply several
  // times.
  if (!m_compare) {
    m_compare = new CompareDialog(m_window);
    connect(m_compare, &CompareDialog::ApplyClicked, this, Guarded(this, &Backups::Apply));
    connect(m_compare, &CompareDialog::StoreClicked, this, Guarded(this, &Backups::StoreToEeprom));
  }
  m_compare->Show(path, loaded.backup, held, loaded.warnings);
}

void Backups::Apply() {
  if (!m_compare || m_busy || !m_form.ConnectionOpen || MotorTestRunning()) return;
  CompareModel& model = m_compare->Model();
  const std::vector<int> profiles = model.TickedProfiles();
  if (profiles.empty()) return;
  // Permission from an earlier apply ends here, before the controller changes. It is given again
  // at the end, and only if the read-backs hold.
  m_compare->SetStoreAvailable(false);
  Backup before;
  QString failure;
  bool pushed = false, allHold = true;
  std::vector<int> done;
  {
    const BusyScope busy(m_busy, *this);
    LineRun run(m_form);
    if (run.EditPushed()) SetNotStored(true);
    ProgressObserver progress(m_window, QStringLiteral("Apply"), run.Line());
    backup::Controller c(run.Line(), progress, WindowLine::kTries + 1);
    try {
      progress.Step(QStringLiteral("reading the status"));
      before.activeProfile = c.ActiveProfile();
      backup::ForEachProfile(c, progress, before.activeProfile, profiles, [&](int p, const QString& step) {
        progress.Step(step + QStringLiteral(": reading the configuration"));
        const ProfileImages now = c.Read();
        // Recorded before the push, so the snapshot has the old state even if the push breaks off.
        before.profiles.push_back(ProfileBackup{p, now});
        // The controller's image with only the ticked fields replaced: what
        // else it holds (counters included) goes back as it is.
        const ProfileImages sent = model.Applied(p, now);
        progress.Step(step + QStringLiteral(": pushing"));
        // Set ahead of the call, because a push that throws may already have changed something in
        // the controller.
        pushed = true;
        c.Push(sent);
        progress.Step(step + QStringLiteral(": reading back"));
        const ProfileImages back = c.Read();
        model.SetResults(p, back);
        done.push_back(p);
        // The whole images are compared, so a difference in an unticked field also refuses the
        // store.
        if (back != sent) allHold = false;
      });
    } catch (const Failure& f) {
      allHold = false;
      failure = Outcome(f, run.Line(), c, QStringLiteral("Apply"));
    }
  }
  // With 0 and 2 ticked and a failure while 2 is being read, done holds only 0, and 2 is marked
  // here.
  for (int p : profiles)
    if (std::find(done.begin(), done.end(), p) == done.end()) model.SetResult(p, QStringLiteral("not applied"));
  // Kept after a failure as well, as long as at least one profile had been read.
  if (!before.profiles.empty()) {
    Sort(before);
    Keep(before, backup::History::kBeforeApply);
  }
  if (pushed) SetNotStored(true);
  m_compare->SetStoreAvailable(allHold);
  m_compare->SetMessage(allHold ? QStringLiteral("Every ticked field holds. Store to EEPROM keeps them over a power cycle.")
                        : !failure.isEmpty() ? failure + QStringLiteral(": nothing can be stored")
                                             : QStringLiteral("The read-back differs: nothing can be stored"));
  // The pages show what the controller now holds (a line that went away
  // takes the window's lost-device path instead).
  if (m_form.Button2->isEnabled() && m_form.AfComPort1->Connected()) m_form.Button2->click();
}

void Backups::StoreToEeprom() {
  // The button's state records that the last apply read back equal. Testing it here holds back a
  // direct call as well as a click.
  if (!m_compare || m_busy || !m_form.ConnectionOpen || !m_compare->StoreButton()->isEnabled() || MotorTestRunning())
    return;
  // One apply allows one store, whether it succeeds or fails.
  m_compare->SetStoreAvailable(false);
  QString failure;
  Backup before, after;
  {
    const BusyScope busy(m_busy, *this);
    LineRun run(m_form);
    if (run.EditPushed()) SetNotStored(true);
    backup::Observer quiet;
    backup::Controller c(run.Line(), quiet, WindowLine::kTries + 1);
    try {
      // An empty list stands for the active profile, as in ReadActiveQuietly.
      before = backup::ReadProfiles(c, quiet, {}, kProgram);
      c.WriteEeprom();
      after = backup::ReadProfiles(c, quiet, {}, kProgram);
    } catch (const Failure& f) {
      failure = Outcome(f, run.Line(), c, QStringLiteral("Store to EEPROM"));
    }
  }
  // Each backup is filled only if its read returned. A write that throws leaves before filled and
  // after empty, so the earlier state is still kept.
  if (!before.profiles.empty()) Keep(before, backup::History::kBeforeEeprom);
  if (!after.profiles.empty()) Keep(after, backup::History::kAfterEeprom);
  if (!failure.isEmpty()) {
    m_compare->SetMessage(failure);
    return;
  }
  // Reached only when the write and both reads ended without a Failure.
  SetNotStored(false);
  m_compare->SetMessage(QStringLiteral("Stored in the controller's EEPROM"));
  m_form.ShowStatus(QStringLiteral("EEPROM UPDATED !"));
}

// ---- EEPROM WRITE, first reads, not yet stored -------------------------------------

void Backups::OnEepromButton() {
  Backup before;
  // Without a snapshot the write still goes ahead.
  if (ReadActiveQuietly(&before)) Keep(before, backup::History::kBeforeEeprom);
  // Set before the handler runs, so a reply can be matched to this click however soon it comes.
  // The reply or a change of port state clears it.
  m_eepromPending = true;
  m_form.Button3Click();
}

bool Backups::ReadActiveQuietly(Backup* out) {
  // Not while the motor test runs, before EEPROM WRITE or after it: polling
  // must not pause, nor Escape be held back, under a spinning motor.
  if (m_busy || !m_form.ConnectionOpen || (m_form.PagesBuilt() && m_form.CheckBox[17]->isChecked())) return false;
  QString failure;
  {
    const BusyScope busy(m_busy, *this);
    // The controller as it is: an edit still counting down is not pushed first.
    LineRun run(m_form, LineRun::PendingEdit::Leave);
    backup::Observer quiet;
    backup::Controller c(run.Line(), quiet, WindowLine::kTries + 1);
    try {
      *out = backup::ReadProfiles(c, quiet, {}, kProgram);
    } catch (const Failure& f) {
      failure = f.message;
    }
  }
  if (failure.isEmpty()) return true;
  m_form.ShowStatus(QStringLiteral("History not kept: ") + failure);
  emit HistoryFailed(failure);
  return false;
}

// Pairs replies into one profile: a status names it, then a servo reply and a misc reply must
// follow. Status 1, servo, misc can keep profile 1; status 1, servo, status 2, misc keeps nothing,
// because the second status clears m_servoSeen.
void Backups::OnReplyHandled(int command) {
  switch (command) {
    case cmdStatus: {
      const int p = proto::statusProfile(m_form.Rx.RxPayload);
      // A number at or above kProfileCount becomes -1, and then the servo reply does not count.
      m_statusProfile = p < proto::kProfileCount ? p : -1;
      m_servoSeen = false;
      break;
    }
    case cmdServoConf: m_servoSeen = m_statusProfile >= 0; break;
    case cmdMiscConf:
      // Both images of the profile the last status named: its first read in
      // this connection is the state before any edit.
      if (m_servoSeen && !m_firstReadKept.contains(m_statusProfile)) {
        // Marked before saving, so a save that fails is not tried again in this connection.
        m_firstReadKept.insert(m_statusProfile);
        Backup b;
        b.activeProfile = m_statusProfile;
        ProfileImages images;
        // This relies on the form having filled its arrays before it emits ReplyHandled. std::copy
        // checks no bounds, so the images must be at least as long as those arrays.
        std::copy(std::begin(m_form.ServoConf), std::end(m_form.ServoConf), images.servo.begin());
        std::copy(std::begin(m_form.MiscConf), std::end(m_form.MiscConf), images.misc.begin());
        b.profiles.push_back(ProfileBackup{m_statusProfile, images});
        Sort(b);
        Keep(b, backup::History::kFirstRead);
      }
      // The pair is used up; another misc reply needs a new servo reply before it.
      m_servoSeen = false;
      break;
    case cmdSetServoConf:
    case cmdSetMiscConf:
    case cmdSetMiscConfB: SetNotStored(true); break;
    case cmdEepromWrite:
      SetNotStored(false);
      if (m_eepromPending) {
        // Cleared before the timer is set, so one click leads to one later snapshot.
        m_eepromPending = false;
        // What was stored, once the reply's handler has ended.
        QTimer::singleShot(0, this, [this] {
          Backup after;
          if (ReadActiveQuietly(&after)) Keep(after, backup::History::kAfterEeprom);
        });
      }
      break;
  }
}

void Backups::PortStateChanged(bool open) {
  // A repeated report of the same state must not wipe the marks in the middle of a connection.
  if (open == m_wasOpen) return;
  m_wasOpen = open;
  // A new connection reads every profile afresh; a closed one tells nothing.
  m_firstReadKept.clear();
  m_statusProfile = -1;
  m_servoSeen = false;
  m_eepromPending = false;
  SetNotStored(false);
}

void Backups::SetNotStored(bool notStored) {
  // Callers may set the same value again and again; StateChanged goes out only on a real change.
  if (m_notStored == notStored) return;
  m_notStored = notStored;
  emit StateChanged();
}

void Backups::Keep(const Backup& snapshot, const QString& event) {
  QString error;
  // Save returns an empty string on failure. The caller is not told, so a lost snapshot does not
  // hold up a push or a write.
  if (m_history.Save(snapshot, QStringLiteral("COM%1").arg(m_form.AfComPort1->ComNumber()), event, &error).isEmpty()) {
    m_form.ShowStatus(QStringLiteral("History not kept: ") + error);
    emit HistoryFailed(error);
  }
  // A hidden list can wait, because ShowHistory refills it on opening.
  if (m_historyDialog && m_historyDialog->isVisible()) FillHistory();
}

// ---- History -------------------------------------------------------------------------

void Backups::ShowHistory() {
  // The dialog and its connections are made once; later calls only refill the list.
  if (!m_historyDialog) {
    m_historyDialog = new QDialog(m_window);
    m_historyDialog->setObjectName(QStringLiteral("HistoryDialog"));
    m_historyDialog->setWindowTitle(QStringLiteral("History"));
    m_historyDialog->resize(520, 320);
    m_historyList = new QTreeWidget(m_historyDialog);
    m_historyList->setRootIsDecorated(false);
    m_historyList->setHeaderLabels({QStringLiteral("Time"), QStringLiteral("Port"), QStringLiteral("Event"),
                                    QStringLiteral("Profiles")});
    auto* buttons = new QDialogButtonBox(m_historyDialog);
    QPushButton* compare = buttons->addButton(QStringLiteral("Compare"), QDialogButtonBox::ActionRole);
    QPushButton* folder = buttons->addButton(QStringLiteral("Show in folder"), QDialogButtonBox::ActionRole);
    buttons->addButton(QDialogButtonBox::Close);
    compare->setToolTip(QStringLiteral("Compare the snapshot with the controller (the port must be open)"));
    connect(compare, &QPushButton::clicked, this, Guarded([this] {
      const QTreeWidgetItem* item = m_historyList->currentItem();
      if (!item) return;
      if (!m_form.ConnectionOpen) {
        m_form.ShowStatus(QStringLiteral("Open the port to compare a snapshot with the controller"));
        return;
      }
      // Closed first, so the history does not stay open over the comparison.
      m_historyDialog->accept();
      // FillHistory put the path there. A snapshot then takes the same way as a file picked by
      // hand, checks included.
      OpenBackupFile(item->data(0, Qt::UserRole).toString());
    }));
    connect(folder, &QPushButton::clicked, this, [this] {
      // Creates the folder if it is not there yet, so there is something to open.
      QDir().mkpath(m_history.Folder());
      QDesktopServices::openUrl(QUrl::fromLocalFile(m_history.Folder()));
    });
    connect(buttons, &QDialogButtonBox::rejected, m_historyDialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(m_historyDialog);
    layout->addWidget(m_historyList);
    layout->addWidget(buttons);
  }
  FillHistory();
  // open() returns at once, so Keep can still refill the list while the dialog is showing.
  m_historyDialog->open();
}

void Backups::FillHistory() {
  m_historyList->clear();
  for (const backup::History::Entry& e : m_history.List()) {
    QStringList profiles;
    for (int p : e.profiles) profiles << QString::number(p);
    auto* item = new QTreeWidgetItem(m_historyList, {e.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                                     e.port, e.event, profiles.join(QStringLiteral(", "))});
    // The path is not displayed; it travels with the row for the Compare button.
    item->setData(0, Qt::UserRole, e.path);
  }
  for (int i = 0; i < m_historyList->columnCount(); ++i) m_historyList->resizeColumnToContents(i);
  // Clearing the list drops the selection, so the first row is chosen again and Compare has an
  // entry to work on.
  if (m_historyList->topLevelItemCount() > 0) m_historyList->setCurrentItem(m_historyList->topLevelItem(0));
}

}  // namespace backups
