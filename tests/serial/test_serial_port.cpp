// The serial port under the window, on real pseudo-terminals: the port
// folder and the picker's list of it, which entries lead to a serial line,
// opening and closing, the reason a failed open gives, a device lost, replies
// split over or joined in deliveries, unread bytes announced again, a full
// transmit queue and a stuck line.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSerialPort>
#include <QTest>
#include <QThread>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "app/TabControl.h"
#include "app/Unit1.h"
#include "platform/Error.h"
#include "platform/ErrorBox.h"
#include "platform/Timer.h"
#include "platform/serial/TAfComPort.h"
#include "platform/serial/TAfPortComboBox.h"
#include "platform/widgets/ComboBox.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/FormRig.h"
#include "tests/fixtures/TestMain.h"
#include "tests/fixtures/TestSuite.h"

namespace {

// The real port, open on a pseudo-terminal registered as COM5.
struct OpenPort {
  explicit OpenPort(int baudRate = 115200) : pty(5, env.PortDir()) {
    port.SetBaudRate(baudRate);
    port.SetComNumber(5);
    port.Open();
  }
  // Reads whatever the port announces into `read`, counting announcements.
  void TakeAll() {
    QObject::connect(&port, &TAfComPort::DataRecived, &port, [this] {
      ++announced;
      while (port.InCount() > 0) read += char(port.ReadChar());
    });
  }
  TestEnv env;
  PtyPair pty;
  TAfComPort port;
  QByteArray read;
  int announced = 0;
};

}  // namespace

class TestSerialPort : public TestSuite {
  Q_OBJECT
 private slots:
  void pickerListsPortFolderEntries() {
    TestEnv env;
    PtyPair a(5, env.PortDir());
    PtyPair b(12, env.PortDir());
    TForm1 f;
    QVERIFY(pickerEntries(f).contains(QStringLiteral("COM 5")));
    QVERIFY(pickerEntries(f).contains(QStringLiteral("COM 12")));
    QVERIFY(pickerEntries(f).indexOf(QStringLiteral("COM 5")) < pickerEntries(f).indexOf(QStringLiteral("COM 12")));
    const int i = f.AfPortComboBox1->findData(5);
    QVERIFY(f.AfPortComboBox1->itemData(i, Qt::ToolTipRole).toString().contains(a.SlavePath()));
    // A port registered after start appears when the list is filled again.
    PtyPair c(20, env.PortDir());
    f.AfPortComboBox1->FillList();
    QVERIFY(pickerEntries(f).contains(QStringLiteral("COM 20")));
  }

  // A port folder that someone else could write into is not used: whoever
  // can write there decides which device a COM number opens.
  void portFolderOthersCouldWriteIntoIsIgnored_data() {
    QTest::addColumn<bool>("above");   // change the folder above the port folder
    QTest::addColumn<int>("mode");     // -1: as made
    QTest::addColumn<int>("owner");    // -1: as made
    QTest::addColumn<QString>("why");  // in the picker's tooltip; empty: used
    QTest::newRow("own folder") << false << -1 << -1 << QString();
    QTest::newRow("another user's folder") << false << -1 << 4242 << "belongs to another user (uid 4242)";
    QTest::newRow("group-writable") << false << 0770 << -1 << "is writable by its group";
    QTest::newRow("writable by all") << false << 0777 << -1 << "is writable by others";
    QTest::newRow("folder above writable by all") << true << 0777 << -1 << "is writable by others";
    QTest::newRow("folder above of another user") << true << -1 << 4242 << "belongs to another user (uid 4242)";
    QTest::newRow("sticky folder above, as the temp folder") << true << 01777 << -1 << QString();
  }
  void portFolderOthersCouldWriteIntoIsIgnored() {
    QFETCH(bool, above);
    QFETCH(int, mode);
    QFETCH(int, owner);
    QFETCH(QString, why);
    if (owner >= 0 && ::getuid() != 0) QSKIP("giving a folder to another user needs root");
    TestEnv env;
    PtyPair pty(5, env.PortDir());
    const QByteArray changed = QFile::encodeName(above ? QFileInfo(env.PortDir()).path() : env.PortDir());
    if (mode >= 0) QCOMPARE(::chmod(changed.constData(), mode_t(mode)), 0);
    if (owner >= 0) QCOMPARE(::chown(changed.constData(), uid_t(owner), gid_t(-1)), 0);
    TForm1 f;
    QCOMPARE(pickerEntries(f).contains(QStringLiteral("COM 5")), why.isEmpty());
    if (why.isEmpty()) {
      QCOMPARE(f.AfPortComboBox1->toolTip(), QString());
      return;
    }
    const QString tip = f.AfPortComboBox1->toolTip();
    QVERIFY2(tip.contains(why) && tip.contains(QString::fromLocal8Bit(changed)), qPrintable(tip));
    // Nor does the number open the device behind the entry.
    f.AfComPort1->SetComNumber(5);
    ErrorBox::Run([&] { f.AfComPort1->Open(); });
    QCOMPARE(env.TakeErrors(), QStringList{QStringLiteral("Invalid port number (COM5)")});
    QVERIFY(!f.AfComPort1->Connected());
  }

