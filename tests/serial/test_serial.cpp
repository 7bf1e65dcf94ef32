// The platform layer under attack and misuse: the port folder reached
// through a link another user owns (and flips), one device opened through
// two paths, and a settings lock that never lets go.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSerialPort>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/Unit1.h"
#include "platform/Error.h"
#include "platform/ErrorBox.h"
#include "platform/Settings.h"
#include "platform/serial/PortFolder.h"
#include "platform/serial/PortMap.h"
#include "platform/serial/SerialOpen.h"
#include "platform/serial/TAfComPort.h"
#include "tests/fixtures/FormRig.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/TestMain.h"
#include "tests/fixtures/TestSuite.h"

namespace {

constexpr uid_t kOtherUser = 4242;

QList<int> presentNumbers() {
  QList<int> numbers;
  for (const auto& p : PortMap::PresentPorts()) numbers << p.number;
  return numbers;
}

// The default port folder without XDG_RUNTIME_DIR, in a temp folder of our
// own that is sticky and open to all, as /tmp is: trimdeck-<uid> in it is
// a link that `owner` made (or a folder of ours with -1).
struct TempFolderScene {
  QTemporaryDir tmp;
  QString link, mine, theirs;
  QByteArray oldTmp, oldRuntime, oldPortDir;
  std::optional<PtyPair> ours, planted;
  bool ok = true;   // every owner was given

  explicit TempFolderScene(int linkOwner) {
    oldTmp = qgetenv("TMPDIR");
    oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    oldPortDir = qgetenv("TRIMDECK_PORT_DIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    qunsetenv("XDG_RUNTIME_DIR");
    qunsetenv("TRIMDECK_PORT_DIR");
    qputenv("TRIMDECK_NO_SYSTEM_PORTS", "1");
    ::chmod(QFile::encodeName(tmp.path()).constData(), 01777);
    link = tmp.filePath(QStringLiteral("trimdeck-%1").arg(::getuid()));
    // Our own folder, as it should be: private, with COM5.
    mine = tmp.filePath(QStringLiteral("mine"));
    QDir().mkpath(mine + QStringLiteral("/ports"));
    for (const QString& d : {mine, mine + QStringLiteral("/ports")}) ::chmod(QFile::encodeName(d).constData(), 0700);
    ours.emplace(5, mine + QStringLiteral("/ports"));
    // The other user's folder, with COM32 leading to their own line.
    theirs = tmp.filePath(QStringLiteral("theirs"));
    QDir().mkpath(theirs + QStringLiteral("/ports"));
    planted.emplace(32, theirs + QStringLiteral("/ports"));
    for (const QString& p : {theirs, theirs + QStringLiteral("/ports"), theirs + QStringLiteral("/ports/COM32")})
      ok = ok && ::lchown(QFile::encodeName(p).constData(), kOtherUser, gid_t(-1)) == 0;
    ok = ok && QFile::link(mine, link);
    if (linkOwner >= 0) ok = ok && ::lchown(QFile::encodeName(link).constData(), uid_t(linkOwner), gid_t(-1)) == 0;
  }
  ~TempFolderScene() {
    qputenv("TMPDIR", oldTmp);
    qputenv("XDG_RUNTIME_DIR", oldRuntime);
    qputenv("TRIMDECK_PORT_DIR", oldPortDir);
  }
};

}  // namespace

class TestSerial : public TestSuite {
  Q_OBJECT
 private slots:
  // trimdeck-<uid> in the temp folder may be a link, when it is ours (or
  // root's); one that another user made decides where the folder is.
  void linkOnTheWayToThePortFolder_data() {
    QTest::addColumn<int>("owner");
    QTest::addColumn<QString>("why");   // empty: followed
    QTest::newRow("our own link") << -1 << QString();
    QTest::newRow("another user's link") << int(kOtherUser) << "belongs to another user (uid 4242)";
  }
  void linkOnTheWayToThePortFolder() {
    QFETCH(int, owner);
    QFETCH(QString, why);
    if (owner >= 0 && ::geteuid() != 0) QSKIP("giving a link to another user needs root");
    TempFolderScene scene(owner);
    QVERIFY(scene.ok || ::geteuid() != 0);
    const QString problem = PortFolder::Problem(PortFolder::Path());
    QVERIFY2(why.isEmpty() ? problem.isEmpty() : problem.contains(why) && problem.contains(scene.link),
             qPrintable(problem));
    QCOMPARE(presentNumbers(), why.isEmpty() ? QList<int>{5} : QList<int>{});
    QCOMPARE(PortMap::DevicePath(5), why.isEmpty() ? scene.ours->SlavePath() : QString());
  }

