// trimdeck-cli as a user runs it: the program against the simulated
// controller on a real pseudo-terminal, and its backup file on its own.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "backup/BackupFile.h"
#include "backup/Fields.h"
#include "proto/ServoRecord.h"
#include "proto/Protocol.h"
#include "sim/SimController.h"

using backup::Backup;
using backup::Field;
using backup::ProfileBackup;
using backup::ProfileImages;

Q_DECLARE_METATYPE(Backup)

namespace {

const QString kProgram = QStringLiteral(TRIMDECK_CLI_PROGRAM);
constexpr int kCom = 12;

struct CliRun {
  int exitCode = -1;
  QString out, err;
};

ProfileImages EngineImages(SimController& sim, int profile) {
  return sim.WithEngine([profile](SimEngine& e) {
    ProfileImages p;
    p.servo = e.ServoConf(profile);
    p.misc = e.MiscConf(profile);
    return p;
  });
}

ProfileImages DefaultImages(int profile) {
  return ProfileImages{SimEngine::DefaultServoConf(profile), SimEngine::DefaultMiscConf(profile)};
}

// The images with the counters of `counters`: what a restore leaves.
ProfileImages WithCounters(ProfileImages images, const ProfileImages& counters) {
  for (const Field& f : backup::Fields())
    if (f.readOnly) f.Set(images, f.Get(counters));
  return images;
}

Backup MakeBackup(const std::vector<ProfileImages>& profiles, int active = 0) {
  Backup b;
  b.written = QStringLiteral("2025-01-31T12:00:00Z");
  b.program = QStringLiteral("trimdeck-cli test");
  b.activeProfile = active;
  for (std::size_t p = 0; p < profiles.size(); ++p) b.profiles.push_back(ProfileBackup{int(p), profiles[p]});
  return b;
}

QList<int> Commands(const SimController& sim) {
  QList<int> commands;
  for (const SimLogged& r : sim.Requests()) commands << r.frame[4];
  return commands;
}

}  // namespace

class TestCli : public QObject {
  Q_OBJECT

  QTemporaryDir tmp_;

  QString PortDir() const { return tmp_.filePath(QStringLiteral("ports")); }
  QString File(const QString& name) const { return tmp_.filePath(name); }

  CliRun Run(const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TRIMDECK_PORT_DIR"), PortDir());
    env.insert(QStringLiteral("TRIMDECK_NO_SYSTEM_PORTS"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(kProgram, args);
    CliRun r;
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) {
      p.kill();
      p.waitForFinished();
      return r;
    }
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
  }

  CliRun RunOn(const QStringList& args) { return Run(QStringList{"--port", QStringLiteral("COM%1").arg(kCom)} + args); }

  bool StartSim(SimController& sim, SimOptions o) {
    o.comNumber = kCom;
    o.portDir = PortDir().toStdString();
    QString error;
    const bool ok = sim.Start(o, &error);
    if (!ok) qWarning("%s", qPrintable(error));
    return ok;
  }

  void WriteFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }

 private slots:
  void initTestCase() {
    QVERIFY(tmp_.isValid());
    QVERIFY(QDir().mkpath(PortDir()));
    QLocale::setDefault(QLocale::c());
  }

  // ---------------------------------------------------------- the file

  void fileRoundTrip_data() {
    QTest::addColumn<Backup>("backup");
    QTest::newRow("defaults") << MakeBackup({DefaultImages(0), DefaultImages(1), DefaultImages(2)}, 2);
    SimEngine drawn;
    drawn.DrawProfiles(11);
    QTest::newRow("drawn, one profile")
        << Backup{"2025-01-31T12:00:00Z", "trimdeck-cli \"q\" \\", 1,
                  {ProfileBackup{1, ProfileImages{drawn.ServoConf(1), drawn.MiscConf(1)}}}};
    ProfileImages lowest, highest, sources;
    for (const Field& f : backup::Fields()) {
      f.Set(lowest, f.storedMin);
      f.Set(highest, f.storedMax);
    }
    // Midpoints by name, at the value boundary, and negative ones, which the
    // window shows as channels but must come back as the controller has them.
    const int middles[kServoCount] = {0, 5, 11, 12, -1, -8, -9, 30000};
    for (int i = 0; i < kServoCount; ++i) {
      ServoRecord r = UnpackServoRecord(DefaultImages(0).servo.data(), i);
      r.Middle = static_cast<std::int16_t>(middles[i]);
      r.Rate = static_cast<std::uint8_t>(0x80 + i);
      PackServoRecord(sources.servo.data(), i, r);
    }
    sources.misc = DefaultImages(0).misc;
    QTest::newRow("lowest, highest, midpoint sources") << MakeBackup({lowest, highest, sources}, 1);
  }

