/*
 * Turns a Backup into the text of a backup file and back. Reading runs through one Reader per
 * file: Document checks the top level, Profile checks each entry, and Value turns each field of
 * the file into its stored number, which Field::Set packs into the profile's images. The first
 * misfit throws a Refusal that ReadBackup turns into an error text, while odd but storable values
 * collect as warnings. Writing walks the same Fields() table, so both directions share names,
 * units and ranges. A field added to that table is thereby written, and is also required on
 * reading unless it is read-only.
 */
#include "backup/BackupFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <optional>

#include "backup/Steps.h"
#include "proto/Replies.h"
#include "proto/ServoRecord.h"

namespace backup {
namespace {

// QJsonDocument takes an array or an object at its top, so the string is put into a one-element
// array and the two brackets are cut off again: ["S1"] becomes "S1" with its quotes. The escaping
// is thus Qt's own.
QString Quoted(const QString& s) {
  const QByteArray a = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(a.mid(1, a.size() - 2));
}

// A value as it stands in the file, for messages: strings quoted, and
// everything made safe to show (see Printable).
QString Shown(const QJsonValue& v) {
  // A key that an object lacks comes back as an undefined value. It has to be caught first,
  // because inside an array it would turn into null and the message would not say that the key is
  // absent.
  if (v.isUndefined()) return QStringLiteral("missing");
  if (v.isString()) return Printable(v.toString());
  const QByteArray a = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
  // The text is JSON already, so it gets no second pair of quotes and no second escaping.
  return Printable(QString::fromUtf8(a.mid(1, a.size() - 2)), false);
}

QString ServoPath(const Field& f) { return QStringLiteral("servos.%1.%2").arg(f.group, f.key); }
QString MiscPath(const Field& f) { return QStringLiteral("misc.") + f.key; }

QString Where(const QByteArray& text, qsizetype offset) {
  offset = std::clamp<qsizetype>(offset, 0, text.size());
  const qsizetype lineStart = text.lastIndexOf('\n', offset - 1) + 1;
  const qsizetype line = text.left(offset).count('\n') + 1;
  return QStringLiteral("line %1, column %2").arg(line).arg(offset - lineStart + 1);
}

// The first key that an object of `text` (valid JSON) holds twice, with its
// place: the document reader keeps only the last, so a hand-edited file
// would otherwise lose the earlier value without a word.
std::optional<QString> DuplicateKey(const QByteArray& text) {
  // One open object or array. The keys belong to their own level, so "Min" may stand in S1 and
  // again in S2. expectKey tells a key from a string value, as both begin with a quote.
  struct Level {
    bool object = false;
    bool expectKey = false;
    QSet<QString> keys;
  };
  std::vector<Level> levels;
  // Because the text has parsed as JSON, a quote met here opens a string. The branch for strings
  // runs to the closing quote, so brackets and commas inside a text do not disturb the levels.
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{' || c == '[') {
      // An array starts with expectKey false and a comma does not set it there, so strings in a
      // list are not taken for keys.
      levels.push_back(Level{c == '{', c == '{', {}});
    } else if (c == '}' || c == ']') {
      if (!levels.empty()) levels.pop_back();
    } else if (c == ',' && !levels.empty() && levels.back().object) {
      levels.back().expectKey = true;
    } else if (c == '"') {
      const qsizetype start = i;
      // The character after a backslash is stepped over, so an escaped quote does not end the
      // string. The loop stops with i on the closing quote, and the outer loop moves past it.
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      if (levels.empty() || !levels.back().expectKey) continue;
      levels.back().expectKey = false;
      const QByteArray token = '[' + text.mid(start, i - start + 1) + ']';
      const QString key = QJsonDocument::fromJson(token).array().at(0).toString();
      if (levels.back().keys.contains(key))
        return QStringLiteral("%1: the key %2 is there twice (each key may stand once)").arg(Where(text, start), Printable(key));
      levels.back().keys.insert(key);
    }
  }
  return std::nullopt;
}

// Thrown inside the reader; becomes LoadedBackup::error.
struct Refusal {
  QString message;
};

// Checks one file. A check either returns with a usable value or throws, so the code after a call
// need not test again. Use a new Reader for each file, since the warnings add up and the file name
// heads the messages.
class Reader {
 public:
  explicit Reader(QString fileName) : m_file(std::move(fileName)) {}

