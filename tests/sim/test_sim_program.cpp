// The trimdeck-sim program as the tool and a user meet it: its ready line, its
// port entry, a request through the pty, signals, and its refusals.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/serial/PortMap.h"

#include "tests/sim/PtyClient.h"

namespace {

// Runs the built simulator as a child process and judges it from outside: its ready line, exit
// code, stderr, the COM<n> links in a port folder and frames exchanged over the pty. A test that
// starts it waits for the ready line, opens the device through the link, then sends a signal and
// checks what is left on disk. Refusal tests expect an exit with code 2 instead of a ready line.
// Ports live in temporary folders, so tests share no entries with each other or with a running
// simulator.
const QString kProgram = QStringLiteral(TRIMDECK_SIM_PROGRAM);

// Entries to create before the start, "COM32=/dev/null" style.
void MakeEntries(const QString& dir, const QStringList& entries) {
  for (const QString& e : entries) {
    // The part before the equals sign is the link's name, the part after it its target. The target
    // need not exist, which is how a row plants a dangling entry.
    const QStringList parts = e.split('=');
    QFile::link(parts[1], dir + '/' + parts[0]);
  }
}

// True for a dangling link too, where QFileInfo::exists() follows the link and says false.
bool IsLink(const QString& path) { return QFileInfo(path).isSymLink(); }

// A port folder of the user's own, whatever the umask.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Permission bits including setuid, setgid and sticky. The -1 for a failed stat can't equal a real
// mode, so a missing folder fails the comparison.
int Mode(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Starts the program; the COM number and device of its ready line, or 0.
int StartReady(QProcess& p, const QStringList& args, QString* device = nullptr) {
  p.start(kProgram, args);
  if (!p.waitForStarted(10000)) return 0;
  while (!p.canReadLine() && p.state() == QProcess::Running) p.waitForReadyRead(10000);
  // The pattern takes in the newline, so a cut-off line counts as not ready. "ready COM7
  // /dev/pts/3" gives 7 and "/dev/pts/3".
  const auto m = QRegularExpression("^ready COM(\\d+) (/dev/pts/\\d+)\\n$").match(QString::fromLocal8Bit(p.readLine()));
  if (!m.hasMatch()) return 0;
  // Written only on success; after a return of 0 the caller's string is unchanged.
  if (device) *device = m.captured(2);
  return m.captured(1).toInt();
}

// The program ended by itself with code 2 and one line on stderr.
void ExpectRefusal(QProcess& p, const QString& reason) {
  QVERIFY(p.waitForFinished(10000));
  // Checked before the exit code, which means nothing after a crash.
  QCOMPARE(p.exitStatus(), QProcess::NormalExit);
  QCOMPARE(p.exitCode(), 2);
  const QString err = QString::fromLocal8Bit(p.readAllStandardError());
  QCOMPARE(err.count('\n'), 1);
  QVERIFY2(err.startsWith("trimdeck-sim: ") && err.contains(reason), qPrintable(err));
  // A refusal must come before the ready line, since a tool waiting on stdout would take that line
  // as success.
  QVERIFY(p.readAllStandardOutput().isEmpty());
}

}  // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first, to get its rows. QFETCH then reads the columns by name, so its names and types must match
// addColumn.
class TestSimProgram : public QObject {
  Q_OBJECT

 private slots:
  void version() {
    QProcess p;
    p.start(kProgram, {"--version"});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
    // The version macro must be a string literal, as it is joined to its neighbours at compile
    // time.
    QCOMPARE(QString::fromLocal8Bit(p.readAllStandardOutput()), QStringLiteral("trimdeck-sim " TRIMDECK_VERSION "\n"));
  }

  void startsAnswersAndCleansUp_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("com");
    QTest::addColumn<int>("profile");
    QTest::addColumn<QByteArray>("eeprom");  // file content; empty: no --eeprom
    QTest::addColumn<int>("signal");
    QTest::newRow("--port 7") << QStringList{"--port", "7"} << QStringList{} << 7 << 0 << QByteArray() << SIGTERM;
    // With no --port the search begins at 32 and goes down, as the next row shows: a link at COM32
    // to the existing /dev/null makes it settle on 31.
    QTest::newRow("first free from 32") << QStringList{} << QStringList{} << 32 << 0 << QByteArray() << SIGTERM;
    QTest::newRow("32 taken") << QStringList{} << QStringList{"COM32=/dev/null"} << 31 << 0 << QByteArray()
                              << SIGINT;
    // Unlike /dev/null, this target is meant not to exist, so the entry counts as left over and
    // its number may be reused.
    QTest::newRow("stale entry replaced") << QStringList{"--port", "7"} << QStringList{"COM7=/dev/pts/987654"} << 7
                                          << 0 << QByteArray() << SIGTERM;
    // Also covers the --port=5 spelling. Profiles count from 1 on the command line and from 0 in
    // the status reply, so --profile 2 is expected back as 1.
    QTest::newRow("--port=5, profile 2") << QStringList{"--port=5", "--profile", "2"} << QStringList{} << 5 << 1
                                         << QByteArray() << SIGINT;
    // Unreadable EEPROM content must not stop the start; it only causes the warning checked at the
    // end.
    QTest::newRow("garbled eeprom") << QStringList{"--port", "9"} << QStringList{} << 9 << 0
                                    << QByteArray("not an eeprom") << SIGTERM;
  }