  // Another user flips their link between our folder and theirs as fast as
  // they can while the ports are listed and looked up: neither folder is
  // ever used, and their COM32 never is.
  void portFolderLinkFlippedByAnotherUser() {
    if (::geteuid() != 0) QSKIP("playing another user needs root");
    TempFolderScene scene(-1);
    QVERIFY(scene.ok);
    QFile::remove(scene.link);
    const QByteArray link = QFile::encodeName(scene.link), next = link + ".next";
    const QByteArray targets[] = {QFile::encodeName(scene.mine), QFile::encodeName(scene.theirs)};
    const pid_t flipper = ::fork();
    if (flipper == 0) {
      if (::setgid(65534) != 0 || ::setuid(kOtherUser) != 0) ::_exit(2);
      for (unsigned i = 0;; ++i) {
        if (::symlink(targets[i % 2].constData(), next.constData()) == 0) ::rename(next.constData(), link.constData());
      }
    }
    QVERIFY(flipper > 0);
    QVERIFY(WaitFor([&] { return QFileInfo(scene.link).isSymLink(); }));
    int listedOurs = 0, listedTheirs = 0;
    for (int run = 0; run < 1500; ++run) {
      const QList<int> numbers = presentNumbers();
      listedOurs += numbers.contains(5);
      listedTheirs += numbers.contains(32) || !PortMap::DevicePath(32).isEmpty();
    }
    ::kill(flipper, SIGKILL);
    ::waitpid(flipper, nullptr, 0);
    QCOMPARE(listedTheirs, 0);
    QCOMPARE(listedOurs, 0);
  }

  // Folders on the way that the user may pass through but not list (mode
  // 0711, as some home folders are) resolve as they do for a path.
  void portFolderBehindFoldersThatCannotBeListed() {
    TestEnv env;
    PtyPair pty(5, env.PortDir());
    QVERIFY(pty.ok());
    for (const QString& dir : {QFileInfo(env.PortDir()).path(), env.PortDir()})
      QCOMPARE(::chmod(QFile::encodeName(dir).constData(), 0711), 0);
    AsOrdinaryUser user;
    QCOMPARE(PortFolder::Problem(env.PortDir()), QString());
    QCOMPARE(PortMap::DevicePath(5), pty.SlavePath());
  }

  // One device has one owner, whatever path names it: the port folder's
  // entry and the device's own node both lead to the same lock.
  void oneDeviceOneOwnerWhateverThePath() {
    TestEnv env;
    PtyPair pty(5, env.PortDir());
    QVERIFY(pty.ok());
    QSerialPort first, second;
    QVERIFY(SerialOpen::Open(first, env.PortDir() + QStringLiteral("/COM5"), 115200).Opened());
    const SerialOpen::Result again = SerialOpen::Open(second, pty.SlavePath(), 115200);
    QCOMPARE(int(again.reason), int(SerialOpen::Reason::InUse));
    QCOMPARE(again.holder, QCoreApplication::applicationPid());   // the lock's holder: us
    QVERIFY(!second.isOpen());
    // Let go, and it opens.
    first.close();
    QVERIFY(SerialOpen::Open(second, pty.SlavePath(), 115200).Opened());
  }