  // Does not return, which is why the checks below go on without an else. An empty path is for
  // messages about the document as a whole or with their place already in them. The texts go into
  // one arg() call, so a percent sign in the file's own text is not taken for a place marker.
  [[noreturn]] void Refuse(const QString& path, const QString& what) const {
    if (path.isEmpty()) throw Refusal{QStringLiteral("%1: %2").arg(m_file, what)};
    throw Refusal{QStringLiteral("%1: %2: %3").arg(m_file, path, what)};
  }

  // Finds extra keys but not absent ones; those show up as undefined when their value is read.
  void OnlyKnown(const QJsonObject& o, const QString& path, const QStringList& known) const {
    for (auto it = o.begin(); it != o.end(); ++it)
      if (!known.contains(it.key())) Refuse(path, QStringLiteral("unknown field ") + Printable(it.key()));
  }

  QJsonObject Object(const QJsonValue& v, const QString& path) const {
    if (!v.isObject()) Refuse(path, Shown(v) + QStringLiteral(", allowed an object"));
    return v.toObject();
  }

  QString String(const QJsonValue& v, const QString& path) const {
    if (!v.isString()) Refuse(path, Shown(v) + QStringLiteral(", allowed a text"));
    return v.toString();
  }

  // A number is asked for: say so when a text or anything else stands there
  // ("10,5" with a decimal comma is the usual hand edit).
  void Number(const QJsonValue& v, const QString& path, const QString& allowed) const {
    if (!v.isDouble()) Refuse(path, Shown(v) + QStringLiteral(": a number is expected") + allowed);
  }

  long long Whole(const QJsonValue& v, const QString& path, long long lo, long long hi) const {
    const QString allowed = QStringLiteral(", allowed %1 .. %2").arg(lo).arg(hi);
    Number(v, path, allowed);
    const double d = v.toDouble();
    // A number written as 1500.0 passes, while 1500.5 differs from its floor of 1500 and is
    // refused.
    if (d != std::floor(d)) Refuse(path, Shown(v) + QStringLiteral(" is not a whole number") + allowed);
    // Both ends are allowed. The test is made on the double, before the cast, because casting a
    // double that long long cannot hold is undefined.
    if (d < double(lo) || d > double(hi)) Refuse(path, Shown(v) + QStringLiteral(" does not fit") + allowed);
    return static_cast<long long>(d);
  }

  // The field's stored value from the file's value; refuses what does not fit.
  long long Value(const Field& f, const QJsonValue& v, const QString& path) {
    // The bounds are in stored units, and RangeText turns them into the file's units for the
    // message: 0 and 255 of a tenths field read 0.0 .. 25.5.
    const QString allowed = QStringLiteral(", allowed ") + f.RangeText(f.storedMin, f.storedMax);
    long long value = 0;
    switch (f.kind) {
      case Field::Kind::Whole: value = Whole(v, path, f.storedMin, f.storedMax); break;
      case Field::Kind::Tenths: {
        Number(v, path, allowed);
        const double tenths = v.toDouble() * 10.0;
        const double rounded = std::round(tenths);
        // Decimal fractions are not exact in binary, so a tiny error is let through, growing with
        // the value. 10.5 gives 105 and passes; 10.55 gives about 105.5, roughly half a step from
        // a whole number, and is refused.
        if (std::fabs(tenths - rounded) > 1e-6 * std::max(1.0, std::fabs(tenths)))
          Refuse(path, Shown(v) + QStringLiteral(" is not a multiple of 0.1") + allowed);
        if (rounded < double(f.storedMin) || rounded > double(f.storedMax))
          Refuse(path, Shown(v) + QStringLiteral(" does not fit") + allowed);
        value = static_cast<long long>(rounded);
        break;
      }
      case Field::Kind::Midpoint: {
        // The names stand in combo order, so the index of a match is a combo item, which
        // MidpointFromItem turns into the stored source.
        QStringList names;
        for (const char* n : kMidpointItemNames) names << QLatin1String(n);
        const QString choices = QStringLiteral(", allowed %1 or %2 .. %3")
                                    .arg(names.join(QStringLiteral(", ")))
                                    .arg(f.storedMin)
                                    .arg(f.storedMax);
        if (v.isString()) {
          // A channel in any letter case: "aux2" is what a hand writes.
          for (int item = 0; item < names.size(); ++item)
            if (names[item].compare(v.toString(), Qt::CaseInsensitive) == 0)
              return MidpointFromItem(item);   // a channel: no range to warn about
          Refuse(path, Shown(v) + QStringLiteral(" names no input channel") + choices);
        }
        // Tested ahead of Whole, so that the message for a wrong type lists the channel names and
        // not just the number range.
        if (!v.isDouble()) Refuse(path, Shown(v) + choices);
        value = Whole(v, path, f.storedMin, f.storedMax);
        // Returns before the spin check, since a channel number is no pulse value and would raise
        // a pointless warning. Negative numbers go on to that check.
        if (value >= 0 && value < kMidpointFirstValue) return value;   // a channel by number
        break;
      }
    }
    // Value and spin bounds are both in stored units. A value outside the spin's range still fits
    // its stored width, so it is reported and returned unchanged.
    if (f.hasSpin && (value < f.spinMin || value > f.spinMax))
      warnings << QStringLiteral("%1: %2: %3 lies outside the window's range %4; it is kept as it is")
                      .arg(m_file, path, f.FileText(value), f.RangeText(f.spinMin, f.spinMax));
    return value;
  }