  void startsAnswersAndCleansUp() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, entries);
    QFETCH(int, com);
    QFETCH(int, profile);
    QFETCH(QByteArray, eeprom);
    QFETCH(int, signal);
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("ports");  // made by the program
    if (!entries.isEmpty()) {
      // Made private because the program refuses a folder that its group or others can write into.
      QVERIFY(QDir().mkdir(dir, kOwnerOnly));
      MakeEntries(dir, entries);
    }
    if (!eeprom.isEmpty()) {
      QFile f(tmp.filePath("eeprom.bin"));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(eeprom);
      // The file is closed at the end of this block, so its content is on disk before the program
      // starts.
      args << "--eeprom" << f.fileName();
    }

    QProcess p;
    p.start(kProgram, QStringList{"--port-dir", dir} + args);
    QVERIFY(p.waitForStarted(10000));
    while (!p.canReadLine() && p.state() == QProcess::Running) p.waitForReadyRead(10000);
    const QString ready = QString::fromLocal8Bit(p.readLine());
    const auto m = QRegularExpression("^ready COM(\\d+) (/dev/pts/\\d+)\\n$").match(ready);
    QString err;
    // Stderr is read here only on failure. After a good start it stays buffered, so the read at
    // the end still sees warnings from startup.
    if (!m.hasMatch()) err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(m.hasMatch(), qPrintable(ready + err));
    QCOMPARE(m.captured(1).toInt(), com);
    const QString device = m.captured(2);
    const QString entry = dir + QStringLiteral("/COM%1").arg(com);
    QVERIFY(IsLink(entry));
    QCOMPARE(QFile::symLinkTarget(entry), device);

    // Opened through the COM link rather than the pts path, so the link itself is shown to work.
    const int fd = ptyclient::OpenRaw(entry.toStdString());
    QVERIFY(fd >= 0);
    QVERIFY(ptyclient::WriteAll(fd, proto::buildFrame(proto::kRequest, cmdStatus, {})));
    const ptyclient::Bytes reply = ptyclient::ReadFrame(fd);
    ::close(fd);
    QVERIFY(ptyclient::ValidReply(reply, cmdStatus));
    // reply[3] is the data length and the data starts at index 5. Data byte 10, at reply[15],
    // exists only if the length is at least 11.
    QVERIFY(reply[3] >= 11);
    QCOMPARE(int(reply[5 + 10]), profile);

    ::kill(pid_t(p.processId()), signal);
    QVERIFY(p.waitForFinished(10000));
    // A process killed by the signal's default action would show as CrashExit, so this proves that
    // the program caught it and shut down by itself.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(!IsLink(entry));
    for (const QString& e : entries) {
      const QString other = dir + '/' + e.section('=', 0, 0);
      // In the "32 taken" row COM32 must survive while COM31 goes. In the stale row the planted
      // entry is the program's own by now, so it is skipped.
      if (other != entry) QVERIFY2(IsLink(other), qPrintable(other));  // others' entries stay
    }
    err = QString::fromLocal8Bit(p.readAllStandardError());
    // Compares two truth values: a warning must appear with the garbled file and must be absent in
    // the other rows.
    QVERIFY2(err.contains("warning") == !eeprom.isEmpty(), qPrintable(err));
  }

  // It registers only in a folder nobody else can write into, and makes no
  // more than the folder's last level.
  void refusesFolderOthersCouldWriteInto_data() {
    QTest::addColumn<QString>("folder");   // below the temporary folder
    QTest::addColumn<int>("mode");         // of the folder made first; -1: none made
    QTest::addColumn<int>("owner");        // -1: ours
    QTest::addColumn<QString>("reason");
    // Mode 0700 is fine in itself, so only the owner can cause this refusal.
    QTest::newRow("another user's folder") << "ports" << 0700 << 4242 << "belongs to another user (uid 4242)";
    QTest::newRow("group-writable") << "ports" << 0770 << -1 << "is writable by its group";
    QTest::newRow("writable by all") << "ports" << 0777 << -1 << "is writable by others";
    QTest::newRow("folder above missing") << "a/b/ports" << -1 << -1 << "cannot create port folder";
  }
  void refusesFolderOthersCouldWriteInto() {
    QFETCH(QString, folder);
    QFETCH(int, mode);
    QFETCH(int, owner);
    QFETCH(QString, reason);
    if (owner >= 0 && ::getuid() != 0) QSKIP("giving a folder to another user needs root");
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(folder);
    if (mode >= 0) {
      QVERIFY(QDir().mkdir(dir));
      // A separate chmod, because mkdir applies the umask: under 022 a wanted 0770 would end up as
      // 0750 and the row would test nothing.
      QCOMPARE(::chmod(QFile::encodeName(dir).constData(), mode_t(mode)), 0);
      if (owner >= 0) QCOMPARE(::chown(QFile::encodeName(dir).constData(), uid_t(owner), gid_t(-1)), 0);
    }
    QProcess p;
    p.start(kProgram, {"--port-dir", dir, "--port", "7"});
    ExpectRefusal(p, reason);
    // Both checks are needed: exists() misses a dangling link, and IsLink() misses a plain file.
    QVERIFY(!QFileInfo::exists(dir + "/COM7") && !IsLink(dir + "/COM7"));
    // Looks at the topmost missing level, so a partly made path is noticed as well.
    if (mode < 0) QVERIFY(!QFileInfo::exists(tmp.filePath("a")));
  }

  // Without XDG_RUNTIME_DIR the folder is trimdeck-<uid>/ports in the temp
  // folder: made private when missing, refused when someone else made it open.
  void defaultFolderInTempIsPrivate_data() {
    QTest::addColumn<int>("plantedMode");   // -1: nothing there yet
    QTest::newRow("made fresh") << -1;
    QTest::newRow("made first by someone else, open to all") << 0777;
  }
  void defaultFolderInTempIsPrivate() {
    QFETCH(int, plantedMode);
    QTemporaryDir tmp;
    const QString parent = tmp.filePath(QStringLiteral("trimdeck-%1").arg(::getuid()));
    const QString dir = parent + "/ports";
    if (plantedMode >= 0) {
      QVERIFY(QDir().mkpath(dir));
      for (const QString& d : {parent, dir}) {
        QCOMPARE(::chmod(QFile::encodeName(d).constData(), mode_t(plantedMode)), 0);
        // Root would otherwise own the planted folders itself. Without root the owner can't be
        // changed, and the open mode alone must bring the refusal.
        if (::getuid() == 0) QCOMPARE(::chown(QFile::encodeName(d).constData(), 4242, gid_t(-1)), 0);
      }
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("TRIMDECK_PORT_DIR");
    env.remove("XDG_RUNTIME_DIR");
    // Points the default folder into this test's own temporary folder, keeping the user's real one
    // out of play.
    env.insert("TMPDIR", tmp.path());
    QProcess p;
    p.setProcessEnvironment(env);
    if (plantedMode >= 0) {
      p.start(kProgram, {"--port", "7"});
      ExpectRefusal(p, "is not safe");
      QVERIFY(!IsLink(dir + "/COM7"));
      return;
    }
    QCOMPARE(StartReady(p, {"--port", "7"}), 7);
    QVERIFY(IsLink(dir + "/COM7"));
    // Here both levels are made and both must be private, while a folder given with --port-dir
    // gets only its last level made.
    for (const QString& d : {parent, dir}) QCOMPARE(Mode(d), 0700);
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
  }

  // A simulator killed outright leaves its entry behind; as soon as its
  // pseudo-terminal's number goes to another program, the entry points there.
  // Its lock, which nobody holds any more, shows it is stale: the window does
  // not list it, and the next simulator takes the number over.
  void killedSimulatorsEntryIsStale() {
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("ports");
    const QString entry = dir + "/COM7";
    QProcess killed;
    QCOMPARE(StartReady(killed, {"--port-dir", dir, "--port", "7"}), 7);
    ::kill(pid_t(killed.processId()), SIGKILL);
    // SIGKILL can't be caught, so no cleanup runs. Once the process has ended, the kernel has
    // dropped its locks.
    QVERIFY(killed.waitForFinished(10000));
    QVERIFY(IsLink(entry));
    // Someone else's pseudo-terminal behind the number, as when its device is reused.
    const int other = ::posix_openpt(O_RDWR | O_NOCTTY);
    // The device can be opened only after grantpt and unlockpt. Keeping this master open keeps the
    // device alive, so the entry points at something real.
    QVERIFY(other >= 0 && ::grantpt(other) == 0 && ::unlockpt(other) == 0);
    const QString otherDevice = QString::fromLocal8Bit(::ptsname(other));
    // QFile::link does not overwrite, so the old link has to go first.
    QVERIFY(QFile::remove(entry) && QFile::link(otherDevice, entry));

    // Sets the folder for PortMap, which runs inside this test process. Child processes started
    // later inherit it too.
    qputenv("TRIMDECK_PORT_DIR", QFile::encodeName(dir));
    auto listed = [] {
      QList<int> numbers;
      for (const auto& port : PortMap::PresentPorts()) numbers << port.number;
      return numbers;
    };
    // The target exists and is a terminal, so only the unheld lock can rule the entry out.
    QCOMPARE(listed(), QList<int>{});
    QCOMPARE(PortMap::DevicePath(7), QString());

    QProcess next;
    QString device;
    QCOMPARE(StartReady(next, {"--port-dir", dir, "--port", "7"}, &device), 7);
    // The link must now lead to the new simulator's device, not to the one planted above.
    QCOMPARE(QFile::symLinkTarget(entry), device);
    QCOMPARE(listed(), QList<int>{7});   // a running simulator's entry is listed
    ::kill(pid_t(next.processId()), SIGTERM);
    QVERIFY(next.waitForFinished(10000));
    QVERIFY(!IsLink(entry));
    QVERIFY(!QFileInfo::exists(entry + ".lock"));
    ::close(other);
  }

  // A write the simulator could not save is not confirmed; it says why.
  void eepromWriteNotSavedGetsNoReply() {
    QTemporaryDir tmp;
    QFile file(tmp.filePath("file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QProcess p;
    const QString eeprom = file.fileName() + "/eeprom.bin";   // below a plain file: cannot be made
    QCOMPARE(StartReady(p, {"--port-dir", tmp.filePath("ports"), "--port", "7", "--eeprom", eeprom}), 7);
    const int fd = ptyclient::OpenRaw(tmp.filePath("ports/COM7").toStdString());
    QVERIFY(fd >= 0);
    auto request = [](std::uint8_t command) { return proto::buildFrame(proto::kRequest, command, {}); };
    // The write goes first on purpose. Had it been answered, that reply would be read first and
    // fail the check for a status reply.
    QVERIFY(ptyclient::WriteAll(fd, request(cmdEepromWrite)));
    QVERIFY(ptyclient::WriteAll(fd, request(cmdStatus)));
    // Replies come in request order: the first one is the status reply.
    QVERIFY(ptyclient::ValidReply(ptyclient::ReadFrame(fd), cmdStatus));
    ::close(fd);
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(10000));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(err.contains("EEPROM not saved") && err.contains(eeprom), qPrintable(err));
  }

  void refuses_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << QStringList{};
    QTest::newRow("stray argument") << QStringList{"7"} << QStringList{};
    QTest::newRow("port not a number") << QStringList{"--port", "x"} << QStringList{};
    QTest::newRow("port out of range") << QStringList{"--port", "33"} << QStringList{};
    QTest::newRow("missing value") << QStringList{"--seed"} << QStringList{};
    QTest::newRow("probability above 1") << QStringList{"--drop", "1.5"} << QStringList{};
    QTest::newRow("profile 0") << QStringList{"--profile", "0"} << QStringList{};
    QTest::newRow("profile 4") << QStringList{"--profile", "4"} << QStringList{};
    // The target exists, so unlike a dangling entry this one is not replaced.
    QTest::newRow("COM taken") << QStringList{"--port", "7"} << QStringList{"COM7=/dev/null"};
    // Rows are built before the temporary folder exists, so @file stands in for the path until the
    // test fills it in.
    QTest::newRow("folder under a file") << QStringList{"--port-dir", "@file/ports"} << QStringList{};
  }

  void refuses() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, entries);
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("ports");
    // A private folder, so that its permissions can't be what causes the refusal.
    QVERIFY(QDir().mkdir(dir, kOwnerOnly));
    MakeEntries(dir, entries);
    QFile file(tmp.filePath("file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    for (QString& a : args) a.replace("@file", file.fileName());
    // The folder goes in front so that --seed stays last and really lacks a value. The row that
    // brings its own --port-dir is left alone.
    if (!args.contains("--port-dir")) args = QStringList{"--port-dir", dir} + args;

    QProcess p;
    p.start(kProgram, args);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QCOMPARE(err.count('\n'), 1);
    QVERIFY(err.startsWith("trimdeck-sim: "));
    QVERIFY(p.readAllStandardOutput().isEmpty());
    for (const QString& e : entries)  // a taken entry is left as it was
      QCOMPARE(QFile::symLinkTarget(dir + '/' + e.section('=', 0, 0)), e.section('=', 1));
  }
};

// Needs no display, as it creates a QCoreApplication. The moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSimProgram)
#include "test_sim_program.moc"