  // A program that knows nothing of our lock (a terminal program, run by an
  // ordinary user) still cannot open the device beside us.
  void otherProgramsFindTheDeviceExclusive() {
    TestEnv env;
    PtyPair pty(5, env.PortDir());
    QVERIFY(pty.ok());
    const QByteArray device = QFile::encodeName(pty.SlavePath());
    QCOMPARE(::chmod(device.constData(), 0666), 0);
    QSerialPort port;
    QVERIFY(SerialOpen::Open(port, pty.SlavePath(), 115200).Opened());
    const pid_t child = ::fork();
    if (child == 0) {
      // Root passes the exclusive mode; an ordinary user does not.
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
      const int fd = ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      ::_exit(fd < 0 && errno == EBUSY ? 0 : 1);
    }
    int status = -1;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
  }

  // Each reason the shared open gives, as the window's port then words it.
  void openReasons_data() {
    QTest::addColumn<QString>("device");   // "%pty": the pseudo-terminal
    QTest::addColumn<int>("reason");
    QTest::newRow("no such device") << "/nonexistent/ttyUSB7" << int(SerialOpen::Reason::NotPresent);
    QTest::newRow("not a terminal") << "/dev/null" << int(SerialOpen::Reason::NotSerial);
    QTest::newRow("a pseudo-terminal") << "%pty" << int(SerialOpen::Reason::Opened);
  }
  void openReasons() {
    QFETCH(QString, device);
    QFETCH(int, reason);
    TestEnv env;
    PtyPair pty(5, env.PortDir());
    device.replace(QLatin1String("%pty"), pty.SlavePath());
    QSerialPort port;
    QCOMPARE(int(SerialOpen::Open(port, device, 115200).reason), reason);
    QCOMPARE(port.isOpen(), reason == int(SerialOpen::Reason::Opened));
    if (port.isOpen()) QCOMPARE(port.baudRate(), 115200);
  }

  // A lock that is never let go (a folder at its path, a lock file that is
  // no lock) fails the write as any other failed write does, and the window
  // goes on; the test's time limit guards against a wait without end.
  void settingsLockThatNeverLetsGo_data() {
    QTest::addColumn<QString>("lock");
    QTest::newRow("folder at the lock's path") << "folder";
    QTest::newRow("fresh lock file of garbage") << "garbage";
    QTest::newRow("lock held by a running program") << "held";
  }
  void settingsLockThatNeverLetsGo() {
    QFETCH(QString, lock);
    FormRig b;
    b.env.WriteSettings(QStringLiteral("[General]\nPort=5\nSpeed=4\n"));
    const QString path = b.env.SettingsPath() + QStringLiteral(".lock");
    std::optional<QProcess> holder;
    if (lock == QLatin1String("folder")) {
      QVERIFY(QDir().mkdir(path));
    } else if (lock == QLatin1String("garbage")) {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("not a lock\n");
    } else {
      // A lock as another program's QLockFile writes it: its PID, its name,
      // this machine; the program is alive, so the lock is not stale.
      holder.emplace();
      holder->start(QStringLiteral("sleep"), {QStringLiteral("60")});
      QVERIFY(holder->waitForStarted());
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(QByteArray::number(holder->processId()) + "\nsleep\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    }
    ErrorBox::Run([&] { b.f.ComboBox1Change(); });
    ErrorBox::Run([&] { b.f.AfPortComboBox1Change(); });
    if (holder) holder->kill(), holder->waitForFinished();
    QCOMPARE(b.env.TakeErrors(), (QStringList{QStringLiteral("Failed to set data for 'Speed'"),
                                              QStringLiteral("Failed to set data for 'Port'")}));
    QVERIFY(b.env.ReadSettings().contains(QStringLiteral("Speed=4")));   // nothing was written past the lock
    QVERIFY(b.f.AfComPort1->Connected());
  }
};

TRIMDECK_TEST_MAIN(TestSerial)
#include "test_serial.moc"