  ProfileBackup Profile(const QJsonValue& v, int index) {
    // Until the entry's own number is known, it is named by its place.
    const QString entry = QStringLiteral("profiles entry %1").arg(index + 1);
    const QJsonObject o = Object(v, entry);
    ProfileBackup p;
    // The file counts profiles from 1 and the code from 0, so 1 in the file is stored as 0. From
    // here on the messages use the profile's name in place of the entry's position.
    p.profile = int(Whole(o.value(QStringLiteral("profile")), entry + QStringLiteral(" profile"), 1, proto::kProfileCount)) - 1;
    const QString path = ProfileName(p.profile).toLower();
    OnlyKnown(o, path, {QStringLiteral("profile"), QStringLiteral("servos"), QStringLiteral("misc")});

    const QString servosPath = path + QStringLiteral(" servos");
    const QJsonObject servos = Object(o.value(QStringLiteral("servos")), servosPath);
    QStringList groups;
    for (int i = 1; i <= kServoCount; ++i) groups << QStringLiteral("S%1").arg(i);
    OnlyKnown(servos, servosPath, groups);
    const QString miscPath = path + QStringLiteral(" misc");
    const QJsonObject misc = Object(o.value(QStringLiteral("misc")), miscPath);
    QStringList miscKeys;
    for (const Field& f : Fields())
      if (f.servo < 0) miscKeys << f.key;
    OnlyKnown(misc, miscPath, miscKeys);

    // Each servo group is checked before any field is read. The loop below calls toObject(), which
    // makes an empty object of anything else, so a group holding a number would be reported as a
    // missing Min.
    for (const QString& group : groups) {
      const QString groupPath = path + QStringLiteral(" servos.") + group;
      const QJsonObject servo = Object(servos.value(group), groupPath);
      OnlyKnown(servo, groupPath,
                {QStringLiteral("Min"), QStringLiteral("Max"), QStringLiteral("Midpoint"), QStringLiteral("Rate")});
    }
    for (const Field& f : Fields()) {
      const QString fieldPath = path + QLatin1Char(' ') + (f.servo >= 0 ? ServoPath(f) : MiscPath(f));
      const QJsonValue value = f.servo >= 0 ? servos.value(f.group).toObject().value(f.key) : misc.value(f.key);
      // The counters are never restored: a file without them loses nothing.
      if (value.isUndefined() && f.readOnly) continue;
      if (value.isUndefined())
        Refuse(fieldPath, QStringLiteral("missing, allowed ") + f.RangeText(f.storedMin, f.storedMax));
      f.Set(p.images, Value(f, value, fieldPath));
    }
    // Runs after the field loop, because the pair can be compared once both members are packed.
    // Equal values count too: Min 1500 with Max 1500 gives the warning.
    for (int i = 0; i < kServoCount; ++i) {
      const ServoRecord r = UnpackServoRecord(p.images.servo.data(), i);
      if (r.Max <= r.Min)
        warnings << QStringLiteral("%1: %2 servos.S%3: Max %4 is not above Min %5; it is kept as it is, and the "
                                   "window raises Max to Min + 1 at its next change on the servo page")
                        .arg(m_file, path)
                        .arg(i + 1)
                        .arg(r.Max)
                        .arg(r.Min);
    }
    return p;
  }

