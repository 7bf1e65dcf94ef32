#pragma once
// The program's window: a menu bar above the designed window, which keeps
// its client area, controls and keyboard order as they are (the frame grows
// by the menu bar's height). Every action of the window is in a menu with
// its shortcut, and runs the very handler its control runs; the backups'
// commands live in the File menu. Actions are built once, and enabled from
// one state function.

#include <QWidget>
#include <array>

#include "backup/History.h"

class QAction;
class QActionGroup;
class QDialog;
class QMenu;
class QMenuBar;
class TForm1;

namespace backups {
class Backups;
}

class MenuWindow : public QWidget {
  Q_OBJECT
 public:
  // Takes `form` in as its client area; `form` must outlive the window.
  explicit MenuWindow(TForm1& form, backup::History history = backup::History());
  ~MenuWindow() override;

  QMenuBar* MenuBar() const { return m_menuBar; }
  backups::Backups& Backups() { return *m_backups; }
  TForm1& Form() { return m_form; }

  // Closing on SIGINT or SIGTERM: the close path without the question.
  void CloseWithoutAsking();

  // The one state function: what is enabled, checked and named.
  void UpdateActions();

  // The actions, by menu.
  QAction* saveAct = nullptr;
  QAction* openAct = nullptr;
  QAction* historyAct = nullptr;
  QAction* quitAct = nullptr;
  QAction* portAct = nullptr;
  QAction* readAct = nullptr;
  QAction* eepromAct = nullptr;
  std::array<QAction*, 3> profileActs{};
  QAction* stopAct = nullptr;
  std::array<QAction*, 3> tabActs{};
  QAction* troubleshootingAct = nullptr;
  QAction* aboutAct = nullptr;

  // The README's troubleshooting table, as the Help menu shows it (HTML).
  static QString TroubleshootingText();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateActions();
  void CreateMenus();
  void ShowTroubleshooting();
  void ShowAbout();
  // Asked once when the controller holds edits not stored: false to stay open.
  bool MayClose();
  void ShowNotYetStored();

  TForm1& m_form;
  QMenuBar* m_menuBar = nullptr;
  backups::Backups* m_backups = nullptr;
  QDialog* m_troubleshooting = nullptr;   // created on first use
  bool m_motorTestWired = false;
  QString m_eepromTip;   // EEPROM WRITE's own tooltip, while everything is stored
  bool m_ask = true;
};
