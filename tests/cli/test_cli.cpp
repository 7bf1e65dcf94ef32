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
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "backup/BackupFile.h"
#include "backup/Fields.h"
#include "backup/Steps.h"
#include "cli/Line.h"
#include "platform/serial/PortMap.h"
#include "proto/ServoRecord.h"
#include "proto/Protocol.h"
#include "sim/SimController.h"

using backup::Backup;
using backup::Field;
using backup::ProfileBackup;
using backup::ProfileImages;
using backup::WithCounters;

// Backup has to be known to QVariant because fileRoundTrip hands it from its data function to the
// test through addColumn and QFETCH. The macro specialises a Qt template, so it must stand at
// global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(Backup)

namespace {

// The path is compiled in: the macro must expand to a string literal. Every start of the program
// below uses it, once as the $0 of a shell script.
const QString kProgram = QStringLiteral(TRIMDECK_CLI_PROGRAM);
// The port number for tests that need a single controller. StartSim and RunOn take it from here,
// but many expected messages and some command lines spell out COM12, so a new number has to be
// changed there too.
constexpr int kCom = 12;

// An exitCode of -1 means that the program did not start, crashed or ran out of time. No test
// expects -1, so a failed run can't pass for an intended error exit; checks for a failure ask for
// a value above 0 or for the exact code.
struct CliRun {
  int exitCode = -1;
  QString out, err;
};

// Takes both images of one profile inside a single WithEngine call and returns them by value, so a
// test can keep them after the simulator is gone. The profile counts from 0 here, while the
// command line and its messages count from 1: profile 2 here is "Profile 3" there.
ProfileImages EngineImages(SimController& sim, int profile) {
  return sim.WithEngine([profile](SimEngine& e) {
    ProfileImages p;
    p.servo = e.ServoConf(profile);
    p.misc = e.MiscConf(profile);
    return p;
  });
}

// The images a simulator holds when a test leaves SimOptions::values alone. They come from static
// functions, so a test can build expected values with no simulator running.
ProfileImages DefaultImages(int profile) {
  return ProfileImages{SimEngine::DefaultServoConf(profile), SimEngine::DefaultMiscConf(profile)};
}

// Numbers the profiles by their position, from 0: a list of one is a file that holds profile 1,
// whichever images were put in. Time and program are fixed text, so the same images give the same
// backup on every run.
Backup MakeBackup(const std::vector<ProfileImages>& profiles, int active = 0) {
  Backup b;
  b.written = QStringLiteral("2025-01-31T12:00:00Z");
  b.program = QStringLiteral("trimdeck-cli test");
  b.activeProfile = active;
  for (std::size_t p = 0; p < profiles.size(); ++p) b.profiles.push_back(ProfileBackup{int(p), profiles[p]});
  return b;
}

// Profile 1's defaults with S2 on AUX2 and S3 on THRO.
ProfileImages NamedMidpoints() {
  ProfileImages images = DefaultImages(0);
  const QStringList names = {"AUX2", "THRO"};
  for (int i = 0; i < names.size(); ++i) {
    // The names start at the second servo: names[0], AUX2, goes to index 1, which is S2. S1 keeps
    // its default record, and handEditsThatLoad relies on that when it edits S1's limits.
    ServoRecord r = UnpackServoRecord(images.servo.data(), i + 1);
    // Looks the stored number up by its name in the table the code under test uses, so the test
    // holds no channel number of its own. A name missing from the table would leave the default
    // midpoint in place without an error.
    for (int item = 0; item < int(std::size(kMidpointItemNames)); ++item)
      if (names[i] == QLatin1String(kMidpointItemNames[item])) r.Middle = std::int16_t(MidpointFromItem(item));
    PackServoRecord(images.servo.data(), i + 1, r);
  }
  return images;
}

// Byte 4 of a request frame is its command, the same position RunScripted reads. The list keeps
// the order of the simulator's log and repeats, so a retried request shows up as a further entry.
// It covers everything since the start or the last ClearLog.
QList<int> Commands(const SimController& sim) {
  QList<int> commands;
  for (const SimLogged& r : sim.Requests()) commands << r.frame[4];
  return commands;
}

}  // namespace

// The tests start the real program as a child process and judge it by exit code, both output
// streams, the files it leaves and the requests the simulator logged. A simulator must be started
// before the program, since that is what makes its port reachable in PortDir. Tests share one
// temporary folder, so those that need a path to be free remove what an earlier test or row left
// there. A function ending in _data supplies the rows for the test of the same name.
class TestCli : public QObject {
  Q_OBJECT

  QTemporaryDir tmp_;

  // The meeting point of the two sides: StartSim passes this folder to the simulator, and the
  // program gets it through TRIMDECK_PORT_DIR. An entry is a link named COM<n> that leads to a
  // device, as the COM6 entry in portThatCannotBeOpened shows.
  QString PortDir() const { return tmp_.filePath(QStringLiteral("ports")); }
  QString File(const QString& name) const { return tmp_.filePath(name); }
  // Stays absent except while boardIdentity runs. With no folder there is no board name, so the
  // other tests save and restore without an identity to compare.
  QString ByIdDir() const { return tmp_.filePath(QStringLiteral("by-id")); }

  // Runs the program to its end and collects what it said. This thread is blocked meanwhile, so a
  // simulator has to answer without help from the test. A test that must act during the run, such
  // as stopMidway, starts its own QProcess instead.
  CliRun Run(const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TRIMDECK_PORT_DIR"), PortDir());
    env.insert(QStringLiteral("TRIMDECK_NO_SYSTEM_PORTS"), QStringLiteral("1"));
    env.insert(QStringLiteral("TRIMDECK_BY_ID_DIR"), ByIdDir());
    p.setProcessEnvironment(env);
    p.start(kProgram, args);
    CliRun r;
    // waitForFinished returns false for a program that could not start as well as for one still
    // running after 60 seconds. Both cases and a crash end in the default CliRun, without the
    // output collected so far. The second wait lets the killed child go before the QProcess is
    // destroyed.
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

  // Puts the port in front, so args may begin with further options, such as --timeout, or directly
  // with the command.
  CliRun RunOn(const QStringList& args) { return Run(QStringList{"--port", QStringLiteral("COM%1").arg(kCom)} + args); }

  // Works on its own copy of the options, so the caller's stay as they were, and overrides number
  // and folder whatever they held. A failed start is printed and returned; the caller has to wrap
  // the call in QVERIFY, because nothing here ends the test.
  bool StartSim(SimController& sim, SimOptions o, int com = kCom) {
    o.comNumber = com;
    o.portDir = PortDir().toStdString();
    QString error;
    const bool ok = sim.Start(o, &error);
    if (!ok) qWarning("%s", qPrintable(error));
    return ok;
  }

  // QVERIFY returns from the function it stands in. If the open fails, the test is marked as
  // failed but its caller runs on. The QFile is closed when the function ends, so the text is
  // complete before a program started afterwards reads it.
  void WriteFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }

 private slots:
  void initTestCase() {
    QVERIFY(tmp_.isValid());
    QVERIFY(QDir().mkpath(PortDir()));
    // Numbers that this process formats or parses through the default locale, such as the expected
    // "10.5 V", then have a decimal point on any machine. The child process does not inherit this
    // setting.
    QLocale::setDefault(QLocale::c());
  }

  // ---------------------------------------------------------- the file

