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

#include "tests/sim/PtyClient.h"

namespace {

const QString kProgram = QStringLiteral(TRIMDECK_SIM_PROGRAM);

// Entries to create before the start, "COM32=/dev/null" style.
void MakeEntries(const QString& dir, const QStringList& entries) {
  for (const QString& e : entries) {
    const QStringList parts = e.split('=');
    QFile::link(parts[1], dir + '/' + parts[0]);
  }
}

bool IsLink(const QString& path) { return QFileInfo(path).isSymLink(); }

}  // namespace

class TestSimProgram : public QObject {
  Q_OBJECT

 private slots:
  void version() {
    QProcess p;
    p.start(kProgram, {"--version"});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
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
    QTest::newRow("first free from 32") << QStringList{} << QStringList{} << 32 << 0 << QByteArray() << SIGTERM;
    QTest::newRow("32 taken") << QStringList{} << QStringList{"COM32=/dev/null"} << 31 << 0 << QByteArray()
                              << SIGINT;
    QTest::newRow("stale entry replaced") << QStringList{"--port", "7"} << QStringList{"COM7=/dev/pts/987654"} << 7
                                          << 0 << QByteArray() << SIGTERM;
    QTest::newRow("--port=5, profile 1") << QStringList{"--port=5", "--profile", "1"} << QStringList{} << 5 << 1
                                         << QByteArray() << SIGINT;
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
      QVERIFY(QDir().mkpath(dir));
      MakeEntries(dir, entries);
    }
    if (!eeprom.isEmpty()) {
      QFile f(tmp.filePath("eeprom.bin"));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(eeprom);
      args << "--eeprom" << f.fileName();
    }

    QProcess p;
    p.start(kProgram, QStringList{"--port-dir", dir} + args);
    QVERIFY(p.waitForStarted(10000));
    while (!p.canReadLine() && p.state() == QProcess::Running) p.waitForReadyRead(10000);
    const QString ready = QString::fromLocal8Bit(p.readLine());
    const auto m = QRegularExpression("^ready COM(\\d+) (/dev/pts/\\d+)\\n$").match(ready);
    QString err;
    if (!m.hasMatch()) err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(m.hasMatch(), qPrintable(ready + err));
    QCOMPARE(m.captured(1).toInt(), com);
    const QString device = m.captured(2);
    const QString entry = dir + QStringLiteral("/COM%1").arg(com);
    QVERIFY(IsLink(entry));
    QCOMPARE(QFile::symLinkTarget(entry), device);

    const int fd = ptyclient::OpenRaw(entry.toStdString());
    QVERIFY(fd >= 0);
    QVERIFY(ptyclient::WriteAll(fd, proto::buildFrame(proto::kRequest, cmdStatus, {})));
    const ptyclient::Bytes reply = ptyclient::ReadFrame(fd);
    ::close(fd);
    QVERIFY(ptyclient::ValidReply(reply, cmdStatus));
    QVERIFY(reply[3] >= 11);
    QCOMPARE(int(reply[5 + 10]), profile);

    ::kill(pid_t(p.processId()), signal);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(!IsLink(entry));
    for (const QString& e : entries) {
      const QString other = dir + '/' + e.section('=', 0, 0);
      if (other != entry) QVERIFY2(IsLink(other), qPrintable(other));  // others' entries stay
    }
    err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(err.contains("warning") == !eeprom.isEmpty(), qPrintable(err));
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
    QTest::newRow("profile 3") << QStringList{"--profile", "3"} << QStringList{};
    QTest::newRow("COM taken") << QStringList{"--port", "7"} << QStringList{"COM7=/dev/null"};
    QTest::newRow("folder under a file") << QStringList{"--port-dir", "@file/ports"} << QStringList{};
  }

  void refuses() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, entries);
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("ports");
    QVERIFY(QDir().mkpath(dir));
    MakeEntries(dir, entries);
    QFile file(tmp.filePath("file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    for (QString& a : args) a.replace("@file", file.fileName());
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

QTEST_GUILESS_MAIN(TestSimProgram)
#include "test_sim_program.moc"