  void fileRoundTrip() {
    QFETCH(Backup, backup);
    const QByteArray text = backup::WriteBackup(backup);
    const backup::LoadedBackup loaded = backup::ReadBackup(text, QStringLiteral("x.json"));
    QVERIFY2(loaded.error.isEmpty(), qPrintable(loaded.error));
    QVERIFY(loaded.backup == backup);   // every byte of every image
    QCOMPARE(backup::WriteBackup(loaded.backup), text);
    QJsonParseError error{};
    QVERIFY(QJsonDocument::fromJson(text, &error).isObject());
  }

  void fieldsShowAsTheWindowShows() {
    // The misc reply of the window's own example, and servo records with
    // a channel midpoint, a value midpoint and a negative rate.
    const std::uint8_t misc[] = {0x20, 0x03, 0x4C, 0x04, 0xD0, 0x07, 0x1E, 0x00, 0x6C, 0x04, 0x05,
                                 0x00, 0x40, 0xE2, 0x01, 0x00, 0xF6, 0xFF, 0x83, 0x69, 0x64, 0x5A};
    ProfileImages p;
    std::copy(std::begin(misc), std::end(misc), p.misc.begin());
    PackServoRecord(p.servo.data(), 2, ServoRecord{1020, 2000, 5, 1});
    PackServoRecord(p.servo.data(), 0, ServoRecord{900, 2100, 1500, 0xEC});
    QStringList shown;
    for (const Field& f : backup::Fields())
      if (f.servo < 0 || f.servo == 0 || f.servo == 2) shown << f.caption + " = " + f.Text(f.Get(p));
    const QStringList expected = {
        "S1 Min = 900", "S1 Max = 2100", "S1 Midpoint = 1500", "S1 Rate = -20",
        "S3 Min = 1020", "S3 Max = 2000", "S3 Midpoint = AUX2", "S3 Rate = 1",
        "PowerTrigger = 800", "Min Throttle = 1100", "Max Throttle = 2000", "F/S RTH Altitude = 30",
        "Failsafe Throttle = 1132", "Armed Count = 5", "LifeTime = 123456", "Mag Declination = -1.00 deg",
        "Scale = 131", "Warning 1 = 10.5 V", "Warning 2 = 10.0 V", "Crit. Alarm = 9.0 V"};
    QCOMPARE(shown, expected);
  }

  // ---------------------------------------------------------- against the simulator

