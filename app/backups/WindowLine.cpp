/*
 * Borrows the window's serial port for a run of backup steps, each a request that waits for its
 * own reply. LineRun quiets the window: the user's input, the polling timer, the reply watch and
 * the port's signals. WindowLine then sends frames and reads the port's bytes itself, running the
 * event loop while it waits. ProgressObserver shows the steps and turns its Cancel into a flag
 * that the next Request throws on. Request reports its errors as backup::Failure, and LineRun's
 * destructor hands the line back when the run ends, also by an exception.
 */
#include "app/backups/WindowLine.h"

#include <QApplication>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QTimer>

#include "app/Unit1.h"
#include "platform/Error.h"
#include "platform/Timer.h"
#include "platform/serial/SerialLine.h"
#include "proto/Protocol.h"

namespace backups {

using backup::Failure;
using backup::Reply;

QString WindowLine::Name() const { return QStringLiteral("COM%1").arg(m_form.AfComPort1->ComNumber()); }

void WindowLine::Wait(int ms) {
  // The event loop runs, woken at least every few milliseconds to look at
  // the line; the window's own handlers for the line are blocked meanwhile.
  QTimer wake;
  wake.start(5);
  QElapsedTimer clock;
  clock.start();
  // The time is an upper limit: the first unread byte or a closed port ends the wait early, so
  // callers keep their own clock.
  while (clock.elapsed() < ms && m_form.AfComPort1->InCount() == 0 && m_form.AfComPort1->Connected())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// Wait may come back early, so the rest is asked for again: after 30 of 100 ms the next Wait gets
// 70.
void WindowLine::Pause(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) Wait(int(ms - clock.elapsed()));
}

Reply WindowLine::Request(std::uint8_t command, const std::vector<std::uint8_t>& payload, const QString& what,
                          std::size_t minReply) {
  SerialLine& port = *m_form.AfComPort1;
  // Looked at only here, once per request: a Cancel that comes while a reply is awaited lets that
  // request finish its tries first.
  if (m_cancelPending) {
    m_cancelPending = false;
    throw Failure{backup::kExitNoReply, QStringLiteral("cancelled")};
  }
  // Stays -1 until an answer is too short, then holds its size, which picks the message once the
  // tries are used up.
  int shortSize = -1;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    if (!port.Connected())
      throw Failure{backup::kExitPort, QStringLiteral("%1 closed during the %2").arg(Name(), what)};
    // Whatever came in before answers nothing asked now.
    while (port.InCount() > 0) port.ReadChar();
    // A fresh parser for each try, so that half a frame from the last one cannot swallow the start
    // of the new answer.
    m_parser = ReplyParser{};
    try {
      m_form.SendFrame(command, static_cast<std::uint8_t>(payload.size()), payload.data());
    } catch (const TrimdeckError& e) {
      // A frame that cannot be sent ends the request at once; only missing, damaged or short
      // answers are tried again.
      throw Failure{backup::kExitPort, QStringLiteral("%1: %2").arg(what, e.message())};
    }
    QElapsedTimer clock;
    clock.start();
    // The time runs from the sending, and late frames do not extend it: a silent line costs 3
    // tries of 1000 ms, 3 seconds in all.
    while (clock.elapsed() < kTimeoutMs) {
      Wait(int(kTimeoutMs - clock.elapsed()));
      bool corrupted = false;
      while (port.InCount() > 0 && !corrupted) {
        const ReplyParser::Fed fed = m_parser.Feed(port.ReadChar());
        if (fed == ReplyParser::Fed::Verified) {
          if (m_parser.RxCommand != command) continue;   // late: a poll's or a push's answer
          // A verified frame may still carry less than the caller needs. With a minReply of 10, an
          // answer of 8 bytes sets shortSize to 8 and the request goes out again.
          if (m_parser.RxSize < minReply) {
            shortSize = m_parser.RxSize;
            corrupted = true;
            continue;
          }
          Reply reply;
          reply.size = m_parser.RxSize;
          std::copy(std::begin(m_parser.RxPayload), std::end(m_parser.RxPayload), reply.payload.begin());
          return reply;
        }
        corrupted = fed == ReplyParser::Fed::BadChecksum;
      }
      if (corrupted) break;
    }
  }
  if (shortSize >= 0)
    throw Failure{backup::kExitNoReply, QStringLiteral("%1 answered the %2 with %3 bytes, fewer than the %4 it must carry")
                                            .arg(Name(), what)
                                            .arg(shortSize)
                                            .arg(minReply)};
  throw Failure{backup::kExitNoReply, QStringLiteral("no reply from %1 to the %2 after %3 tries of %4 ms")
                                          .arg(Name(), what)
                                          .arg(kTries)
                                          .arg(kTimeoutMs)};
}