  void fileRoundTrip_data() {
    QTest::addColumn<Backup>("backup");
    QTest::newRow("defaults") << MakeBackup({DefaultImages(0), DefaultImages(1), DefaultImages(2)}, 2);
    SimEngine drawn;
    drawn.DrawProfiles(11);
    // Holds the second profile alone, so its number differs from its position in the list. The
    // program text has quotes and a backslash in it, which have to be escaped on writing and come
    // back unchanged.
    QTest::newRow("drawn, one profile")
        << Backup{"2025-01-31T12:00:00Z", "trimdeck-cli \"q\" \\", 1,
                  {ProfileBackup{1, ProfileImages{drawn.ServoConf(1), drawn.MiscConf(1)}}}};
    ProfileImages lowest, highest, sources;
    // Puts every field at both ends of what its stored form can hold, which is wider than what the
    // window's spin boxes allow. A reader or writer that clamped to the window's range would fail
    // the comparison.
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
      // The rate is a byte that is read as signed: 0x80 + i gives -128 for S1 up to -121 for S8.
      // An unsigned reading would give 128 to 135 instead.
      r.Rate = static_cast<std::uint8_t>(0x80 + i);
      PackServoRecord(sources.servo.data(), i, r);
    }
    sources.misc = DefaultImages(0).misc;
    QTest::newRow("lowest, highest, midpoint sources") << MakeBackup({lowest, highest, sources}, 1);
    Backup named = MakeBackup({DefaultImages(0)});
    // The rows above leave the board empty, so together they cover a file with an identity and
    // files without one.
    named.board = "usb-Korvex_KVX_0042-if00";
    QTest::newRow("with the board's identity") << named;
  }

  // Checks the format in both directions: the text must load to an equal backup, and writing that
  // backup again must give the same bytes. The last step uses Qt's own parser, so that a dialect
  // only ReadBackup understands would not pass.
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
    // The record's order is Min, Max, Middle, Rate. The stored midpoint 5 is a channel and shows
    // as AUX2, while 1500 in the next record is a plain value. There the rate 0xEC is 236 unsigned
    // and 236 - 256 = -20 signed, the form that is shown.
    PackServoRecord(p.servo.data(), 2, ServoRecord{1020, 2000, 5, 1});
    PackServoRecord(p.servo.data(), 0, ServoRecord{900, 2100, 1500, 0xEC});
    QStringList shown;
    // A negative servo number marks a field of the misc image. Of the servos, just the two filled
    // in above are shown. The expected list also fixes the order of Fields(): servo by servo
    // first, then the misc fields.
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
    // Saves one controller, replaces it by another with different values, restores the file there
    // and compares. Along the way it pins down the exact sequence of requests, so a change in how
    // the steps talk to the controller shows up here first.
    const QString file = File("all.json");
    // Without --force the program refuses a path where a file exists and exits with 2, so one left
    // from before would fail the backup below.
    QFile::remove(file);
    // Lives outside the block because the images must outlast the first simulator. That one has to
    // be gone before the second starts on the same port number.
    std::vector<ProfileImages> original(3);
    {
      SimController a;
      SimOptions o;
      // Any value set here replaces the defaults by drawn ones. Simulator b below leaves it alone
      // and so starts with DefaultImages, which its check after the restore depends on.
      o.values = 3;
      o.profile = 1;
      QVERIFY(StartSim(a, o));
      // All three profiles unless told otherwise.
      const CliRun r = RunOn({"backup", file});
      QCOMPARE(r.exitCode, 0);
      QCOMPARE(r.out, QString());
      // No progress without a terminal; the one line that says what was saved.
      QCOMPARE(r.err, "Saved profiles 1-3 of COM12 to " + file + "\n");
      // Index 1 is the second profile, where the simulator began. Saving three profiles means
      // switching away from it, so this shows that the program came back.
      QCOMPARE(a.ActiveProfile(), 1);
      for (int p = 0; p < 3; ++p) original[p] = EngineImages(a, p);
    }
    // The controller holds values the window would show at a bound: the
    // file must carry them as they are.
    int outside = 0;
    for (const ProfileImages& images : original)
      for (const Field& f : backup::Fields())
        outside += f.hasSpin && (f.Get(images) < f.spinMin || f.Get(images) > f.spinMax);
    // Guards the test itself: if the drawn values all lay within the window's ranges, the
    // comparison below would pass without having tried the case.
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
    // A restore leaves the controller's own counters alone, so the result is a mix: the file's
    // settings together with the counters that b had before. The life time, for example, stays
    // b's, while PowerTrigger becomes that of the first simulator.
    for (int p = 0; p < 3; ++p) QVERIFY(EngineImages(b, p) == WithCounters(original[p], DefaultImages(p)));
    QCOMPARE(b.ActiveProfile(), 2);
    QCOMPARE(int(b.Counters().eepromWrites), 1);
    // Each profile pushed and read back, starting on the active one, then
    // back to it, and only then the EEPROM write. Every status and image is
    // asked twice: it counts only when both replies agree.
    const QList<int> profile = {120, 120, 114, 114, 212, 207, 215, 120, 120, 114, 114};
    const QList<int> status = {101, 101};
    // Per profile there are two readings of each image, the pushes 212 and 207, the 215 after
    // them, and two readings of each image again: 11 requests. A switch, 210, is followed by two
    // status requests that confirm it. With three profiles, three switches and the write 250 at
    // the end that makes 45 requests. The pair of 101 just before 250 shows that the controller is
    // back on its profile when the EEPROM is written.
    const QList<int> expected = status + profile + QList<int>{210} + status + profile + QList<int>{210} + status +
                                profile + QList<int>{210} + status + QList<int>{250};
    QCOMPARE(Commands(b), expected);
    // Byte 5 is the first byte of the payload, the target profile from 0. The controller stands on
    // index 2, so that one is restored without a switch; then come 0 and 1, and the last switch
    // leads back to 2.
    QList<int> switches;
    for (const SimLogged& r : b.Requests())
      if (r.frame[4] == cmdSelectProfile) switches << r.frame[5];
    QCOMPARE(switches, (QList<int>{0, 1, 2}));

    // Clearing the log makes the check for missing pushes cover the diff alone; the restore's own
    // pushes would fail it. The diff must find nothing although b kept its own counters.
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
    // The controller's values stay as drawn whatever is pushed, so the readings after the push
    // differ from what was sent. That must stop the run before the EEPROM write and still bring
    // the controller back to its profile.
    o.faults.ignorePushes = true;
    QVERIFY(StartSim(sim, o));
    const CliRun r = RunOn({"restore", file, "--eeprom"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.out.contains(QRegularExpression("^Profile 1 S1 Min: sent 1020, read back \\d+$",
                                              QRegularExpression::MultilineOption)));
    QVERIFY(r.err.contains("no EEPROM write"));
    QVERIFY(!Commands(sim).contains(cmdEepromWrite));
    QCOMPARE(sim.ActiveProfile(), 1);

    // The same simulator still holds its drawn values, so comparing it with the file reports
    // differences, with exit code 1. The controller's side of the line is matched by a pattern, as
    // its number comes from the draw.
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
    // Taken before the run, because the third profile's counters must survive it and the first
    // profile must not change at all.
    const ProfileImages before0 = EngineImages(sim, 0), before2 = EngineImages(sim, 2);
    // With a file of one profile, --profile names the target: the images stored as profile 1 go to
    // profile 3. The run has to switch there and back, so the active profile is checked too.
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
    // If one reply in five is lost, eight tries in a row all fail with a chance of 0.2 to the
    // power of 8, about 0.0000026. That is why the run below can be expected to succeed in spite
    // of the losses.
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
    // A fixed seed, so that a failure can be looked into with the same settings instead of a new
    // draw per run.
    o.seed = 4;
    o.faults.drop = drop;
    o.faults.corrupt = corrupt;
    o.faults.noise = noise;
    QVERIFY(StartSim(sim, o));
    const QString file = File("faulty.json");
    QFile::remove(file);
    const CliRun r = RunOn({"--timeout", "0.25", "--retries", "8", "backup", file, "--all"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const SimCounters c = sim.Counters();
    QVERIFY(c.dropped + c.corrupted > 0);   // the faults did strike
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const backup::LoadedBackup loaded = backup::ReadBackup(f.readAll(), file);
    QVERIFY2(loaded.error.isEmpty(), qPrintable(loaded.error));
    // Exit code 0 is not enough: a damaged reply taken as good would also end that way. Comparing
    // with the engine's own images shows that the retries replaced bad replies and did not let
    // them through.
    for (int p = 0; p < 3; ++p) QVERIFY(loaded.backup.profiles[p].images == EngineImages(sim, p));
    QCOMPARE(sim.ActiveProfile(), 0);
  }

  // A controller played by the test on a pseudo-terminal: `answer` gives the
  // payload of each reply. Returns the run and the commands it was sent.
  CliRun RunScripted(const QStringList& args, const std::function<std::vector<std::uint8_t>(std::uint8_t)>& answer,
                     QList<int>* commands = nullptr) {
    CliRun r;
    // Plays the controller by hand because these tests need replies of a wrong length or content.
    // The master end stays with the test, non-blocking so that the loop below can also notice the
    // program's exit; the program gets the path of the slave end as its port.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return r;
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    // The test's own descriptor on the program's end. Raw mode is set through it before the
    // program starts, and while it is open the terminal does not hang up, whether the program has
    // opened its end or not.
    const int hold = ::open(slave.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // A new pseudo-terminal echoes input and translates line ends. Without raw mode the frames
    // could change on the way, and a reply could be echoed back to the master as if the program
    // had sent it.
    termios t{};
    ::tcgetattr(hold, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(hold, TCSANOW, &t);

    QProcess p;
    p.start(kProgram, QStringList{"--port", slave, "--timeout", "200ms", "--retries", "2"} + args);
    p.waitForStarted();
    QByteArray in;
    // The wait of up to 5 ms is both the check for the exit and the pause between two reads. A
    // read that finds nothing returns a negative count and is passed over.
    while (!p.waitForFinished(5)) {
      char buf[256];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) in.append(buf, n);
      // A frame is six bytes plus its payload, whose length is in byte 3: a request without
      // payload is 6 bytes long, one with a single byte 7. The first condition makes sure that
      // byte 3 exists. The casts keep lengths from 128 up from turning negative. A frame that has
      // not fully arrived stays in the buffer for the next read, and several in one read are
      // answered in turn.
      while (in.size() >= 6 && in.size() >= 6 + std::uint8_t(in[3])) {
        const std::uint8_t command = std::uint8_t(in[4]);
        // The command was copied out above because this removes it from the buffer along with the
        // rest of its frame.
        in.remove(0, 6 + std::uint8_t(in[3]));
        if (commands) *commands << command;
        const std::vector<std::uint8_t> reply = proto::buildFrame(proto::kReply, command, answer(command));
        if (::write(master, reply.data(), reply.size()) != ssize_t(reply.size())) break;
      }
    }
    ::close(hold);
    ::close(master);
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
  }

  // A configuration reply shorter than its image carries no values for the
  // rest: taken as it stands, a backup would hold zeros there (servo pulse
  // limits of 0) and a restore of it would push them. The controller here
  // answers the servo request with its first two bytes only.
  void shortConfigurationReplyMakesNoBackup() {
    const QString file = File("short.json");
    QFile::remove(file);
    const auto servo = SimEngine::DefaultServoConf(0);
    const auto misc = SimEngine::DefaultMiscConf(0);
    const CliRun r = RunScripted({"backup", file}, [&](std::uint8_t command) {
      std::vector<std::uint8_t> payload;
      // The active profile is byte 10 of the status reply, so 11 bytes are the least that contain
      // it. All zeros put the controller on the first profile, and the run gets as far as the
      // configuration requests.
      if (command == cmdStatus) payload.assign(11, 0);
      if (command == cmdServoConf) payload.assign(servo.begin(), servo.begin() + 2);
      if (command == cmdMiscConf) payload.assign(misc.begin(), misc.end());
      return payload;
    });
    // Asks for a code above 0 and not just for one other than 0: a crash gives -1 and must not
    // count as a proper refusal.
    QVERIFY2(r.exitCode > 0, qPrintable(QStringLiteral("exit %1, stderr: \"%2\"").arg(r.exitCode).arg(r.err)));
    QVERIFY(!QFile::exists(file));
  }

  // A status whose profile byte names no profile 1..3 (a controller with
  // more profiles, or a corruption that got through): status shows it, and
  // nothing is pushed to a profile the steps cannot name.
  void profileByteBeyondTheProfiles() {
    const QString file = File("for-byte.json");
    WriteFile(file, backup::WriteBackup(MakeBackup({DefaultImages(0), DefaultImages(1), DefaultImages(2)})));
    auto answer = [](std::uint8_t command) {
      std::vector<std::uint8_t> payload;
      // The 7 at index 10 is the profile byte, where 0 to 2 would be valid. The reply is one byte
      // longer than needed, so the status output also has to show what follows the profile byte.
      if (command == cmdStatus) payload = {0xF0, 0x0A, 0, 0, 7, 0, 0, 0, 0, 0, 7, 0x33};
      if (command == cmdServoConf) payload.assign(proto::kServoConfSize, 0);
      if (command == cmdMiscConf) payload.assign(proto::kMiscConfSize, 0);
      return payload;
    };
    const CliRun status = RunScripted({"status"}, answer);
    QCOMPARE(status.exitCode, 0);
    QCOMPARE(status.out, QString("Active profile = none: the byte is 7, not a profile 1 to 3; backup, restore and "
                                 "diff refuse this controller (byte 10)\n"
                                 "Bytes 0-9 = F0 0A 00 00 07 00 00 00 00 00\n"
                                 "Byte 11 = 33\n"));
    QList<int> commands;
    const CliRun restore = RunScripted({"restore", file, "--eeprom"}, answer, &commands);
    QCOMPARE(restore.exitCode, 3);
    QVERIFY2(restore.err.contains("profile byte 7"), qPrintable(restore.err));
    // The status is asked twice, as for a sound controller, and both replies agree on 7. The
    // refusal therefore rests on a confirmed value, and it comes before any configuration is read
    // or pushed.
    QCOMPARE(commands, (QList<int>{cmdStatus, cmdStatus}));
    QCOMPARE(restore.out, QString());
  }

  // A live reply shorter than its values: its row would log zeros the
  // controller never sent. The row is left out, said and counted.
  void monitorSkipsRowsOfShortReplies() {
    int analogReplies = 0;
    const CliRun r = RunScripted({"monitor", "--count", "3", "--interval", "0"}, [&](std::uint8_t command) {
      std::vector<std::uint8_t> payload;
      // The fill bytes are not zero, so a ",0,0" in the output could only be made up for missing
      // data. 28 bytes are 14 channels of two bytes each, and 16 are 8 outputs. The analog reply
      // is cut to 3 of its 5 bytes the second time it is asked for.
      if (command == cmdRcChannels) payload.assign(28, 0x05);
      if (command == cmdMotorOutputs || command == cmdServoOutputs) payload.assign(16, 0x04);
      if (command == cmdAnalog) payload.assign(++analogReplies == 2 ? 3 : 5, 0x7E);
      return payload;
    });
    QCOMPARE(r.exitCode, 0);
    QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    // The skipped row counts towards --count: the program stops after three rounds and does not
    // fetch a further one. The exit code stays 0, and the loss is told on standard error.
    QCOMPARE(lines.size(), 3);   // the header and two rows
    QVERIFY(!r.out.contains(",0,0"));
    QVERIFY2(r.err.contains(QRegularExpression("row 2 at \\S+ skipped: the analog request \\(110\\) was answered with 3 "
                                               "bytes, fewer than the 5 its values take")),
             qPrintable(r.err));
    QVERIFY2(r.err.contains("1 of 3 rows skipped"), qPrintable(r.err));
  }

  // The checksum is a plain XOR: two flips of one bit in a frame cancel.
  // Whatever the line does, a run that ends with exit 0 holds exactly what
  // the controller holds; one that cannot be sure ends with exit 3.
  void noWrongSuccessOnAFaultyLine_data() {
    QTest::addColumn<double>("corrupt");
    QTest::addColumn<int>("runs");
    QTest::newRow("1 %") << 0.01 << 12;
    QTest::newRow("5 %") << 0.05 << 6;
  }

  void noWrongSuccessOnAFaultyLine() {
    QFETCH(double, corrupt);
    QFETCH(int, runs);
    int successes = 0;
    for (int run = 0; run < runs; ++run) {
      SimController sim;
      SimOptions o;
      // Values and seed change with the run number, so each run meets other values and other
      // damage, yet the same ones when the test is repeated.
      o.values = 40 + run;
      o.seed = 100 + run;
      o.faults.corrupt = corrupt;
      QVERIFY(StartSim(sim, o));
      // read prints the same JSON form that a backup file has, so ReadBackup can parse it straight
      // from standard output.
      const CliRun r = RunOn({"--timeout", "0.2", "--retries", "30", "read", "--all", "--format", "json"});
      QVERIFY2(r.exitCode == 0 || r.exitCode == 3, qPrintable(r.err));
      // Giving up with exit code 3 is an allowed outcome on a line this bad; it just leaves
      // nothing to compare. At least one run must get through, which the count of successes checks
      // after the loop.
      if (r.exitCode != 0) continue;
      ++successes;
      const backup::LoadedBackup loaded = backup::ReadBackup(r.out.toUtf8(), "stdout");
      QVERIFY2(loaded.error.isEmpty(), qPrintable(loaded.error));
      for (int p = 0; p < 3; ++p) QVERIFY(loaded.backup.profiles[p].images == EngineImages(sim, p));
    }
    QVERIFY(successes > 0);   // the comparison did run
  }

  // Ctrl+C or SIGTERM in the middle, or a controller that falls silent: the
  // step in hand ends, the controller goes back to the profile that was
  // active where it still answers, and the summary says per profile what
  // was pushed and verified and where the controller stands.
  void stopMidway_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("signal");      // 0: the controller falls silent instead
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QString>("err");       // the last line on standard error, a pattern
    // The last column is used as a regular expression because the silent case can't know which
    // push was in flight. Fixed messages go through this function, so their brackets and dots are
    // taken literally.
    auto exactly = [](const char* line) { return QRegularExpression::escape(QString::fromUtf8(line)); };
    // The profile that was active first, then the others in turn; the
    // summary lists them by number.
    const QStringList interrupted = {"Profile 1 restored, read back equal", "Profile 2 restored, read back equal",
                                     "Profile 3 not restored (unchanged)", "EEPROM not written"};
    // The exit code is 128 plus the number of the signal: 130 for SIGINT, which is 2, and 143 for
    // SIGTERM, which is 15.
    QTest::newRow("restore, Ctrl+C") << "restore" << SIGINT << 130 << interrupted
                                     << exactly("trimdeck-cli: interrupted; the controller is on profile 2, as before");
    QTest::newRow("restore, SIGTERM") << "restore" << SIGTERM << 143 << interrupted
                                      << exactly("trimdeck-cli: interrupted; the controller is on profile 2, as before");
    QTest::newRow("backup, Ctrl+C") << "backup" << SIGINT << 130 << QStringList{}
                                    << exactly("trimdeck-cli: interrupted; nothing was saved; the controller is on "
                                               "profile 2, as before");
    // The controller begins on profile 2, so that one is finished when the silence starts during
    // the push to profile 1. A signal at the same point still lets profile 1 be completed and
    // verified; without replies this can't be done, so the summary has to call the profile
    // incomplete.
    QTest::newRow("restore, controller falls silent")
        << "restore" << 0 << 3
        << QStringList{"Profile 1 push incomplete (it may hold part of the file's values), not verified",
                       "Profile 2 restored, read back equal",
                       "Profile 3 not restored (unchanged)", "EEPROM not written"}
        // The request named is the push in flight (212) or the one after it (207).
        << "trimdeck-cli: no reply from COM12 to the (servo|misc) configuration push \\((212|207)\\) after 2 tries of "
           "200 ms; where the controller stands is not known \\(it did not answer; it was on profile 2\\)";
  }

  void stopMidway() {
    QFETCH(QString, command);
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QFETCH(QStringList, out);
    QFETCH(QString, err);
    const QString file = File("midway.json");
    QFile::remove(file);
    SimEngine drawn;
    // The file's values are drawn while the simulator holds the defaults. A push to profile 3
    // would therefore change it and be seen by the comparison near the end.
    drawn.DrawProfiles(17);
    const Backup wanted = MakeBackup({ProfileImages{drawn.ServoConf(0), drawn.MiscConf(0)},
                                      ProfileImages{drawn.ServoConf(1), drawn.MiscConf(1)},
                                      ProfileImages{drawn.ServoConf(2), drawn.MiscConf(2)}});
    if (command == "restore") WriteFile(file, backup::WriteBackup(wanted));
    SimController sim;
    SimOptions o;
    o.profile = 1;
    o.replyDelayMs = 15;   // time for the signal to land inside the run
    QVERIFY(StartSim(sim, o));
    const ProfileImages before3 = EngineImages(sim, 2);

    // Started by hand because Run returns only after the program has ended, while this test has to
    // act in the middle.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TRIMDECK_PORT_DIR"), PortDir());
    env.insert(QStringLiteral("TRIMDECK_NO_SYSTEM_PORTS"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(kProgram, QStringList{"--port", "COM12", "--timeout", "200ms", "--retries", "2", command, file} +
                          (command == "restore" ? QStringList{"--eeprom"} : QStringList{}));
    QVERIFY(p.waitForStarted());
    // Restore: during the second profile's servo push; backup: at the first switch.
    const int at = command == "restore" ? cmdSetServoConf : cmdSelectProfile;
    // The second servo push belongs to the second profile in the order 2, 1, 3. A backup pushes
    // nothing, so its first switch of profile marks the middle of the run.
    const int seen = command == "restore" ? 2 : 1;
    // Waits for at most 2000 times 5 ms, about 10 seconds, and stops early if the program ends.
    // qWait also runs the event loop, without which p.state() would not notice that the program is
    // gone.
    for (int i = 0; i < 2000 && Commands(sim).count(at) < seen && p.state() == QProcess::Running; ++i) QTest::qWait(5);
    QCOMPARE(Commands(sim).count(at), seen);
    if (signal)
      ::kill(pid_t(p.processId()), signal);
    else
      sim.WithEngine([](SimEngine& e) {
        // Reads the current faults and changes one of them, so that the others keep their
        // settings.
        SimFaults f = e.Faults();
        f.silent = true;
        e.SetFaults(f);
      });
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), exitCode);
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts), out);
    const QString said = QString::fromUtf8(p.readAllStandardError());
    // After the file's warnings.
    QVERIFY2(said.contains(QRegularExpression("\n?" + err + "\n$")), qPrintable(said.section(QLatin1Char('\n'), -2)));
    QVERIFY(!Commands(sim).contains(cmdEepromWrite));
    QVERIFY(EngineImages(sim, 2) == before3);
    // After a signal the controller still answers and can be switched back. A silent one can't, so
    // its active profile is left unchecked.
    if (signal) QCOMPARE(sim.ActiveProfile(), 1);
    // An interrupted backup may leave neither the target nor a temporary file. The temporary's
    // name begins with a dot, so QDir lists it only with the Hidden filter. A restore is left out
    // here, because midway.json is its own input.
    if (command == "backup") QVERIFY(QDir(tmp_.path()).entryList({"midway.json", ".trimdeck-*"}, QDir::Files | QDir::Hidden).isEmpty());
  }

  // A backup is written only to a new file or over a regular one, and only
  // with --force over an existing one; a path that cannot be written is
  // refused before the line is touched, and whatever stands there is left.
  void backupWritesOnlyWhereMeant_data() {
    QTest::addColumn<QString>("target");   // what stands at the path
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    // An @ stands for the path, which the test puts in, as the temporary folder has a new name on
    // every run.
    QTest::addColumn<QString>("said");
    QTest::newRow("new file") << "nothing" << QStringList{} << 0 << "Saved profiles 1-3 of COM12 to @";
    QTest::newRow("one profile") << "nothing" << QStringList{"--profile", "2"} << 0 << "Saved profile 2 of COM12 to @";
    QTest::newRow("existing file") << "file" << QStringList{} << 2 << "@ exists (use --force to replace it)";
    QTest::newRow("existing file, --force") << "file" << QStringList{"--force"} << 0 << "Saved profiles 1-3";
    QTest::newRow("symlink") << "symlink" << QStringList{"--force"} << 2 << "@: cannot write: it is a symbolic link";
    QTest::newRow("dangling symlink") << "dangling" << QStringList{"--force"} << 2 << "it is a symbolic link";
    QTest::newRow("FIFO") << "fifo" << QStringList{"--force"} << 2 << "@: cannot write: it is a FIFO";
    QTest::newRow("device node") << "device" << QStringList{"--force"} << 2 << "@: cannot write: it is a device";
    QTest::newRow("into a folder") << "folder" << QStringList{} << 0 << "Saved profiles 1-3 of COM12 to @/COM12.json";
    // --force allows replacing a file, not a folder, so the run is refused although the option is
    // given.
    QTest::newRow("folder where the port's file goes") << "folder in folder" << QStringList{"--force"} << 2
                                                       << "@/COM12.json: cannot write: it is a folder";
    QTest::newRow("folder missing") << "no folder" << QStringList{} << 2 << "does not exist";
    // The test makes a name of 300 letters plus ".json". Linux file systems commonly stop at 255
    // bytes, and the expected text is the system's own message for that.
    QTest::newRow("name too long") << "long name" << QStringList{} << 2 << "File name too long";
  }

  void backupWritesOnlyWhereMeant() {
    QFETCH(QString, target);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    const QString dir = File("out");
    // Every row starts from an empty folder, so the object one row puts at the path can't affect
    // the next one.
    QDir(dir).removeRecursively();
    QVERIFY(QDir().mkpath(dir));
    QString path = dir + "/all.json";
    const QString aside = File("aside.txt");   // what a link leads to
    WriteFile(aside, "keep me\n");
    const QByteArray old = "an older backup\n";
    // Encoded before path is changed for the rows with a missing folder or a long name. Just the
    // rows with a FIFO or a device use it, and for them the path stays the same.
    const QByteArray p = QFile::encodeName(path);
    if (target == "file") WriteFile(path, old);
    if (target == "symlink") QVERIFY(QFile::link(aside, path));
    if (target == "dangling") QVERIFY(QFile::link(dir + "/nowhere.json", path));
    if (target == "fifo") QVERIFY(::mkfifo(p.constData(), 0600) == 0);
    // Creating a device node usually takes root's rights, so the row is skipped where that fails.
    // The first condition keeps mknod from being called for the other rows. On Linux, device 1, 3
    // is the one behind /dev/null.
    if (target == "device" && ::mknod(p.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
      QSKIP("no device node can be made here");
    if (target == "folder") QVERIFY(QDir().mkpath(path));
    if (target == "folder in folder") QVERIFY(QDir().mkpath(path + "/COM12.json"));
    if (target == "no folder") path = dir + "/missing/all.json";
    if (target == "long name") path = dir + "/" + QString(300, 'x') + ".json";
    SimController sim;
    QVERIFY(StartSim(sim, SimOptions{}));
    const CliRun r = RunOn(QStringList{"backup", path} + args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(QString(said).replace("@", path)), qPrintable(r.err));
    QCOMPARE(r.out, QString());
    const QFileInfo info(path);
    if (exitCode == 0) {
      QFile f(target == "folder" ? path + "/COM12.json" : path);
      QVERIFY(f.open(QIODevice::ReadOnly));
      const backup::LoadedBackup loaded = backup::ReadBackup(f.readAll(), path);
      QVERIFY2(loaded.error.isEmpty(), qPrintable(loaded.error));
      QCOMPARE(loaded.backup.profiles.size(), std::size_t(args.contains("--profile") ? 1 : 3));
    } else {
      // A refusal has to come before the first request: an empty log shows that the path was
      // checked before any profile was read.
      QVERIFY(Commands(sim).isEmpty());   // refused before the line
      struct stat st {};
      if (target == "file") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), old);
      }
      // These checks look at the object at the path itself; lstat and isSymLink do not follow a
      // link. A program that replaced the link, FIFO or device by a regular file would be caught
      // here.
      if (target == "symlink" || target == "dangling") QVERIFY(info.isSymLink());
      if (target == "fifo") QVERIFY(::lstat(p.constData(), &st) == 0 && S_ISFIFO(st.st_mode));
      if (target == "device") QVERIFY(::lstat(p.constData(), &st) == 0 && S_ISCHR(st.st_mode));
      // Writing through the dangling link would have created its target. The check of aside.txt
      // after this block does the same for the link that leads to an existing file.
      if (target == "dangling") QVERIFY(!QFile::exists(dir + "/nowhere.json"));
    }
    QFile a(aside);
    QVERIFY(a.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), QByteArray("keep me\n"));
    QCOMPARE(QDir(dir).entryList({".trimdeck-*"}, QDir::Files | QDir::Hidden), QStringList{});   // no temporary left
  }

  // A result that does not reach its reader is a failure, not a success.
  void resultThatCannotBeWritten_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("read --format json") << QStringList{"read", "--format", "json"};
    QTest::newRow("read as text") << QStringList{"read", "--all"};
    QTest::newRow("backup to standard output") << QStringList{"backup", "-"};
    QTest::newRow("status") << QStringList{"status"};
    QTest::newRow("--help") << QStringList{"--help"};
  }

  void resultThatCannotBeWritten() {
    QFETCH(QStringList, args);
    SimController sim;
    QVERIFY(StartSim(sim, SimOptions{}));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TRIMDECK_PORT_DIR"), PortDir());
    p.setProcessEnvironment(env);
    // On Linux /dev/full can be opened, but every write to it fails with "No space left on
    // device". Output that is buffered may fail only when it is flushed, so the program has to
    // look at that result too before it chooses its exit code.
    p.setStandardOutputFile("/dev/full");
    p.start(kProgram, QStringList{"--port", "COM12"} + args);
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 1);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // Compares the end only, since other messages may come before it.
    QVERIFY2(err.endsWith("trimdeck-cli: cannot write the result: No space left on device\n"), qPrintable(err));
  }

  void monitorStopsWhenItsReaderIsGone() {
    SimController sim;
    QVERIFY(StartSim(sim, SimOptions{}));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TRIMDECK_PORT_DIR"), PortDir());
    p.setProcessEnvironment(env);
    // The reader takes two lines and goes; the shell tells the program's exit.
    p.start("bash", {"-c", "\"$0\" --port COM12 monitor --interval 10 | head -n 2 >/dev/null; echo \"${PIPESTATUS[0]}\"",
                     kProgram});
    QVERIFY(p.waitForFinished(20000));
    // The script prints PIPESTATUS[0], the program's own status and not that of head; this array
    // is a bash feature, so a plain sh would not do. A program killed by SIGPIPE would show as
    // 141, that is 128 + 13. The 1 means that it saw the failed write and ended by itself.
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()), QString("1\n"));   // not killed by SIGPIPE
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(err.contains("cannot write the result: Broken pipe"), qPrintable(err));
  }

  // Ports follow plug order; the by-id name follows the board. A backup
  // keeps it, diff shows another, and restore goes onto another board only
  // with --force.
  void boardIdentity() {
    QDir(ByIdDir()).removeRecursively();
    QVERIFY(QDir().mkpath(ByIdDir()));
    SimController sim;
    QVERIFY(StartSim(sim, SimOptions{}));
    const QString a = ByIdDir() + "/usb-Korvex_KVX_000A-if00";
    const QString b = ByIdDir() + "/usb-Korvex_KVX_000B-if00";
    // The identity of a board is the name of the link that leads to its device. The test can
    // therefore play two boards with one simulator by removing this link and creating another.
    QVERIFY(QFile::link(sim.DevicePath(), a));
    const QString file = File("board.json");
    QFile::remove(file);
    const CliRun saved = RunOn({"backup", file, "--profile", "1"});
    QVERIFY2(saved.exitCode == 0, qPrintable(saved.err));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const backup::LoadedBackup loaded = backup::ReadBackup(f.readAll(), file);
    QCOMPARE(loaded.backup.board, QString("usb-Korvex_KVX_000A-if00"));

    // The same board by its by-id path: the same identity, nothing differs.
    QCOMPARE(Run({"--port", a, "diff", file}).exitCode, 0);
    // Another board on the same port number.
    QVERIFY(QFile::remove(a));
    QVERIFY(QFile::link(sim.DevicePath(), b));
    // The backup and the diff above have filled the log. It is emptied so that the check after the
    // refused restore shows that nothing was sent, not even a status request.
    sim.ClearLog();
    const CliRun refused = RunOn({"restore", file});
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.contains(file + " was saved from board \"usb-Korvex_KVX_000A-if00\"; COM12 is board "
                                  "\"usb-Korvex_KVX_000B-if00\" (use --force to restore it there); nothing was sent"),
             qPrintable(refused.err));
    QVERIFY(Commands(sim).isEmpty());
    const CliRun diff = RunOn({"diff", file});
    // The simulator's values have not changed since the backup, so the board line is the whole
    // output. The other identity alone is enough for exit code 1.
    QCOMPARE(diff.exitCode, 1);
    QCOMPARE(diff.out, QString("Board: file \"usb-Korvex_KVX_000A-if00\", controller \"usb-Korvex_KVX_000B-if00\"\n"));
    const CliRun forced = RunOn({"restore", file, "--force"});
    QVERIFY2(forced.exitCode == 0, qPrintable(forced.err));
    QVERIFY(forced.out.startsWith("Profile 1 restored, read back equal"));
    // No name for the board: nothing to compare, nothing refused.
    QVERIFY(QFile::remove(b));
    QCOMPARE(RunOn({"restore", file}).exitCode, 0);
    // Later tests would otherwise find an existing folder, where they count on ports without a
    // board name.
    QDir(ByIdDir()).removeRecursively();
  }

  // A hub of boards: one command serves them side by side, each by the
  // rules of one, one file each, a row per port, the worst exit code.
  void manyBoardsAtOnce() {
    // Each simulator gets its own values and its own active profile, so a mix-up of boards or
    // files shows up as a wrong image or a wrong active profile.
    SimController sims[3];
    for (int i = 0; i < 3; ++i) {
      SimOptions o;
      o.values = std::uint64_t(60 + i);
      o.profile = i;
      o.replyDelayMs = 5;
      QVERIFY(StartSim(sims[i], o, 13 + i));
    }
    const QString dir = File("hub");
    QDir(dir).removeRecursively();
    QVERIFY(QDir().mkpath(dir));
    // COM16 has no board: its row fails, the others are done.
    const CliRun r = Run({"--port", "COM13-COM14", "--port", "15", "--port", "COM16", "backup", dir});
    // The ports were given as a range, a bare number and a name. Three boards end with 0 and the
    // missing one with 4, and the whole run takes the worst of these.
    QCOMPARE(r.exitCode, 4);
    const QStringList rows = r.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(rows.mid(0, 4), (QStringList{"PORT   EXIT  RESULT", "COM13     0  done", "COM14     0  done",
                                          "COM15     0  done"}));
    // value(4) gives an empty string if the row is missing, so the test fails with the output
    // shown and does not stop on an index out of range.
    QVERIFY2(rows.value(4).startsWith("COM16     4  cannot open COM16"), qPrintable(r.out));
    QVERIFY2(r.err.contains("trimdeck-cli: COM16: cannot open COM16"), qPrintable(r.err));
    QVERIFY(r.err.contains("COM14: Saved profiles 1-3 of COM14 to " + dir + "/COM14.json"));
    for (int i = 0; i < 3; ++i) {
      const QString file = dir + QStringLiteral("/COM%1.json").arg(13 + i);
      QFile f(file);
      QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(file));
      const backup::LoadedBackup loaded = backup::ReadBackup(f.readAll(), file);
      QVERIFY2(loaded.error.isEmpty(), qPrintable(loaded.error));
      QCOMPARE(loaded.backup.activeProfile, i);
      for (int p = 0; p < 3; ++p) QVERIFY(loaded.backup.profiles[std::size_t(p)].images == EngineImages(sims[i], p));
    }
    // Each board its own file back, by the pattern; then one file onto all.
    const CliRun diff = Run({"--port", "13-15", "diff", dir + "/{port}.json"});
    // {port} becomes the port's name, so COM14 is compared with COM14.json. Every board still
    // holds what its own file says, hence 0.
    QCOMPARE(diff.exitCode, 0);
    const CliRun clone = Run({"--port", "13-15", "restore", dir + "/COM13.json"});
    QVERIFY2(clone.exitCode == 0, qPrintable(clone.err));
    QVERIFY(clone.out.startsWith("== COM13\nProfile 1 restored, read back equal\n"));
    // Starts at 1 because the first simulator got its own file back. The other two take over its
    // settings but keep their own counters.
    for (int i = 1; i < 3; ++i)
      QVERIFY(EngineImages(sims[i], 0) == WithCounters(EngineImages(sims[0], 0), EngineImages(sims[i], 0)));
    // After the copy, COM14 and COM15 no longer match the files saved from them, and their
    // differences decide the common exit code.
    QCOMPARE(Run({"--port", "13-15", "diff", dir + "/{port}.json"}).exitCode, 1);
  }

  // Ctrl+C stops every board of a hub by the rules of one: each finishes
  // its step, goes back to its active profile and reports; exit 130.
  void stopManyBoards() {
    SimController sims[2];
    for (int i = 0; i < 2; ++i) {
      SimOptions o;
      o.profile = 1;
      o.replyDelayMs = 15;
      QVERIFY(StartSim(sims[i], o, 13 + i));
    }
    const QString file = File("hub-one.json");
    SimEngine drawn;
    drawn.DrawProfiles(23);
    WriteFile(file, backup::WriteBackup(MakeBackup({ProfileImages{drawn.ServoConf(0), drawn.MiscConf(0)},
                                                    ProfileImages{drawn.ServoConf(1), drawn.MiscConf(1)},
                                                    ProfileImages{drawn.ServoConf(2), drawn.MiscConf(2)}})));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TRIMDECK_PORT_DIR"), PortDir());
    p.setProcessEnvironment(env);
    p.start(kProgram, {"--port", "COM13-COM14", "restore", file, "--eeprom"});
    QVERIFY(p.waitForStarted());
    // Watches the first board alone. The second runs beside it and may be at another step when the
    // signal comes, so of its row just the beginning is checked further down.
    for (int i = 0; i < 2000 && Commands(sims[0]).count(cmdSetServoConf) < 2 && p.state() == QProcess::Running; ++i)
      QTest::qWait(5);
    ::kill(pid_t(p.processId()), SIGINT);
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 130);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    QVERIFY2(out.contains("Profile 3 not restored (unchanged)"), qPrintable(out));
    QVERIFY2(out.contains(QRegularExpression("^COM13   130  interrupted; the controller is on profile 2, as before$",
                                             QRegularExpression::MultilineOption)),
             qPrintable(out));
    QVERIFY2(out.contains(QRegularExpression("^COM14   130  interrupted; ", QRegularExpression::MultilineOption)),
             qPrintable(out));
    // Whatever step each board was in, both must be back on the second profile, and neither may
    // have had its EEPROM written.
    for (SimController& sim : sims) {
      QCOMPARE(sim.ActiveProfile(), 1);
      QVERIFY(!Commands(sim).contains(cmdEepromWrite));
    }
  }

  void portForms_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("device");
    QTest::newRow("COM number") << "COM32" << "COM32" << PortMap::DevicePath(32);
    QTest::newRow("number alone") << "32" << "COM32" << PortMap::DevicePath(32);
    QTest::newRow("lower case, blank") << "com 7" << "COM7" << PortMap::DevicePath(7);
    QTest::newRow("device name") << "ttyACM0" << "ttyACM0" << "/dev/ttyACM0";
    QTest::newRow("device path") << "/dev/ttyUSB3" << "/dev/ttyUSB3" << "/dev/ttyUSB3";
    QTest::newRow("by-id name") << "/dev/serial/by-id/usb-Korvex_KVX_0042-if00"
                                << "/dev/serial/by-id/usb-Korvex_KVX_0042-if00"
                                << "/dev/serial/by-id/usb-Korvex_KVX_0042-if00";
    // The number is above 2147483647 and does not fit a 32-bit int. It must not wrap round to some
    // other port: the result is an empty device, with the text shown as it was typed.
    QTest::newRow("number beyond any") << "99999999999" << "99999999999" << "";
  }

  void portForms() {
    QFETCH(QString, port);
    QFETCH(QString, name);
    QFETCH(QString, device);
    QString shown;
    // DeviceOf also fills shown, so the name can be compared only after this call.
    QCOMPARE(cli::DeviceOf(port, &shown), device);
    QCOMPARE(shown, name);
  }

  void portByNumberReachesTheSimulator() {
    SimController sim;
    QVERIFY(StartSim(sim, SimOptions{}));
    const CliRun r = Run({"--port", QString::number(kCom), "status"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.startsWith("Active profile = 1"));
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
    // --retries counts the tries in all, not the repeats after a first one: 3 gives three
    // requests. The second status request for confirmation does not come, as the first was never
    // answered.
    QCOMPARE(Commands(sim), (QList<int>{101, 101, 101}));
  }

  void badFilesAreRefusedBeforeTheLine_data() {
    QTest::addColumn<QByteArray>("text");   // empty: no such file; <fifo>, <device>, <folder>, <large>: that instead
    QTest::addColumn<QStringList>("said");  // field, value, allowed range
    const QByteArray good = backup::WriteBackup(MakeBackup({DefaultImages(0), DefaultImages(1)}));
    // Changes the first occurrence only, so an edit to a field that both profiles have hits
    // profile 1, as the messages expect. If the text is not there, the result is no JSON at all
    // and the row fails on its messages, so a change in the file's layout does not go unnoticed.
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
                                   << QStringList{"profile 1 misc.MinThrottle: missing", "allowed 0 .. 65535"};
    QTest::newRow("unsigned out of range") << with("\"MinThrottle\": 1150", "\"MinThrottle\": 70000")
                                           << QStringList{"profile 1 misc.MinThrottle: 70000", "allowed 0 .. 65535"};
    QTest::newRow("signed out of range") << with("\"Min\": 1020", "\"Min\": -40000")
                                         << QStringList{"profile 1 servos.S1.Min: -40000", "allowed -32768 .. 32767"};
    // The value is stored as tenths in one byte: 25.5 is 255, the highest it can hold, and 25.6
    // would be 256.
    QTest::newRow("tenths out of range") << with("\"BatteryWarning1\": 10.5", "\"BatteryWarning1\": 25.6")
                                         << QStringList{"BatteryWarning1: 25.6", "allowed 0.0 .. 25.5"};
    // 10.55 would be 105.5 tenths. It has to be refused and not rounded, or the controller would
    // get a value that the file does not state.
    QTest::newRow("finer than tenths") << with("\"BatteryWarning1\": 10.5", "\"BatteryWarning1\": 10.55")
                                       << QStringList{"BatteryWarning1: 10.55", "multiple of 0.1"};
    QTest::newRow("no such channel") << with("\"Midpoint\": 1500", "\"Midpoint\": \"AUX9\"")
                                     << QStringList{"S1.Midpoint: \"AUX9\"", "AUX1", "THRO", "-32768 .. 32767"};
    QTest::newRow("unknown field") << with("\"PowerTrigger\"", "\"PowerTriger\"")
                                   << QStringList{"profile 1 misc: unknown field \"PowerTriger\""};
    // Many JSON parsers keep one of two equal keys without a word. The position is that of the
    // second "Min" in the line of S1, so it moves with the indentation and order that WriteBackup
    // uses.
    QTest::newRow("a key twice") << with("\"Min\": 1020", "\"Min\": 1020, \"Min\": 1000")
                                 << QStringList{"line 11, column 29: the key \"Min\" is there twice"};
    QTest::newRow("syntax error") << with("\"version\": 1,", "\"version\" 1,")
                                  << QStringList{": line 3, column ", "not a JSON document"};
    QTest::newRow("decimal comma") << with("\"BatteryWarning1\": 10.5", "\"BatteryWarning1\": \"10,5\"")
                                   << QStringList{"profile 1 misc.BatteryWarning1: \"10,5\": a number is expected",
                                                  "allowed 0.0 .. 25.5"};
    QTest::newRow("second profile's path") << with("\"profile\": 2,", "\"profile\": 2, \"Profile\": 2,")
                                           << QStringList{"profile 2: unknown field \"Profile\""};
    // A key that would clear the screen and forge a line of output.
    QTest::newRow("terminal escapes") << with("\"PowerTrigger\"", "\"\\u001b[2J\\u001b[HEEPROM written\\r\\n" +
                                                                       QByteArray(100, 'x') + "\"")
                                      << QStringList{"unknown field \"\\u001b[2J\\u001b[HEEPROM written\\u000d\\u000axxx",
                                                     "xxx\"..."};
    QTest::newRow("FIFO") << QByteArray("<fifo>") << QStringList{"cannot read: a FIFO, not a regular file"};
    QTest::newRow("device") << QByteArray("<device>") << QStringList{"cannot read: a device, not a regular file"};
    // A folder holds the port's file; here that is a folder too.
    QTest::newRow("folder") << QByteArray("<folder>")
                            << QStringList{"bad.json/COM12.json: cannot read: a folder, not a regular file"};
    QTest::newRow("huge file") << QByteArray("<large>") << QStringList{" bytes is larger than 1 MiB, no backup"};
  }

  void badFilesAreRefusedBeforeTheLine() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, said);
    QString file = File("bad.json");
    QFile::remove(file);
    // The row before may have left a folder at this path, which QFile::remove does not take away,
    // so both ways of removing it are needed.
    QDir(file).removeRecursively();
    if (text == "<fifo>") {
      QVERIFY(::mkfifo(QFile::encodeName(file).constData(), 0600) == 0);
    } else if (text == "<device>") {
      // /dev/zero has no end. A program that read it before checking what kind of file it is would
      // not finish, and Run would stop it after 60 seconds.
      file = "/dev/zero";
    } else if (text == "<folder>") {
      QVERIFY(QDir().mkpath(file + "/COM12.json"));
    } else if (text == "<large>") {
      // Leading blanks are allowed in JSON, so the text would be a good backup but for its size.
      // The refusal can therefore come from the size limit alone.
      WriteFile(file, QByteArray(3 * 1024 * 1024, ' ') + backup::WriteBackup(MakeBackup({DefaultImages(0)})));
    } else if (!text.isEmpty()) {
      WriteFile(file, text);
    }
    SimController sim;
    QVERIFY(StartSim(sim, SimOptions{}));
    for (const QStringList& command : {QStringList{"restore", file, "--eeprom"}, QStringList{"diff", file}}) {
      const CliRun r = RunOn(command);
      QCOMPARE(r.exitCode, 2);
      QCOMPARE(r.out, QString());
      QVERIFY2(r.err.startsWith("trimdeck-cli: " + file), qPrintable(r.err));
      for (const QString& s : said) QVERIFY2(r.err.contains(s), qPrintable(r.err + " lacks " + s));
    }
    // Covers both commands. It waits 200 ms for a first request, so one that arrives just after
    // the program's end is still seen.
    QVERIFY(!sim.WaitForRequests(1, 200));   // nothing on the line
    // Only what this test made here (never the device it read instead).
    QFile::remove(File("bad.json"));
    QDir(File("bad.json")).removeRecursively();
  }

  // Hand edits that load: a channel in any letter case, the counters left
  // out (they are never restored); a servo whose Max is not above Min loads
  // as it is, with a warning.
  void handEditsThatLoad_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("warning");   // empty: none about the edit
    const QByteArray good = backup::WriteBackup(MakeBackup({NamedMidpoints()}));
    QByteArray lower = good;
    lower.replace("\"AUX", "\"aux").replace("\"THRO\"", "\"thro\"");
    // Without this check, a change in how WriteBackup prints channels could turn the row into a
    // second copy of the unedited file.
    QVERIFY(lower != good);
    QString uncounted = QString::fromUtf8(good);
    // Takes out the fields a restore does not write, each with the blanks before it and the comma
    // after it. If the last field of an object goes, the comma of the one before it remains, and
    // the replacement after the loop removes it.
    for (const Field& f : backup::Fields())
      if (f.readOnly) uncounted.remove(QRegularExpression(QStringLiteral("\\s*\"%1\": [0-9.]+,?").arg(f.key)));
    uncounted.replace(QRegularExpression(",(\\s*\\})"), "\\1");   // a comma before a closing brace
    QVERIFY(!uncounted.contains("LifeTime"));
    QTest::newRow("channels in lower case") << lower << QString();
    QTest::newRow("counters left out") << uncounted.toUtf8() << QString();
    QByteArray inverted = good;
    // Max is set to 1020, equal to Min. This is the border of the rule: equal already counts as
    // not above.
    const QByteArray s1 = "\"S1\": {\"Min\": 1020, \"Max\": 2000";
    inverted.replace(inverted.indexOf(s1), s1.size(), "\"S1\": {\"Min\": 1020, \"Max\": 1020");
    QTest::newRow("Max not above Min") << inverted << "x.json: profile 1 servos.S1: Max 1020 is not above Min 1020";
  }

  void handEditsThatLoad() {
    QFETCH(QByteArray, text);
    QFETCH(QString, warning);
    const backup::LoadedBackup loaded = backup::ReadBackup(text, "x.json");
    QVERIFY2(loaded.error.isEmpty(), qPrintable(loaded.error));
    QCOMPARE(loaded.backup.profiles.size(), std::size_t(1));
    ProfileImages expected = NamedMidpoints();
    if (!warning.isEmpty()) {
      ServoRecord r = UnpackServoRecord(expected.servo.data(), 0);
      // Makes the same edit in the expected image. The odd limits have to be loaded as they are
      // and not be put right.
      r.Max = r.Min;
      PackServoRecord(expected.servo.data(), 0, r);
    }
    // Every field a restore writes is as the file means it.
    QCOMPARE(backup::Differences(0, expected, loaded.backup.profiles[0].images, "meant", "loaded"), QStringList{});
    // Other warnings may be there as well, so just those about S1 as a whole are counted: one for
    // the edited limits, none in the other rows.
    QStringList edits = loaded.warnings.filter("servos.S1:");
    QCOMPARE(edits.size(), warning.isEmpty() ? 0 : 1);
    if (!warning.isEmpty()) QVERIFY2(edits[0].startsWith(warning), qPrintable(edits[0]));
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
    // The text is split without dropping empty parts, so a last part that is empty shows that the
    // output ends with a line break. Taking it off leaves the rows, with the header in front for
    // csv.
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
        // Every line is a JSON object of its own; the output as a whole is no array. The number of
        // keys is compared as well, so a key beyond the known columns is noticed.
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        QCOMPARE(o.keys().size(), columns.size());
        for (const QString& c : columns) values << o.value(c).toVariant().toString();
      }
      QCOMPARE(values.size(), columns.size());
      QVERIFY(QDateTime::fromString(values[0], Qt::ISODateWithMs).isValid());
      QCOMPARE(values[columns.indexOf("M1")], QString("1000"));
      QCOMPARE(values[columns.indexOf("Battery")], QString("12.6"));
      // Starts at 1 because column 0 is the time, which was checked above. A missing JSON key
      // became an empty string, which is no number, so it fails here with the name of its column.
      for (int i = 1; i < values.size(); ++i) {
        bool ok = false;
        values[i].toDouble(&ok);
        QVERIFY2(ok, qPrintable(columns[i] + " = " + values[i]));
      }
    }
    // Five rows take five requests of each kind: unlike status and images, live values are not
    // asked for twice.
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
    // The port is held by a QSerialPort inside this process, so the program must name the test's
    // own process number.
    why.replace(QLatin1String("%pid"), QString::number(QCoreApplication::applicationPid()));   // the holder below
    SimController sim;
    QVERIFY(StartSim(sim, SimOptions{}));
    QFile::remove(PortDir() + "/COM6");
    // A link to a device that does not exist. It is made anew for every row and removed after the
    // run, so that no dead COM6 is left in the shared folder.
    QVERIFY(QFile::link("/nonexistent/ttyUSB7", PortDir() + "/COM6"));
    QSerialPort holder(sim.DevicePath());
    if (QTest::currentDataTag() == QLatin1String("in use")) QVERIFY(holder.open(QIODevice::ReadWrite));
    const QByteArray device = QFile::encodeName(sim.DevicePath());
    if (QTest::currentDataTag() == QLatin1String("no permission")) {
      // For root the mode of a device does not matter: the program would open it, and the row
      // could not show the refusal.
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
    // No simulator stands behind the COM3 of these rows. A mistake in the arguments must be found
    // before the port is opened, or the exit code would be 4 and not 2.
    QTest::newRow("no command") << QStringList{"--port", "COM3"} << 2 << "no command";
    QTest::newRow("unknown command") << QStringList{"--port", "COM3", "erase"} << 2 << "unknown command \"erase\"";
    QTest::newRow("no port") << QStringList{"status"} << 2 << "no port given";
    QTest::newRow("profile 4") << QStringList{"--port", "COM3", "read", "--profile", "4"} << 2 << "--profile takes 1, 2 or 3";
    QTest::newRow("option of another command") << QStringList{"--port", "COM3", "backup", "x.json", "--eeprom"} << 2
                                               << "backup takes no --eeprom";
    QTest::newRow("no file") << QStringList{"--port", "COM3", "restore"} << 2 << "restore needs a file name";
    QTest::newRow("odd baud") << QStringList{"--port", "COM3", "--baud", "1234", "status"} << 2 << "--baud takes";
    QTest::newRow("did you mean") << QStringList{"--port", "COM3", "stauts"} << 2
                                  << "unknown command \"stauts\"; did you mean status?";
    QTest::newRow("range downwards") << QStringList{"--port", "COM32-COM21", "status"} << 2
                                     << "--port takes a range of COM numbers from low to high";
    QTest::newRow("monitor on two ports") << QStringList{"--port", "1", "--port", "2", "monitor"} << 2
                                          << "monitor takes one --port";
    QTest::newRow("monitor as text") << QStringList{"--port", "COM3", "monitor", "--format", "text"} << 2
                                     << "monitor --format takes csv or json";
    // One table makes the parser and the help: each of its paths once.
    QTest::newRow("-h") << QStringList{"-h"} << 0 << "Usage: trimdeck-cli [--port PORT]...";
    QTest::newRow("--help before the command's checks") << QStringList{"--port", "COM3", "status", "--help", "--force"}
                                                        << 0 << "Line options:\n  --port PORT                 COM<n>";
    QTest::newRow("--help: alternatives and choices") << QStringList{"--help"} << 0
                                                      << "\n  read [--profile N|--all] [--format text|json]\n";
    QTest::newRow("--help: an option left unlisted") << QStringList{"--help"} << 0
                                                     << "\n  backup FILE|- [--profile N] [--force]\n";
    QTest::newRow("--help: a name beside its text") << QStringList{"--help"} << 0
                                                    << "\n  diff FILE                   the controller against FILE";
    QTest::newRow("--help takes no value") << QStringList{"--help=all"} << 2 << "--help takes no value";
    QTest::newRow("flag with a value") << QStringList{"--port", "COM3", "backup", "x.json", "--force=yes"} << 2
                                       << "--force takes no value";
    QTest::newRow("missing value") << QStringList{"--port", "COM3", "read", "--profile"} << 2 << "--profile needs a value";
    QTest::newRow("empty value after =") << QStringList{"--port=", "status"} << 2
                                         << "--port needs COM<n>, a number or a device";
    QTest::newRow("value after =") << QStringList{"--port", "COM3", "monitor", "--interval=abc"} << 2
                                   << "--interval takes milliseconds, 0 to 3600000, not \"abc\"";
    // Two things are wrong here: status has no --profile, and 9 is no profile. The message about
    // the value shows that values are checked while the options are read, before they are matched
    // with the command.
    QTest::newRow("value checked before the command") << QStringList{"--port", "COM3", "status", "--profile", "9"} << 2
                                                      << "--profile takes 1, 2 or 3, not \"9\"";
    QTest::newRow("command option before the command") << QStringList{"--port", "COM3", "--count", "5", "status"} << 2
                                                       << "status takes no --count";
    QTest::newRow("format for a command without one") << QStringList{"--port", "COM3", "status", "--format", "json"}
                                                      << 2 << "status takes no --format";
    // With the first value, json, the command would be accepted. The refusal of text shows that
    // the later one replaced it.
    QTest::newRow("format given twice: the last counts")
        << QStringList{"--port", "COM3", "monitor", "--format", "json", "--format", "text"} << 2
        << "monitor --format takes csv or json, not \"text\"";
    QTest::newRow("monitor's format on read") << QStringList{"--port", "COM3", "read", "--format", "csv"} << 2
                                            << "read --format takes text or json, not \"csv\"";
    // --all is accepted by backup although its line in the help does not list it, so the conflict
    // with --profile has to be reported and not the option as unknown.
    QTest::newRow("unlisted option still excludes") << QStringList{"--port", "COM3", "backup", "x.json", "--all", "--profile", "2"}
                                                    << 2 << "backup takes --profile or --all, not both";
    QTest::newRow("alias takes no value") << QStringList{"-h=1"} << 2 << "unknown option \"-h=1\"";
  }

  void usage() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    const CliRun r = Run(args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2((exitCode == 0 ? r.out : r.err).contains(said), qPrintable(r.out + r.err));
    // A result goes to standard output and a complaint to standard error, and the other stream
    // must stay empty, so that a script reading the output does not take a message for data.
    QVERIFY(exitCode == 0 ? r.err.isEmpty() : r.out.isEmpty());
  }
};

// Supplies a main with a QCoreApplication, whose event loop QTest::qWait needs, and without any
// window system. The moc output is included after it because the class with Q_OBJECT is declared
// in this source and not in a header.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