  void backupRestoreDiff() {
    const QString file = File("all.json");
    QFile::remove(file);
    std::vector<ProfileImages> original(3);
    {
      SimController a;
      SimOptions o;
      o.values = 3;
      o.profile = 1;
      QVERIFY(StartSim(a, o));
      const CliRun r = RunOn({"backup", file, "--all"});
      QCOMPARE(r.exitCode, 0);
      QCOMPARE(r.out, QString());
      QCOMPARE(r.err, QString());   // no progress without a terminal
      QCOMPARE(a.ActiveProfile(), 1);
      for (int p = 0; p < 3; ++p) original[p] = EngineImages(a, p);
    }
    // The controller holds values the window would show at a bound: the
    // file must carry them as they are.
    int outside = 0;
    for (const ProfileImages& images : original)
      for (const Field& f : backup::Fields())
        outside += f.hasSpin && (f.Get(images) < f.spinMin || f.Get(images) > f.spinMax);
    QVERIFY(outside > 0);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const backup::LoadedBackup loaded = backup::ReadBackup(f.readAll(), file);
    QVERIFY2(loaded.error.isEmpty(), qPrintable(loaded.error));
    QCOMPARE(loaded.backup.activeProfile, 1);
    QCOMPARE(loaded.backup.profiles.size(), std::size_t(3));
    for (int p = 0; p < 3; ++p) QVERIFY(loaded.backup.profiles[p].images == original[p]);

    SimController b;
    SimOptions o;
    o.profile = 2;
    QVERIFY(StartSim(b, o));
    const CliRun restore = RunOn({"restore", file, "--eeprom"});
    QVERIFY2(restore.exitCode == 0, qPrintable(restore.err));
    QVERIFY(restore.out.endsWith("EEPROM written\n"));
    QVERIFY(restore.err.contains("outside the window's range"));
    for (int p = 0; p < 3; ++p) QVERIFY(EngineImages(b, p) == WithCounters(original[p], DefaultImages(p)));
    QCOMPARE(b.ActiveProfile(), 2);
    QCOMPARE(int(b.Counters().eepromWrites), 1);
    // Each profile pushed and read back, starting on the active one, then
    // back to it, and only then the EEPROM write. Every status and image is
    // asked twice: it counts only when both replies agree.
    const QList<int> profile = {120, 120, 114, 114, 212, 207, 215, 120, 120, 114, 114};
    const QList<int> status = {101, 101};
    const QList<int> expected = status + profile + QList<int>{210} + status + profile + QList<int>{210} + status +
                                profile + QList<int>{210} + status + QList<int>{250};
    QCOMPARE(Commands(b), expected);
    QList<int> switches;
    for (const SimLogged& r : b.Requests())
      if (r.frame[4] == cmdSelectProfile) switches << r.frame[5];
    QCOMPARE(switches, (QList<int>{0, 1, 2}));

    b.ClearLog();
    const CliRun diff = RunOn({"diff", file});
    QCOMPARE(diff.exitCode, 0);
    QCOMPARE(diff.out, QString());
    QVERIFY(!Commands(b).contains(cmdSetServoConf) && !Commands(b).contains(cmdEepromWrite));
  }

