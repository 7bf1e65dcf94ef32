/*
 * Puts the form into a window with a menu bar above it and offers its controls as menu actions. An
 * action for one of the form's buttons clicks that button, so the form's own handlers do the work,
 * while the backup actions go to m_backups. UpdateActions derives what is enabled, checked and
 * explained from the form and the backups; it runs on their signals, when one of four watched
 * controls is enabled or disabled, and before a menu opens. Closing goes through closeEvent, which
 * stops the motor test, lets MayClose ask about edits not stored, and only then closes the form.
 */
#include "app/menus/MenuWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "app/TabControl.h"
#include "app/Unit1.h"
#include "app/backups/Backups.h"
#include "platform/ErrorBox.h"
#include "platform/Guarded.h"
#include "platform/Settings.h"
#include "platform/widgets/MaskEdit.h"
#include "platform/widgets/RadioGroup.h"
#include <QElapsedTimer>

#ifndef TRIMDECK_VERSION
#define TRIMDECK_VERSION "0.0.0"
#endif

namespace {

const QString kNotStoredTip = QStringLiteral("Edits sent but not stored: they are lost when the controller loses power");
const QString kClosedTip = QStringLiteral("Open the port first: this needs the controller");

// Escaping comes first, since the tags put in afterwards must stay tags. Each pass replaces the
// first backtick left, opening and closing in turn, so four backticks give two code spans.
QString Escaped(QString text) {
  text = text.toHtmlEscaped();
  // `code` spans of the README
  for (bool open = true; text.contains(QLatin1Char('`')); open = !open)
    text.replace(text.indexOf(QLatin1Char('`')), 1, open ? QStringLiteral("<code>") : QStringLiteral("</code>"));
  return text;
}

}  // namespace

MenuWindow::MenuWindow(TForm1& form, backup::History history) : QWidget(nullptr), m_form(form) {
  setObjectName(QStringLiteral("MenuWindow"));
  // Position and flags are read while the form is still a window: setParent makes it a child, and
  // they would no longer describe a window.
  const QPoint at = form.pos();
  const Qt::WindowFlags flags = form.windowFlags();
  setWindowTitle(form.windowTitle());
  form.setParent(this, Qt::Widget);
  setWindowFlags(flags);
  m_backups = new backups::Backups(form, this, std::move(history));
  // Kept so that ShowNotYetStored can put the button's own tooltip back.
  m_eepromTip = form.Button3->toolTip();
  m_menuBar = new QMenuBar(this);
  m_menuBar->setObjectName(QStringLiteral("MenuBar"));
  CreateActions();
  // The menus go in before the bar is asked for its height, which depends on what it holds.
  CreateMenus();
  // The designed window lies under the menu bar, as it is.
  const int bar = m_menuBar->sizeHint().height();
  m_menuBar->setGeometry(0, 0, form.width(), bar);
  form.move(0, bar);
  // The window is the form plus the bar: a form 400 high under a bar of 22 gives a fixed height of
  // 422.
  setFixedSize(form.width(), form.height() + bar);
  move(at);
  // A widget has no signal for being enabled or disabled, so the event filter watches these four
  // for the event instead.
  for (QWidget* w : {static_cast<QWidget*>(form.Button1), static_cast<QWidget*>(form.Button2),
                     static_cast<QWidget*>(form.Button3), static_cast<QWidget*>(form.RadioGroup1)})
    w->installEventFilter(this);
  connect(m_backups, &backups::Backups::StateChanged, this, &MenuWindow::UpdateActions);
  connect(&form, &TForm1::ReplyHandled, this, &MenuWindow::UpdateActions);
  connect(form.TabControl1, &TTabControl::Change, this, &MenuWindow::UpdateActions);
  UpdateActions();
}

MenuWindow::~MenuWindow() {
  // The form is the caller's: it leaves before the children go.
  m_form.hide();
  m_form.setParent(nullptr);
}