  // An entry counts only when it leads to a serial line or a pseudo-terminal;
  // anything else is neither listed nor opened.
  void entriesLeadOnlyToSerialLines_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("used");
    QTest::newRow("link to a pseudo-terminal") << "pty" << true;
    QTest::newRow("link to a link to it") << "pty via link" << true;
    QTest::newRow("device node copy of it") << "pty node" << false;   // opens only in /dev/pts
    QTest::newRow("/dev/null") << "/dev/null" << false;
    QTest::newRow("/dev/zero") << "/dev/zero" << false;
    QTest::newRow("/dev/ptmx") << "/dev/ptmx" << false;
    QTest::newRow("/dev/tty") << "/dev/tty" << false;
    QTest::newRow("device node like /dev/null") << "null node" << false;
    QTest::newRow("regular file") << "file" << false;
    QTest::newRow("link to a regular file") << "link to file" << false;
    QTest::newRow("FIFO") << "fifo" << false;
    QTest::newRow("folder") << "folder" << false;
  }
  void entriesLeadOnlyToSerialLines() {
    QFETCH(QString, kind);
    QFETCH(bool, used);
    TestEnv env;
    PtyPair pty(5, env.PortDir());
    QVERIFY(pty.ok());
    const QString entry = env.PortDir() + QStringLiteral("/COM5");
    const QString file = QFileInfo(env.PortDir()).path() + QStringLiteral("/plain");
    const QByteArray e = QFile::encodeName(entry);
    struct stat slave {};
    QCOMPARE(::stat(QFile::encodeName(pty.SlavePath()).constData(), &slave), 0);
    if (kind != QLatin1String("pty")) QVERIFY(QFile::remove(entry));
    if (kind.endsWith(QLatin1String("node")) && ::getuid() != 0) QSKIP("making a device node needs root");
    if (kind == QLatin1String("pty via link")) {
      const QString hop = QFileInfo(env.PortDir()).path() + QStringLiteral("/hop");
      QVERIFY(QFile::link(pty.SlavePath(), hop) && QFile::link(hop, entry));
    } else if (kind == QLatin1String("pty node")) {
      QCOMPARE(::mknod(e.constData(), S_IFCHR | 0600, slave.st_rdev), 0);
    } else if (kind == QLatin1String("null node")) {
      QCOMPARE(::mknod(e.constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
    } else if (kind.startsWith(QLatin1String("/dev/"))) {
      if (!QFileInfo::exists(kind)) QSKIP("no such device here");
      QVERIFY(QFile::link(kind, entry));
    } else if (kind == QLatin1String("file") || kind == QLatin1String("link to file")) {
      QFile plain(kind == QLatin1String("file") ? entry : file);
      QVERIFY(plain.open(QIODevice::WriteOnly));
      if (kind == QLatin1String("link to file")) QVERIFY(QFile::link(file, entry));
    } else if (kind == QLatin1String("fifo")) {
      QCOMPARE(::mkfifo(e.constData(), 0600), 0);
    } else if (kind == QLatin1String("folder")) {
      QVERIFY(QDir().mkdir(entry));
    }
    TForm1 f;
    QCOMPARE(pickerEntries(f).contains(QStringLiteral("COM 5")), used);
    f.AfComPort1->SetComNumber(5);
    ErrorBox::Run([&] { f.AfComPort1->Open(); });
    QCOMPARE(f.AfComPort1->Connected(), used);
    QCOMPARE(env.TakeErrors(), used ? QStringList() : QStringList{QStringLiteral("Invalid port number (COM5)")});
    if (used) {
      f.SendFrame(cmdStatus);
      QCOMPARE(pty.Read(6), RequestFrame(cmdStatus));
    }
    // Nothing was written into what the entry leads to.
    if (kind.contains(QLatin1String("file"))) QCOMPARE(QFileInfo(kind == QLatin1String("file") ? entry : file).size(), 0);
  }

  void openAndClose() {
    FormRig b(FormRig::Closed);
    b.f.ComboBox[1]->SetItemIndex(1);
    b.f.Button1Click();
    QCOMPARE(connectionState(b.f), kOpen);
    QCOMPARE(b.f.AfComPort1->BaudRate(), 19200);
    QCOMPARE(b.f.StatusBar1->text(), QStringLiteral("Port COM5 Opened..."));
    // Bytes written arrive exactly, in order.
    b.f.Button2Click();
    QCOMPARE(b.pty.Read(18).toHex(' '),
             (RequestFrame(101) + RequestFrame(120) + RequestFrame(114)).toHex(' '));
    QVERIFY(b.f.Button3->isEnabled());
    b.f.ServoConfLoaded = b.f.MiscConfLoaded = 1;
    b.f.Button1Click();
    QCOMPARE(connectionState(b.f), kClosed);
    QCOMPARE(b.f.StatusBar1->text(), QStringLiteral("Port COM5 Closed..."));
    QCOMPARE(int(b.f.ServoConfLoaded) + int(b.f.MiscConfLoaded), 0);
  }

  // The box's text stays exactly as it always was; the line beneath names the
  // device and what stands in the way ("%dev" is the device's path).
  void failedOpenChangesNothing_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("detailWords");
    QTest::newRow("port entry removed") << "unregister" << "Invalid port number (COM7)"
                                        << QStringList{"%entry", "COM7 is expected", "Plug"};
    QTest::newRow("device gone behind its entry") << "vanish" << "Invalid port number (COM7)"
                                                  << QStringList{"%dev", "COM7", "Plug"};
    QTest::newRow("held by another program") << "hold" << "Can't open device COM7."
                                             << QStringList{"%dev", "another program"};
    QTest::newRow("no permission") << "forbid" << "Can't open device COM7."
                                   << QStringList{"%dev", "Permission denied", "dialout", "log in again"};
  }
  void failedOpenChangesNothing() {
    QFETCH(QString, how);
    QFETCH(QString, error);
    QFETCH(QStringList, detailWords);
    FormRig b(7, FormRig::Closed);
    QString device = b.pty.SlavePath();
    QSerialPort other(device);
    std::optional<AsOrdinaryUser> user;
    if (how == QLatin1String("hold")) {
      QVERIFY(other.open(QIODevice::ReadWrite));
    } else if (how == QLatin1String("unregister")) {
      b.pty.Unregister();
    } else if (how == QLatin1String("vanish")) {
      // The device node goes; the port entry stays. A closed
      // pseudo-terminal's number is soon another program's, so the entry
      // then names one the kernel never hands out.
      b.pty.CloseMaster();
      QFile ptyMax(QStringLiteral("/proc/sys/kernel/pty/max"));
      QVERIFY(ptyMax.open(QIODevice::ReadOnly));
      device = QStringLiteral("/dev/pts/%1").arg(ptyMax.readAll().trimmed().toInt());
      const QString entry = b.env.PortDir() + QStringLiteral("/COM7");
      QVERIFY(QFile::remove(entry) && QFile::link(device, entry));
    } else if (how == QLatin1String("forbid")) {
      // A device node with mode 000, opened by a user who is not root; the
      // port folder stays readable to that user.
      for (const QString& dir : {QFileInfo(b.env.PortDir()).path(), b.env.PortDir()})
        QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                               QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
      QVERIFY(::chmod(QFile::encodeName(device).constData(), 0) == 0);
      user.emplace();
    }
    b.f.ComboBox[1]->SetItemIndex(0);
    ErrorBox::Run([&] { b.f.Button1Click(); });
    user.reset();
    QCOMPARE(b.env.errors, QStringList{error});
    for (QString word : detailWords) {
      word.replace(QLatin1String("%dev"), device);
      word.replace(QLatin1String("%entry"), b.env.PortDir() + QStringLiteral("/COM7"));
      QVERIFY2(b.env.details.value(0).contains(word), qPrintable(b.env.details.value(0)));
    }
    b.env.TakeErrors();   // the box checked above
    QCOMPARE(connectionState(b.f), kClosed);
    QCOMPARE(b.f.StatusBar1->text(), QString());
    QCOMPARE(b.f.AfComPort1->BaudRate(), 9600);   // the chosen rate stays applied
  }

  void deviceGoneClosesOnceWithOneBox() {
    FormRig b(FormRig::Closed);
    b.f.Button1Click();
    b.f.TabControl1->SetTabIndex(2);   // polling writes every tick
    QVERIFY(b.pty.Read(18).size() >= 18);
    b.pty.CloseMaster();
    QVERIFY(WaitFor([&] { return !b.f.AfComPort1->Connected(); }, 1000));
    QTest::qWait(400);   // several ticks' worth: nothing more may be reported
    QCOMPARE(b.env.errors.size(), 1);
    QVERIFY(b.env.TakeErrors().first().contains(QStringLiteral("COM5")));
    QCOMPARE(connectionState(b.f), kClosed);
    QCOMPARE(b.f.StatusBar1->text(), QStringLiteral("Port COM5 Closed..."));
  }

  void splitAndJoinedDeliveries() {
    FormRig b(FormRig::Closed);
    b.f.Button1Click();
    // Two replies in one delivery.
    b.pty.Write(ReplyFrame(104, {0x57, 0x04}) + ReplyFrame(103, {0xC6, 0x04}));
    QVERIFY(WaitFor([&] { return b.f.ServoVal[1]->text() == QLatin1String("1222"); }));
    QCOMPARE(b.f.MotorVal[1]->text(), QStringLiteral("1111"));
    // One reply over three deliveries.
    const QByteArray r = ReplyFrame(105, {0x35, 0x05, 0xDC, 0x05});
    b.pty.Write(r.left(2));
    QTest::qWait(30);
    b.pty.Write(r.mid(2, 3));
    QTest::qWait(30);
    QCOMPARE(b.f.RcVal[1]->text(), QStringLiteral("1500"));
    b.pty.Write(r.mid(5));
    QVERIFY(WaitFor([&] { return b.f.RcVal[1]->text() == QLatin1String("1333"); }));
    QCOMPARE(b.f.RcVal[3]->text(), QStringLiteral("OFF"));
  }

  // Bytes a handler leaves unread are announced again, about every 200 ms,
  // until they are read; nothing more is announced once they are.
  void unreadBytesAreAnnouncedAgain() {
    OpenPort p;
    QObject::connect(&p.port, &TAfComPort::DataRecived, &p.port, [&] {
      ++p.announced;
      p.read += char(p.port.ReadChar());   // one byte per announcement
    });
    p.pty.Write(QByteArray("abc"));
    QVERIFY(WaitFor([&] { return p.read.size() == 3; }, 2000));
    QCOMPARE(p.read, QByteArray("abc"));
    QTest::qWait(500);
    QCOMPARE(p.announced, 3);
  }

  // Told which replies are coming, the port looks when each is due rather
  // than at every byte. Whatever the far end then does (as told, less, more,
  // nothing, late, stray bytes first), every byte comes out once and in
  // order, and the port watches the line again afterwards.
  void expectedRepliesComeOutWhole_data() {
    QTest::addColumn<QList<int>>("expected");   // the reply sizes the port is told
    QTest::addColumn<QList<int>>("sent");       // what the far end writes, piece by piece
    QTest::addColumn<int>("gapMs");             // between the pieces
    QTest::newRow("as told") << QList<int>{22, 34, 22} << QList<int>{22, 34, 22} << 2;
    QTest::newRow("fewer") << QList<int>{22, 34, 22} << QList<int>{22, 10} << 2;
    QTest::newRow("more") << QList<int>{22} << QList<int>{22, 30} << 2;
    QTest::newRow("nothing") << QList<int>{22, 34} << QList<int>{} << 0;
    QTest::newRow("late, in pieces") << QList<int>{22} << QList<int>{5, 5, 5, 7} << 15;
    QTest::newRow("stray bytes first") << QList<int>{22} << QList<int>{3, 22} << 1;
  }
  void expectedRepliesComeOutWhole() {
    QFETCH(QList<int>, expected);
    QFETCH(QList<int>, sent);
    QFETCH(int, gapMs);
    OpenPort p;
    p.TakeAll();
    QByteArray written;
    p.port.Expect(6, expected.constData(), int(expected.size()), 50);
    for (int piece : sent) {
      QTest::qWait(gapMs);
      QByteArray bytes;
      for (int i = 0; i < piece; ++i) bytes += char(written.size() + i);
      p.pty.Write(bytes);
      written += bytes;
    }
    QVERIFY(WaitFor([&] { return p.read.size() >= written.size(); }, 2000));
    QCOMPARE(p.read, written);
    // The wait is over: bytes nobody announced come out as they arrive.
    p.pty.Write(QByteArray("abc"));
    QVERIFY(WaitFor([&] { return p.read.endsWith("abc"); }, 2000));
    QCOMPARE(p.read, written + "abc");
  }

  // A reply that is on its way is not announced byte batch by byte batch:
  // at 9600 baud a 22-byte reply behind a 6-byte request is due after about
  // 29 ms, and the port leaves it alone until then even when the bytes are
  // in sooner.
  void anExpectedReplyIsTakenWhenDue() {
    OpenPort p(9600);
    p.TakeAll();
    const int sizes[] = {22};
    p.port.Expect(6, sizes, 1, 100);
    const QByteArray reply(22, 'r');
    p.pty.Write(reply);
    QTest::qWait(10);
    QCOMPARE(p.announced, 0);
    QVERIFY(WaitFor([&] { return p.read == reply; }, 2000));
    QCOMPARE(p.announced, 1);
  }

  // The device going away while the port waits for replies is noticed at
  // the next look: the port closes once and says so once.
  void deviceLostWhileRepliesAreAwaited() {
    OpenPort p;
    int lost = 0;
    QObject::connect(&p.port, &TAfComPort::DeviceLost, &p.port, [&] { ++lost; });
    const int sizes[] = {22, 34, 22};
    p.port.Expect(6, sizes, 3, 100);
    p.pty.CloseMaster();
    QVERIFY(WaitFor([&] { return lost > 0; }, 2000));
    QVERIFY(!p.port.Connected());
    QTest::qWait(100);
    QCOMPARE(lost, 1);
  }

  // While a drain waits for a device that takes nothing more, bytes coming
  // in are not handled (their handler may send, and the port is about to
  // close); they are announced once the drain is over.
  void nothingIsHandledWhileDraining() {
    OpenPort p;
    p.TakeAll();
    // The far end reads nothing: fill the system's buffer, then the port's
    // own, until the port's stays full.
    const std::vector<std::uint8_t> block(256, 0x55);
    for (int i = 0; i < 2000 && !p.port.Stuck(); ++i) {
      try {
        p.port.Write(block.data(), block.size());
      } catch (const TrimdeckError&) {
        QTest::qWait(50);
      }
    }
    QVERIFY(p.port.Stuck());
    p.pty.Write(QByteArray("abc"));
    QThread::msleep(20);   // the bytes are in; the event loop has not run for them
    QVERIFY(!p.port.Drain(300));
    QCOMPARE(p.announced, 0);
    QVERIFY(WaitFor([&] { return p.announced > 0; }, 1000));
  }

  // A tick does not ask again while the last tick's replies are still coming
  // in, also when the port is waiting for them: from half an interval after
  // the tick the port watches the line as it comes, so the tick sees the
  // bytes of a reply on its way. At 9600 baud a long reply behind a short one
  // is still on the wire when the next tick comes.
  void aTickSeesRepliesOnTheirWayDuringAWait() {
    FormRig b(FormRig::Closed);
    b.f.AfComPort1->SetBaudRate(9600);
    b.f.AfComPort1->Open();
    b.f.TabControl1->SetTabIndex(TForm1::kMonitorTab);
    b.f.Timer1->SetEnabled(false);
    b.pty.ReadQuiet();
    const QByteArray first = ReplyFrame(cmdServoOutputs, {0xD0, 0x07});
    const QByteArray second = ReplyFrame(cmdRcChannels, std::vector<std::uint8_t>(80, 0x05));
    const QByteArray third = ReplyFrame(cmdMotorOutputs, std::vector<std::uint8_t>(16, 0x04));
    // A first tick teaches the window the replies' sizes.
    QCOMPARE(b.Tick().size(), 18);
    b.pty.Write(first + second + third);
    QVERIFY(WaitFor([&] { return b.f.PollsUnanswered == 0; }));
    QTest::qWait(60);   // the line has been quiet for more than half an interval

    QElapsedTimer sinceTick;
    b.f.Timer1Timer();
    sinceTick.start();
    b.f.Timer1->SetEnabled(false);
    QCOMPARE(b.pty.Read(18).size(), 18);
    b.pty.Write(first + second.left(20));
    QVERIFY(WaitFor([&] { return sinceTick.elapsed() >= 62; }, 1000));
    const qint64 pieceAt = sinceTick.elapsed();
    b.pty.Write(second.mid(20, 10));   // the second reply goes on arriving
    // The tick comes once the window has taken those bytes, or soon after
    // if it has not (a port still waiting holds them back).
    WaitFor([&] { return b.f.BytesReceivedAt.elapsed() <= sinceTick.elapsed() - pieceAt; }, 25);
    b.f.Timer1Timer();
    b.f.Timer1->SetEnabled(false);
    QCOMPARE(b.pty.ReadQuiet().toHex(' '), QByteArray());
    QCOMPARE(b.f.PollsUnanswered, 2);
    b.pty.Write(second.mid(30) + third);
    QVERIFY(WaitFor([&] { return b.f.PollsUnanswered == 0; }));
  }

  void writeAndReadErrorsWhenClosed() {
    TestEnv env;
    TForm1 f;
    ErrorBox::Run([&] { f.SendFrame(cmdStatus); });
    ErrorBox::Run([&] { f.AfComPort1->ReadChar(); });
    QCOMPARE(env.TakeErrors(), (QStringList{QStringLiteral("Write data error [requested: 1, free: 0] - AfComPort1 "),
                                      QStringLiteral("Read data error - AfComPort1 ")}));
  }

  // A line that takes nothing fills the transmit queue: a write error, and
  // the port stays open (a full queue is no lost device).
  void fullTransmitQueue() {
    FormRig b;   // nobody reads the other end
    const std::uint8_t image[56] = {};
    ErrorBox::Run([&] {
      for (int i = 0; i < 2000; ++i) b.f.SendFrame(cmdSetServoConf, 56, image);
    });
    QTest::qWait(50);
    QCOMPARE(b.env.TakeErrors(), QStringList{QStringLiteral("Write data error [requested: 1, free: 0] - AfComPort1 ")});
    QVERIFY(b.f.AfComPort1->Connected());
  }

  // The same on a pseudo-terminal whose far end never reads: once the queue
  // is full, one box however many ticks fail, the status line names the
  // stuck line, the port stays open, and Close closes it and drops what was
  // queued, so the line takes data again after Open.
  void stuckLineOnPty() {
    TestEnv env;
    PtyPair pty(5, env.PortDir());
    TForm1 f;
    f.PreselectPort(5);
    f.Button1Click();
    f.Timer1->SetEnabled(false);   // the test runs the ticks
    f.TabControl1->SetTabIndex(2);
    const std::uint8_t image[56] = {};
    int sent = 0;
    ErrorBox::Run([&] {
      for (; sent < 100000; ++sent) f.SendFrame(cmdSetServoConf, 56, image);
    });
    QCOMPARE(env.errors.size(), 1);
    QVERIFY(sent < 100000);
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents();
      ErrorBox::Run([&] { f.Timer1Timer(); });
      QCOMPARE(f.StatusBar1->text(), QStringLiteral("Line stuck: COM5 is not taking data"));
    }
    QCOMPARE(env.errors, QStringList{QStringLiteral("Write data error [requested: 1, free: 0] - AfComPort1 ")});
    QVERIFY(f.AfComPort1->Connected());

    f.Button1Click();   // Close
    QVERIFY(!f.AfComPort1->Connected());
    QCOMPARE(f.Button1->text(), QStringLiteral("Open"));
    QCOMPARE(f.StatusBar1->text(), QStringLiteral("Port COM5 Closed..."));
    f.Button1Click();   // Open, the far end still not reading
    f.Timer1->SetEnabled(false);
    ErrorBox::Run([&] { f.Timer1Timer(); });
    // The queue starts empty: the tick goes out, and no new box.
    QCOMPARE(env.TakeErrors(), QStringList{QStringLiteral("Write data error [requested: 1, free: 0] - AfComPort1 ")});
    QVERIFY(!f.AfComPort1->Stuck());
    // The far end reads at last: what the system still held of the old
    // traffic, then this tick.
    QVERIFY(pty.ReadQuiet().endsWith(RequestFrame(103) + RequestFrame(105) + RequestFrame(104)));
  }
};

TRIMDECK_TEST_MAIN(TestSerialPort)
#include "test_serial_port.moc"
