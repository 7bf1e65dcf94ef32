#pragma once
// The profile steps over the window's own serial line. While a run lasts the
// window lets go of the line: polling stops, the reply watch stops, and
// received bytes reach the steps instead of the window's reply handler (which
// would apply them to the pages and answer a status reply with a profile
// switch). Waiting for a reply runs the event loop, so the window repaints
// and the progress dialog's Cancel is heard; a Cancel ends the run at the
// next request, and the steps' way back to the active profile still runs.

#include <QSignalBlocker>
#include <QString>
#include <memory>

#include "backup/Transport.h"
#include "proto/ReplyParser.h"

class QProgressDialog;
class QWidget;
class TForm1;

namespace backups {

class WindowLine : public backup::Transport {
 public:
  static constexpr int kTimeoutMs = 1000;
  static constexpr int kTries = 3;

  explicit WindowLine(TForm1& form) : m_form(form) {}

  backup::Reply Request(std::uint8_t command, const std::vector<std::uint8_t>& payload, const QString& what,
                        std::size_t minReply = 0) override;
  void Pause(int ms) override;
  QString Name() const override;

  // The next request ends the run with a Failure; the ones after it (the way
  // back) go out as usual.
  void Cancel() { m_cancelPending = m_cancelled = true; }
  bool Cancelled() const { return m_cancelled; }

 private:
  void Wait(int ms);
  TForm1& m_form;
  ReplyParser m_parser;
  bool m_cancelPending = false;
  bool m_cancelled = false;
};

// A run of steps on the window's line, from construction to destruction:
// the edit still counting down is pushed first (unless the run must see the
// controller as it was before it), then polling pauses; at the
// end polling resumes on a line that is still open, and a line that went
// away takes the window's own path for a lost device.
// While the steps hold the line, the user's keys, clicks and wheel turns on
// the window are held back (a profile click, Read Config or the motor test
// would otherwise reach the line in the middle of the steps); the progress
// dialog and other windows still take them.
class InputHold : public QObject {
 public:
  explicit InputHold(QWidget* window);
  ~InputHold() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* m_window;
};

class LineRun {
 public:
  enum class PendingEdit { Push, Leave };
  explicit LineRun(TForm1& form, PendingEdit pending = PendingEdit::Push);
  ~LineRun();
  LineRun(const LineRun&) = delete;
  LineRun& operator=(const LineRun&) = delete;
  WindowLine& Line() { return m_line; }
  // The edit counting down was pushed as the run began: its acknowledgement
  // goes to the steps, not to the window.
  bool EditPushed() const { return m_editPushed; }

 private:
  TForm1& m_form;
  bool m_editPushed = false;
  WindowLine m_line;
  std::unique_ptr<QSignalBlocker> m_quiet;
  InputHold m_hold;
};

// The steps' progress in a modal dialog with Cancel, shown after a short
// while (a quick run shows nothing); warnings are kept for the end.
class ProgressObserver : public backup::Observer {
 public:
  ProgressObserver(QWidget* parent, const QString& title, WindowLine& line);
  ~ProgressObserver() override;
  void Step(const QString& text) override;
  void Warn(const QString& text) override { m_warnings << text; }
  const QStringList& Warnings() const { return m_warnings; }

 private:
  QProgressDialog* m_dialog;
  QStringList m_warnings;
};

}  // namespace backups