void MenuWindow::CreateActions() {
  // Each control's action runs what the control runs: a click on it.
  auto make = [this](const QString& text, const QKeySequence& key, const QString& tip, auto&& run) {
    auto* a = new QAction(text, this);
    a->setShortcut(key);
    a->setStatusTip(tip);
    a->setToolTip(tip);
    connect(a, &QAction::triggered, this, Guarded([this, run] {
      // The pages may be built only after the first frame, and an action can reach for a control
      // on them, such as the motor test's check box.
      m_form.EnsurePages();
      run();
    }));
    return a;
  };
  // As a click with the mouse does: the focus moves to the control first, so
  // the one being left runs its own exit handler before the click's (the
  // port picker closes the port it opened; otherwise Open, disabling the
  // picker that still had the focus, had it close the port just opened).
  auto click = [](QAbstractButton* control) {
    // The focus moves only where a mouse click would move it: to an enabled, visible control that
    // takes focus by clicking. On a disabled control click() does nothing.
    if (control->isEnabled() && control->isVisible() && (control->focusPolicy() & Qt::ClickFocus))
      control->setFocus(Qt::MouseFocusReason);
    control->click();
  };
  saveAct = make(QStringLiteral("&Save Backup..."), QKeySequence::Save,
                 QStringLiteral("Read all three profiles into a backup file"), [this] { m_backups->SaveBackup(); });
  openAct = make(QStringLiteral("&Open Backup..."), QKeySequence::Open,
                 QStringLiteral("Compare a backup with the controller, and apply what you tick"),
                 [this] { m_backups->OpenBackup(); });
  historyAct = make(QStringLiteral("&History..."), QKeySequence(Qt::CTRL | Qt::Key_H),
                    QStringLiteral("The snapshots kept by themselves"), [this] { m_backups->ShowHistory(); });
  quitAct = make(QStringLiteral("&Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), QStringLiteral("Close the window"), [this] { close(); });

  portAct = make(QStringLiteral("&Open Port"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O),
                 QStringLiteral("Open or close the port"), [this, click] { click(m_form.Button1); });
  readAct = make(QStringLiteral("&Read Config"), QKeySequence(Qt::Key_F5), QStringLiteral("Read the configuration"),
                 [this, click] { click(m_form.Button2); });
  eepromAct = make(QStringLiteral("&EEPROM WRITE"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W),
                   QStringLiteral("Store what the controller holds in its EEPROM"), [this, click] { click(m_form.Button3); });
  auto* profiles = new QActionGroup(this);
  for (int i = 0; i < int(profileActs.size()); ++i) {
    // Texts and keys count from 1, the radio items from 0: for i = 2 this is Profile 3 on Ctrl+3,
    // clicking item 2.
    profileActs[i] = make(QStringLiteral("Profile &%1").arg(i + 1), QKeySequence(Qt::CTRL | (Qt::Key_1 + i)),
                          QStringLiteral("Switch the controller to profile %1").arg(i + 1),
                          [this, i, click] { click(m_form.RadioGroup1->Item(i)); });
    profileActs[i]->setCheckable(true);
    profiles->addAction(profileActs[i]);
  }
  // Escape is the window's own stop, seen before any control takes the key
  // (it still abandons typing in a masked field, and closes an open list):
  // an action owning it would swallow the key, so the item only shows it.
  stopAct = make(QStringLiteral("&Stop Motor Test\tEsc"), QKeySequence(), QStringLiteral("Clear \"Enable\""),
                 [this] {
                   // Clicked rather than unchecked, so that the box reacts as it does to the user.
                   // The test comes first because a click on a cleared box would start the test.
                   if (m_form.CheckBox[17]->isChecked()) m_form.CheckBox[17]->click();
                 });
  auto* tabs = new QActionGroup(this);
  for (int i = 0; i < int(tabActs.size()); ++i) {
    // The ampersand makes the first letter of the tab's text its menu key; the shortcuts run from
    // Alt+1 for the first tab.
    tabActs[i] = make(QLatin1Char('&') + m_form.TabControl1->Tabs()->tabText(i), QKeySequence(Qt::ALT | (Qt::Key_1 + i)),
                      QStringLiteral("Show the page"), [this, i] { m_form.TabControl1->SetTabIndex(i); });
    tabActs[i]->setCheckable(true);
    tabs->addAction(tabActs[i]);
  }
  troubleshootingAct = make(QStringLiteral("&Troubleshooting"), QKeySequence::HelpContents,
                            QStringLiteral("What to do when something does not work"), [this] { ShowTroubleshooting(); });
  aboutAct = make(QStringLiteral("&About Trimdeck"), QKeySequence(), QStringLiteral("Version, licence and where files live"),
                  [this] { ShowAbout(); });
}

void MenuWindow::CreateMenus() {
  QMenu* file = m_menuBar->addMenu(QStringLiteral("&File"));
  file->addActions({saveAct, openAct, historyAct});
  file->addSeparator();
  file->addAction(quitAct);
  QMenu* controller = m_menuBar->addMenu(QStringLiteral("&Controller"));
  controller->addActions({portAct, readAct, eepromAct});
  controller->addSeparator();
  for (QAction* a : profileActs) controller->addAction(a);
  controller->addSeparator();
  controller->addAction(stopAct);
  QMenu* view = m_menuBar->addMenu(QStringLiteral("&View"));
  for (QAction* a : tabActs) view->addAction(a);
  QMenu* help = m_menuBar->addMenu(QStringLiteral("&Help"));
  help->addActions({troubleshootingAct, aboutAct});
  for (QMenu* m : {file, controller, view, help}) {
    // Menus do not show their actions' tooltips by default, and here the tooltip says why an item
    // is disabled.
    m->setToolTipsVisible(true);
    // Catches up with changes that no connected signal announced, before the user sees the menu.
    connect(m, &QMenu::aboutToShow, this, &MenuWindow::UpdateActions);
  }
}

void MenuWindow::UpdateActions() {
  TForm1& f = m_form;
  // The check box can be connected only once the pages exist, so each run looks until then. The
  // flag keeps it to one connection; a second would run this twice for each toggle.
  if (!m_motorTestWired && f.PagesBuilt()) {
    m_motorTestWired = true;
    connect(f.CheckBox[17], &QCheckBox::toggled, this, &MenuWindow::UpdateActions);
  }
  const bool busy = m_backups->Busy();
  const bool open = f.ConnectionOpen;
  // PagesBuilt has to be asked first: before that the check box must not be touched.
  const bool motorTest = f.PagesBuilt() && f.CheckBox[17]->isChecked();
  // Passed on at each run, changed or not, so the receiver has to cope with hearing the same state
  // again.
  m_backups->PortStateChanged(open);

  // Saving and opening a backup need the line to themselves: an open port, no backup work under
  // way and no motor test.
  const bool needsLine = open && !busy && !motorTest;
  for (QAction* a : {saveAct, openAct}) {
    a->setEnabled(needsLine);
    // The closed port is named before the motor test, as the first thing to put right. With an
    // open port and only backup work in the way, the usual tip stays.
    a->setToolTip(!open ? kClosedTip : motorTest ? QStringLiteral("Stop the motor test first") : a->statusTip());
  }
  portAct->setText(f.Button1->text() == QLatin1String("Close") ? QStringLiteral("&Close Port") : QStringLiteral("&Open Port"));
  portAct->setEnabled(f.Button1->isEnabled() && !busy);
  readAct->setEnabled(f.Button2->isEnabled() && !busy);
  eepromAct->setEnabled(f.Button3->isEnabled() && !busy);
  for (QAction* a : {readAct, eepromAct}) a->setToolTip(open ? a->statusTip() : kClosedTip);
  for (int i = 0; i < int(profileActs.size()); ++i) {
    profileActs[i]->setEnabled(f.RadioGroup1->isEnabled() && !busy);
    // setChecked does not emit triggered, so following the form's profile here does not click the
    // radio button in turn.
    profileActs[i]->setChecked(f.RadioGroup1->ItemIndex() == i);
    profileActs[i]->setToolTip(f.RadioGroup1->isEnabled() ? profileActs[i]->statusTip()
                                                          : QStringLiteral("Read the configuration first"));
  }
  stopAct->setEnabled(motorTest);
  for (int i = 0; i < int(tabActs.size()); ++i) {
    tabActs[i]->setEnabled(!busy);
    tabActs[i]->setChecked(f.TabIndex() == i);
  }
  ShowNotYetStored();
}

void MenuWindow::ShowNotYetStored() {
  // The button keeps its text; bold and its tooltip say it.
  QPushButton* b = m_form.Button3;
  const bool notStored = m_backups->NotYetStored();
  // The button's own font remembers what was shown last, so the many runs of UpdateActions change
  // nothing while the state is the same.
  if (b->font().bold() == notStored) return;
  QFont font = b->font();
  font.setBold(notStored);
  b->setFont(font);
  b->setToolTip(notStored ? kNotStoredTip : m_eepromTip);
}

bool MenuWindow::eventFilter(QObject* watched, QEvent* event) {
  // The event is only looked at: the base class lets it go on to the control.
  if (event->type() == QEvent::EnabledChange) UpdateActions();
  return QWidget::eventFilter(watched, event);
}

// m_ask stays false afterwards, so a later close does not ask either. MayClose then returns at
// once, without the check of a half-typed field, but closeEvent still stops the motor test and
// closes the form.
void MenuWindow::CloseWithoutAsking() {
  m_ask = false;
  close();
}

bool MenuWindow::MayClose() {
  // With the port closed no EEPROM write could be sent, so there is nothing to offer.
  if (!m_ask || !m_form.ConnectionOpen) return true;
  // A battery field records its typing when it is left, and closing leaves
  // it; typing it refuses to be left with keeps the window open (its box
  // says how to go on).
  if (auto* field = qobject_cast<TMaskEdit*>(m_form.focusWidget()); field && field->isModified()) {
    // The exit runs before the refusal is asked about, so typing that the field accepts is
    // recorded before the edits are looked at below.
    field->SimulateExit();
    if (field->WouldRefuseExit()) return false;
  }
  // An edit still counting down goes to the controller now, and is asked
  // about as any edit not stored (its acknowledgement may come later).
  bool editSent = false;
  guard::Run([this, &editSent] { editSent = m_form.PushPendingEdit(); });
  // A function and not a value, because the wait below asks again on each turn while replies
  // change the answer.
  const auto notStored = [this] { return m_backups->NotYetStored() || m_backups->EepromPending(); };
  // An edit pushed just now counts by itself: until its acknowledgement arrives, NotYetStored may
  // not know of it.
  if (!editSent && !m_backups->NotYetStored()) return true;
  QMessageBox box(QMessageBox::Question, QStringLiteral("Trimdeck"),
                  QStringLiteral("The controller holds edits that no EEPROM write has stored: they are lost when it "
                                 "loses power."),
                  QMessageBox::NoButton, this);
  QPushButton* store = box.addButton(QStringLiteral("Store to EEPROM"), QMessageBox::AcceptRole);
  box.addButton(QStringLiteral("Close without storing"), QMessageBox::DestructiveRole);
  QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box.setDefaultButton(store);
  // Escape or closing the box counts as Cancel and keeps the window open; Enter takes the default
  // and stores.
  box.setEscapeButton(cancel);
  box.exec();
  if (box.clickedButton() == cancel) return false;
  // What is left is the button to close without storing: the window may go, and the edits stay
  // only in the controller's memory.
  if (box.clickedButton() != store) return true;
  // With the button disabled no write is started, and the check after this block decides at once.
  if (m_form.Button3->isEnabled()) {
    m_form.Button3->click();
    // The window closes once the controller has said it stored, or the time is up.
    QElapsedTimer clock;
    clock.start();
    // The event loop must run here, or the controller's reply would never be handled. The wait
    // ends when nothing is left to store, when the connection closes or after 2000 ms.
    while (notStored() && m_form.ConnectionOpen && clock.elapsed() < 2000)
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  if (!notStored()) return true;
  // Not stored: the window stays, so that nothing is lost without a word.
  ErrorBox::Show(QStringLiteral("The edits were not stored: the controller did not confirm the EEPROM write"),
                 QStringLiteral("The window stays open. Try EEPROM WRITE again, or close without storing."));
  return false;
}

void MenuWindow::closeEvent(QCloseEvent* event) {
  // A motor spins no longer than it takes to ask.
  guard::Run([this] { m_form.EscapeStop(); });
  // EscapeStop has run by now, so the stop holds even when the user then cancels the close.
  if (!MayClose()) {
    event->ignore();
    return;
  }
  // The designed window's own close path: the motor stop, the port closed.
  m_form.close();
  event->accept();
}

// Turns the table in the README's Troubleshooting section into HTML, so that the dialog and the
// README say the same. The result is an empty string if the resource cannot be opened.
QString MenuWindow::TroubleshootingText() {
  QFile readme(QStringLiteral(":/README.md"));
  if (!readme.open(QIODevice::ReadOnly)) return {};
  const QStringList lines = QString::fromUtf8(readme.readAll()).split(QLatin1Char('\n'));
  QString html = QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\">");
  bool inSection = false, header = true;
  for (const QString& line : lines) {
    if (line.startsWith(QLatin1String("## "))) {
      // The next heading of the same level ends the section, so later tables stay out. The heading
      // must match in full: one with a further word after Troubleshooting would not start it.
      if (inSection) break;
      inSection = line == QLatin1String("## Troubleshooting");
      continue;
    }
    if (!inSection || !line.startsWith(QLatin1Char('|'))) continue;
    QStringList cells = line.split(QLatin1Char('|'));
    // The outer bars leave an empty piece at each end: a row with cells a and b splits into four
    // pieces, and the middle two are kept.
    cells = cells.mid(1, cells.size() - 2);
    // The rule under the header line is no row of data; it is known by a first cell that starts
    // with three dashes.
    if (!cells.isEmpty() && cells.first().trimmed().startsWith(QLatin1String("---"))) continue;
    html += QStringLiteral("<tr>");
    for (const QString& c : cells)
      html += (header ? QStringLiteral("<th>%1</th>") : QStringLiteral("<td>%1</td>")).arg(Escaped(c.trimmed()));
    html += QStringLiteral("</tr>");
    // Cleared after the first row written, so just that one gets header cells.
    header = false;
  }
  return html + QStringLiteral("</table>");
}

void MenuWindow::ShowTroubleshooting() {
  // Built at the first call and kept: later calls show the same dialog again without reading the
  // README anew.
  if (!m_troubleshooting) {
    m_troubleshooting = new QDialog(this);
    m_troubleshooting->setObjectName(QStringLiteral("TroubleshootingDialog"));
    m_troubleshooting->setWindowTitle(QStringLiteral("Troubleshooting"));
    m_troubleshooting->resize(640, 360);
    auto* text = new QTextBrowser(m_troubleshooting);
    text->setHtml(TroubleshootingText());
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, m_troubleshooting);
    // The standard Close button has the reject role, so the box reports it as rejected.
    connect(buttons, &QDialogButtonBox::rejected, m_troubleshooting, &QDialog::reject);
    auto* layout = new QVBoxLayout(m_troubleshooting);
    layout->addWidget(text);
    layout->addWidget(buttons);
  }
  // open() makes the dialog modal to its window and returns at once, so no nested event loop runs
  // here.
  m_troubleshooting->open();
}

void MenuWindow::ShowAbout() {
  // The text is rich text, so the paths are escaped: an ampersand or angle bracket in a folder's
  // name would otherwise be read as markup. All four values go into one arg call, so a percent
  // sign and digit inside a path is not taken for a place to fill.
  QMessageBox::about(
      this, QStringLiteral("About Trimdeck"),
      QStringLiteral("<p><b>Trimdeck %1</b><br>Sets up and watches a Korvex flight controller over a serial port.</p>"
                     "<p>Licence: Expat (MIT)</p>"
                     "<p>Settings: %2<br>Backups: %3 (proposed)<br>History: %4</p>")
          .arg(QStringLiteral(TRIMDECK_VERSION), SettingsKey::Location().toHtmlEscaped(),
               backups::Backups::DocumentsFolder().toHtmlEscaped(), m_backups->Snapshots().Folder().toHtmlEscaped()));
}