  // The order of the checks decides which message the user gets: syntax first, then duplicate
  // keys, format, version and unknown fields. A file of another kind or version is thus named as
  // such and not refused over some key it is entitled to have.
  Backup Document(const QByteArray& text) {
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parse);
    if (parse.error != QJsonParseError::NoError)
      Refuse(Where(text, parse.offset), QStringLiteral("not a JSON document: ") + parse.errorString());
    if (!doc.isObject()) Refuse(QString(), QStringLiteral("not a Trimdeck backup: the document is not an object"));
    // Needs text that has parsed, so it stands after the parser, and it must look at the text
    // itself because doc has already dropped the earlier value.
    if (const auto duplicate = DuplicateKey(text)) Refuse(QString(), *duplicate);
    const QJsonObject root = doc.object();

    const QJsonValue format = root.value(QStringLiteral("format"));
    // toString() gives an empty text for a missing or non-text value, which differs from the
    // format's name, so those cases are refused here as well.
    if (format.toString() != QLatin1String(kFormatName))
      Refuse(QStringLiteral("format"), Shown(format) + QStringLiteral(" is not a Trimdeck backup, allowed ") +
                                           Quoted(QLatin1String(kFormatName)));
    const QJsonValue version = root.value(QStringLiteral("version"));
    if (!version.isDouble() || version.toDouble() != kFormatVersion)
      Refuse(QStringLiteral("version"), Shown(version) + QStringLiteral(" is not supported, allowed %1").arg(kFormatVersion));
    OnlyKnown(root, QString(),
              {QStringLiteral("format"), QStringLiteral("version"), QStringLiteral("written"), QStringLiteral("program"),
               QStringLiteral("board"), QStringLiteral("activeProfile"), QStringLiteral("profiles")});

    Backup b;
    b.written = String(root.value(QStringLiteral("written")), QStringLiteral("written"));
    b.program = String(root.value(QStringLiteral("program")), QStringLiteral("program"));
    // Older files, and boards the system names not, have none.
    if (root.contains(QStringLiteral("board"))) b.board = String(root.value(QStringLiteral("board")), QStringLiteral("board"));
    // Need not be one of the profiles listed below: a file with profile 1 alone may name 3 as
    // active. Code that looks it up with Find must expect a null pointer.
    b.activeProfile = int(Whole(root.value(QStringLiteral("activeProfile")), QStringLiteral("activeProfile"), 1,
                                proto::kProfileCount)) - 1;
    const QJsonValue profiles = root.value(QStringLiteral("profiles"));
    if (!profiles.isArray() || profiles.toArray().isEmpty())
      Refuse(QStringLiteral("profiles"), Shown(profiles) + QStringLiteral(", allowed a list of 1 to %1 profiles").arg(proto::kProfileCount));
    const QJsonArray list = profiles.toArray();
    if (list.size() > proto::kProfileCount)
      Refuse(QStringLiteral("profiles"), QStringLiteral("%1 profiles, allowed 1 to %2").arg(list.size()).arg(proto::kProfileCount));
    for (int i = 0; i < list.size(); ++i) {
      ProfileBackup p = Profile(list[i], i);
      // Looks among the entries read so far, so the second of two equal numbers is the one
      // refused.
      if (b.Find(p.profile))
        Refuse(QStringLiteral("profiles entry %1 profile").arg(i + 1), QStringLiteral("%1 is there twice").arg(p.profile + 1));
      b.profiles.push_back(p);
    }
    // The file may list profiles in any order, but Backup keeps them ascending. Its comparison
    // goes through the vector in order, so two files that differ just in that order load as equal
    // profiles.
    std::sort(b.profiles.begin(), b.profiles.end(),
              [](const ProfileBackup& x, const ProfileBackup& y) { return x.profile < y.profile; });
    return b;
  }

  // Filled by Value and Profile while Document runs. ReadBackup takes them over when the document
  // was accepted; after a refusal they are dropped.
  QStringList warnings;

 private:
  QString m_file;
};

}  // namespace