  void readBackThatDiffersSendsNoEepromWrite() {
    const QString file = File("defaults.json");
    WriteFile(file, backup::WriteBackup(MakeBackup({DefaultImages(0), DefaultImages(1), DefaultImages(2)})));
    SimController sim;
    SimOptions o;
    o.values = 9;
    o.profile = 1;
    o.faults.ignorePushes = true;
    QVERIFY(StartSim(sim, o));
    const CliRun r = RunOn({"restore", file, "--eeprom"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.out.contains(QRegularExpression("^Profile 1 S1 Min: sent 1020, read back \\d+$",
                                              QRegularExpression::MultilineOption)));
    QVERIFY(r.err.contains("no EEPROM write"));
    QVERIFY(!Commands(sim).contains(cmdEepromWrite));
    QCOMPARE(sim.ActiveProfile(), 1);

    const CliRun diff = RunOn({"diff", file});
    QCOMPARE(diff.exitCode, 1);
    QVERIFY(diff.out.contains(QRegularExpression("^Profile 3 Warning 1: file 10.5 V, controller \\d+\\.\\d V$",
                                                 QRegularExpression::MultilineOption)));
  }

  void restoreOneProfileIntoAnother() {
    const QString file = File("one.json");
    Backup one = MakeBackup({DefaultImages(0)});
    WriteFile(file, backup::WriteBackup(one));
    SimController sim;
    SimOptions o;
    o.values = 5;
    QVERIFY(StartSim(sim, o));
    const ProfileImages before0 = EngineImages(sim, 0), before2 = EngineImages(sim, 2);
    const CliRun r = RunOn({"restore", file, "--profile", "3"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY(EngineImages(sim, 2) == WithCounters(DefaultImages(0), before2));
    QVERIFY(EngineImages(sim, 0) == before0);
    QCOMPARE(sim.ActiveProfile(), 0);
    QVERIFY(!Commands(sim).contains(cmdEepromWrite));
  }

  void faultyLineCompletesByRetries_data() {
    QTest::addColumn<double>("drop");
    QTest::addColumn<double>("corrupt");
    QTest::addColumn<double>("noise");
    QTest::newRow("lost replies") << 0.2 << 0.0 << 0.0;
    QTest::newRow("flipped bits") << 0.0 << 0.005 << 0.0;
    QTest::newRow("stray bytes and flipped bits") << 0.0 << 0.003 << 0.3;
  }

  void faultyLineCompletesByRetries() {
    QFETCH(double, drop);
    QFETCH(double, corrupt);
    QFETCH(double, noise);
    SimController sim;
    SimOptions o;
    o.values = 21;
    o.seed = 4;
    o.faults.drop = drop;
    o.faults.corrupt = corrupt;
    o.faults.noise = noise;
    QVERIFY(StartSim(sim, o));
    const QString file = File("faulty.json");
    const CliRun r = RunOn({"--timeout", "0.25", "--retries", "8", "backup", file, "--all"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const SimCounters c = sim.Counters();
    QVERIFY(c.dropped + c.corrupted > 0);   // the faults did strike
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const backup::LoadedBackup loaded = backup::ReadBackup(f.readAll(), file);
    QVERIFY2(loaded.error.isEmpty(), qPrintable(loaded.error));
    for (int p = 0; p < 3; ++p) QVERIFY(loaded.backup.profiles[p].images == EngineImages(sim, p));
    QCOMPARE(sim.ActiveProfile(), 0);
  }

  // A configuration reply shorter than its image carries no values for the
  // rest: taken as it stands, a backup would hold zeros there (servo pulse
  // limits of 0) and a restore of it would push them. The controller here
  // answers the servo request with its first two bytes only.
  void shortConfigurationReplyMakesNoBackup() {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    const int hold = ::open(slave.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    ::tcgetattr(hold, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(hold, TCSANOW, &t);

    const QString file = File("short.json");
    QFile::remove(file);
    QProcess p;
    p.start(kProgram, {"--port", slave, "--timeout", "200ms", "--retries", "2", "backup", file});
    QVERIFY(p.waitForStarted());
    const auto servo = SimEngine::DefaultServoConf(0);
    const auto misc = SimEngine::DefaultMiscConf(0);
    QByteArray in;
    while (!p.waitForFinished(5)) {
      char buf[256];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) in.append(buf, n);
      while (in.size() >= 6 && in.size() >= 6 + std::uint8_t(in[3])) {
        const std::uint8_t command = std::uint8_t(in[4]);
        in.remove(0, 6 + std::uint8_t(in[3]));
        std::vector<std::uint8_t> payload;
        if (command == cmdStatus) payload.assign(11, 0);
        if (command == cmdServoConf) payload.assign(servo.begin(), servo.begin() + 2);
        if (command == cmdMiscConf) payload.assign(misc.begin(), misc.end());
        const std::vector<std::uint8_t> reply = proto::buildFrame(proto::kReply, command, payload);
        QCOMPARE(::write(master, reply.data(), reply.size()), ssize_t(reply.size()));
      }
    }
    ::close(hold);
    ::close(master);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(p.exitCode() != 0, qPrintable(QStringLiteral("exit 0, stderr: \"%1\"").arg(err)));
    QVERIFY(!QFile::exists(file));
  }

  void silentControllerGivesUpAfterItsTries() {
    SimController sim;
    SimOptions o;
    o.faults.silent = true;
    QVERIFY(StartSim(sim, o));
    const CliRun r = RunOn({"--timeout", "200ms", "--retries", "3", "status"});
    QCOMPARE(r.exitCode, 3);
    QCOMPARE(r.out, QString());
    QVERIFY2(r.err.contains("no reply from COM12 to the status request (101) after 3 tries"), qPrintable(r.err));
    QCOMPARE(Commands(sim), (QList<int>{101, 101, 101}));
  }

  void badFilesAreRefusedBeforeTheLine_data() {
    QTest::addColumn<QByteArray>("text");   // empty: no such file
    QTest::addColumn<QStringList>("said");  // field, value, allowed range
    const QByteArray good = backup::WriteBackup(MakeBackup({DefaultImages(0), DefaultImages(1)}));
    auto with = [&good](const char* from, const char* to) {
      QByteArray t = good;
      const int at = t.indexOf(from);
      return at < 0 ? QByteArray("pattern not found") : t.replace(at, int(qstrlen(from)), to);
    };
    QTest::newRow("not JSON") << QByteArray("{ \"format\": ") << QStringList{"not a JSON document"};
    QTest::newRow("no such file") << QByteArray() << QStringList{"cannot read"};
    QTest::newRow("another format") << with("\"trimdeck-backup\"", "\"other\"")
                                    << QStringList{"format: \"other\"", "allowed \"trimdeck-backup\""};
    QTest::newRow("wrong version") << with("\"version\": 1", "\"version\": 2")
                                   << QStringList{"version: 2", "allowed 1"};
    QTest::newRow("missing field") << with("\"MinThrottle\": 1150,\n", "")
                                   << QStringList{"profiles[0].misc.MinThrottle: missing", "allowed 0 .. 65535"};
    QTest::newRow("unsigned out of range") << with("\"MinThrottle\": 1150", "\"MinThrottle\": 70000")
                                           << QStringList{"profiles[0].misc.MinThrottle: 70000", "allowed 0 .. 65535"};
    QTest::newRow("signed out of range") << with("\"Min\": 1020", "\"Min\": -40000")
                                         << QStringList{"profiles[0].servos.S1.Min: -40000", "allowed -32768 .. 32767"};
    QTest::newRow("tenths out of range") << with("\"BatteryWarning1\": 10.5", "\"BatteryWarning1\": 25.6")
                                         << QStringList{"BatteryWarning1: 25.6", "allowed 0.0 .. 25.5"};
    QTest::newRow("finer than tenths") << with("\"BatteryWarning1\": 10.5", "\"BatteryWarning1\": 10.55")
                                       << QStringList{"BatteryWarning1: 10.55", "multiple of 0.1"};
    QTest::newRow("no such channel") << with("\"Midpoint\": 1500", "\"Midpoint\": \"AUX9\"")
                                     << QStringList{"S1.Midpoint: \"AUX9\"", "AUX1", "THRO", "-32768 .. 32767"};
    QTest::newRow("unknown field") << with("\"PowerTrigger\"", "\"PowerTriger\"")
                                   << QStringList{"profiles[0].misc.PowerTriger: unknown field"};
  }

  void badFilesAreRefusedBeforeTheLine() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, said);
    const QString file = File("bad.json");
    QFile::remove(file);
    if (!text.isEmpty()) WriteFile(file, text);
    SimController sim;
    QVERIFY(StartSim(sim, SimOptions{}));
    for (const QStringList& command : {QStringList{"restore", file, "--eeprom"}, QStringList{"diff", file}}) {
      const CliRun r = RunOn(command);
      QCOMPARE(r.exitCode, 2);
      QCOMPARE(r.out, QString());
      QVERIFY2(r.err.startsWith("trimdeck-cli: " + file), qPrintable(r.err));
      for (const QString& s : said) QVERIFY2(r.err.contains(s), qPrintable(r.err + " lacks " + s));
    }
    QVERIFY(!sim.WaitForRequests(1, 200));   // nothing on the line
  }

  void monitorRows_data() {
    QTest::addColumn<QString>("format");
    QTest::newRow("csv") << "csv";
    QTest::newRow("json") << "json";
  }

  void monitorRows() {
    QFETCH(QString, format);
    SimController sim;
    QVERIFY(StartSim(sim, SimOptions{}));
    const CliRun r = RunOn({"monitor", "--count", "5", "--interval", "20", "--format", format});
    QCOMPARE(r.exitCode, 0);
    QStringList lines = r.out.split('\n');
    QCOMPARE(lines.takeLast(), QString());
    const QStringList columns = {"time", "Roll", "Pitch", "Yaw", "Throttle", "Aux1", "Aux2", "Aux3", "Aux4",
                                 "Aux5", "Aux6", "Aux7", "Aux8", "Aux9", "Aux10", "M1", "M2", "M3", "M4",
                                 "M5", "M6", "M7", "M8", "S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8",
                                 "Battery", "PowerMeter", "RSSI"};
    if (format == "csv") {
      QCOMPARE(lines.size(), 6);
      QCOMPARE(lines.takeFirst(), columns.join(','));
    }
    QCOMPARE(lines.size(), 5);
    for (const QString& line : lines) {
      QStringList values;
      if (format == "csv") {
        values = line.split(',');
      } else {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        QCOMPARE(o.keys().size(), columns.size());
        for (const QString& c : columns) values << o.value(c).toVariant().toString();
      }
      QCOMPARE(values.size(), columns.size());
      QVERIFY(QDateTime::fromString(values[0], Qt::ISODateWithMs).isValid());
      QCOMPARE(values[columns.indexOf("M1")], QString("1000"));
      QCOMPARE(values[columns.indexOf("Battery")], QString("12.6"));
      for (int i = 1; i < values.size(); ++i) {
        bool ok = false;
        values[i].toDouble(&ok);
        QVERIFY2(ok, qPrintable(columns[i] + " = " + values[i]));
      }
    }
    QCOMPARE(Commands(sim).count(cmdRcChannels), 5);
    QCOMPARE(Commands(sim).count(cmdAnalog), 5);
  }

  void portThatCannotBeOpened_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("why");
    QTest::newRow("no such number") << "COM5" << "cannot open COM5: no such port";
    // An entry whose device has gone away no longer names a port.
    QTest::newRow("entry leads nowhere") << "COM6" << "cannot open COM6: no such port";
    QTest::newRow("device path leads nowhere") << "/nonexistent/ttyUSB7" << "cannot open /nonexistent/ttyUSB7: no such device";
    QTest::newRow("in use") << "COM12" << "the device is in use by another program (PID %pid); a Trimdeck window may hold it";
    QTest::newRow("no permission") << "COM12" << "dialout";
  }

  void portThatCannotBeOpened() {
    QFETCH(QString, port);
    QFETCH(QString, why);
    why.replace(QLatin1String("%pid"), QString::number(QCoreApplication::applicationPid()));   // the holder below
    SimController sim;
    QVERIFY(StartSim(sim, SimOptions{}));
    QFile::remove(PortDir() + "/COM6");
    QVERIFY(QFile::link("/nonexistent/ttyUSB7", PortDir() + "/COM6"));
    QSerialPort holder(sim.DevicePath());
    if (QTest::currentDataTag() == QLatin1String("in use")) QVERIFY(holder.open(QIODevice::ReadWrite));
    const QByteArray device = QFile::encodeName(sim.DevicePath());
    if (QTest::currentDataTag() == QLatin1String("no permission")) {
      if (::geteuid() == 0) QSKIP("root opens a device whatever its mode");
      QVERIFY(::chmod(device.constData(), 0) == 0);
    }
    const CliRun r = Run({"--port", port, "status"});
    ::chmod(device.constData(), 0620);
    QFile::remove(PortDir() + "/COM6");
    QCOMPARE(r.exitCode, 4);
    QVERIFY2(r.err.contains(why), qPrintable(r.err));
    QCOMPARE(r.out, QString());
  }

  void usage_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");   // on stdout for 0, on stderr otherwise
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "Exit codes:\n  0  done\n  1  differences";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "trimdeck-cli " TRIMDECK_VERSION "\n";
    QTest::newRow("no command") << QStringList{"--port", "COM3"} << 2 << "no command";
    QTest::newRow("unknown command") << QStringList{"--port", "COM3", "erase"} << 2 << "unknown command \"erase\"";
    QTest::newRow("no port") << QStringList{"status"} << 2 << "no port given";
    QTest::newRow("profile 4") << QStringList{"--port", "COM3", "read", "--profile", "4"} << 2 << "--profile takes 1, 2 or 3";
    QTest::newRow("option of another command") << QStringList{"--port", "COM3", "backup", "x.json", "--eeprom"} << 2
                                               << "backup takes no --eeprom";
    QTest::newRow("no file") << QStringList{"--port", "COM3", "restore"} << 2 << "restore needs a file name";
    QTest::newRow("odd baud") << QStringList{"--port", "COM3", "--baud", "1234", "status"} << 2 << "--baud takes";
    QTest::newRow("monitor as text") << QStringList{"--port", "COM3", "monitor", "--format", "text"} << 2
                                     << "monitor --format takes csv or json";
  }

  void usage() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    const CliRun r = Run(args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2((exitCode == 0 ? r.out : r.err).contains(said), qPrintable(r.out + r.err));
    QVERIFY(exitCode == 0 ? r.err.isEmpty() : r.out.isEmpty());
  }
};

QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