// The filter sits on the application because input events go to the child widgets, not to their
// window.
InputHold::InputHold(QWidget* window) : m_window(window) { qApp->installEventFilter(this); }

InputHold::~InputHold() { qApp->removeEventFilter(this); }

bool InputHold::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel: {
      // Returning true swallows the event. A dialog is its own window(), even with the held one as
      // parent, so its input passes.
      auto* w = qobject_cast<QWidget*>(watched);
      return w && w->window() == m_window;
    }
    default: return false;
  }
}

// The members are set up before the body runs, so input is already held when the pending edit is
// pushed; the hold goes only after the destructor's body has handed the line back.
LineRun::LineRun(TForm1& form, PendingEdit pending) : m_form(form), m_line(form), m_hold(form.window()) {
  if (pending == PendingEdit::Push) m_editPushed = form.PushPendingEdit();
  form.Timer1->SetEnabled(false);
  form.ReplyWatch->stop();
  m_quiet = std::make_unique<QSignalBlocker>(form.AfComPort1);
}

LineRun::~LineRun() {
  SerialLine& port = *m_form.AfComPort1;
  // Late answers to the steps' requests are no news for the pages.
  while (port.InCount() > 0) port.ReadChar();
  m_quiet.reset();
  if (!m_form.ConnectionOpen) return;
  if (port.Connected()) {
    m_form.Timer1->SetEnabled(true);
    return;
  }
  // The device went away while the signal was blocked: the window's own path.
  const int com = port.ComNumber();
  // Posted, so that the handler runs after this destructor. The connection is asked about again
  // because it may be closed by then, and with the form as context the call is dropped if the form
  // is gone.
  QTimer::singleShot(0, &m_form, [form = &m_form, com] {
    if (form->ConnectionOpen) form->AfComPort1DeviceLost(com);
  });
}

ProgressObserver::ProgressObserver(QWidget* parent, const QString& title, WindowLine& line)
    : m_dialog(new QProgressDialog(parent)) {
  m_dialog->setWindowTitle(title);
  m_dialog->setWindowModality(Qt::WindowModal);
  m_dialog->setRange(0, 0);
  m_dialog->setMinimumDuration(300);
  // In a range of 0 to 0, Step's setValue(0) is already the maximum; with auto reset on, the
  // dialog would take that as finished.
  m_dialog->setAutoClose(false);
  m_dialog->setAutoReset(false);
  QObject::connect(m_dialog, &QProgressDialog::canceled, m_dialog, [this, &line] {
    line.Cancel();
    m_dialog->setLabelText(QStringLiteral("Cancelling: back to the active profile..."));
  });
}

ProgressObserver::~ProgressObserver() { delete m_dialog; }

void ProgressObserver::Step(const QString& text) {
  // The steps back to the active profile report here too; after a Cancel they must not overwrite
  // its text.
  if (!m_dialog->wasCanceled()) m_dialog->setLabelText(text);
  m_dialog->setValue(0);   // shows the dialog once its minimum duration has passed
}

}  // namespace backups