QString Printable(const QString& text, bool quote) {
  constexpr int kShownChars = 80;
  QString out;
  if (quote) out += QLatin1Char('"');
  // Cut before escaping, so the limit counts characters of the input. The result can be longer, as
  // one control character becomes six.
  const QString head = text.left(kShownChars);
  for (const QChar c : head) {
    const char16_t u = c.unicode();
    if (quote && (u == '\\' || u == '"')) {
      out += QLatin1Char('\\');
      out += c;
    } else if (u < 0x20 || (u >= 0x7F && u < 0xA0) || u == 0x2028 || u == 0x2029) {
      out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  if (quote) out += QLatin1Char('"');
  if (text.size() > kShownChars) out += QStringLiteral("...");
  return out;
}

bool FromOtherBoard(const Backup& backup, const QString& board) {
  return !backup.board.isEmpty() && !board.isEmpty() && backup.board != board;
}

// The pointer leads into the profiles vector, so it goes stale when profiles are added, sorted or
// removed.
const ProfileBackup* Backup::Find(int profile) const {
  for (const ProfileBackup& p : profiles)
    if (p.profile == profile) return &p;
  return nullptr;
}

QByteArray WriteBackup(const Backup& backup) {
  // Written by hand rather than through QJsonDocument, so that the fields
  // keep the window's order and a file diffs well under version control.
  auto value = [](const Field& f, const ProfileImages& images) {
    const long long v = f.Get(images);
    // The same condition by which FileText gives a name instead of a number. The two must stay
    // alike: a name without quotes would make the file invalid JSON, and a quoted number would be
    // read as a channel name.
    const bool named = f.kind == Field::Kind::Midpoint && v >= 0 && v < kMidpointFirstValue;
    return named ? Quoted(f.FileText(v)) : f.FileText(v);
  };
  QString out;
  out += QStringLiteral("{\n");
  out += QStringLiteral("  \"format\": %1,\n").arg(Quoted(QLatin1String(kFormatName)));
  out += QStringLiteral("  \"version\": %1,\n").arg(kFormatVersion);
  out += QStringLiteral("  \"written\": %1,\n").arg(Quoted(backup.written));
  out += QStringLiteral("  \"program\": %1,\n").arg(Quoted(backup.program));
  if (!backup.board.isEmpty()) out += QStringLiteral("  \"board\": %1,\n").arg(Quoted(backup.board));
  out += QStringLiteral("  \"activeProfile\": %1,\n").arg(backup.activeProfile + 1);
  out += QStringLiteral("  \"profiles\": [\n");
  for (std::size_t p = 0; p < backup.profiles.size(); ++p) {
    const ProfileBackup& profile = backup.profiles[p];
    out += QStringLiteral("    {\n      \"profile\": %1,\n      \"servos\": {\n").arg(profile.profile + 1);
    // The current servo's members are held back until the next servo begins, because only then is
    // it known that its line needs a comma. This relies on Fields() keeping the fields of one
    // servo together.
    QString group;
    QStringList members;
    auto flush = [&](bool last) {
      out += QStringLiteral("        %1: {%2}%3\n").arg(Quoted(group), members.join(QStringLiteral(", ")),
                                                         last ? QString() : QStringLiteral(","));
      members.clear();
    };
    // Collected on the side, since the misc object follows the servos object in the file.
    QStringList misc;
    for (const Field& f : Fields()) {
      if (f.servo < 0) {
        misc << QStringLiteral("        %1: %2").arg(Quoted(f.key), value(f, profile.images));
        continue;
      }
      if (f.group != group && !group.isEmpty()) flush(false);
      group = f.group;
      members << QStringLiteral("%1: %2").arg(Quoted(f.key), value(f, profile.images));
    }
    // The last servo has no successor to trigger its flush, so it is written here, without the
    // comma.
    flush(true);
    out += QStringLiteral("      },\n      \"misc\": {\n");
    out += misc.join(QStringLiteral(",\n")) + QLatin1Char('\n');
    out += QStringLiteral("      }\n    }%1\n").arg(p + 1 < backup.profiles.size() ? QStringLiteral(",") : QString());
  }
  out += QStringLiteral("  ]\n}\n");
  return out.toUtf8();
}

// Document hands back a finished Backup or throws, so after a refusal result.backup is still the
// default one and not half filled. Callers have to look at error before they use it.
LoadedBackup ReadBackup(const QByteArray& text, const QString& fileName) {
  LoadedBackup result;
  Reader reader(fileName);
  try {
    result.backup = reader.Document(text);
    result.warnings = reader.warnings;
  } catch (const Refusal& r) {
    result.error = r.message;
  }
  return result;
}

}  // namespace backup
