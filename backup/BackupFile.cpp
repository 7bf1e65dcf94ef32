#include "backup/BackupFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <cmath>
#include <optional>

#include "proto/Replies.h"
#include "proto/ServoRecord.h"

namespace backup {
namespace {

QString Quoted(const QString& s) {
  const QByteArray a = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(a.mid(1, a.size() - 2));
}

// A value as it stands in the file, for messages.
QString Shown(const QJsonValue& v) {
  if (v.isUndefined()) return QStringLiteral("missing");
  const QByteArray a = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(a.mid(1, a.size() - 2));
}

QString ServoPath(const Field& f) { return QStringLiteral("servos.%1.%2").arg(f.group, f.key); }
QString MiscPath(const Field& f) { return QStringLiteral("misc.") + f.key; }

// Thrown inside the reader; becomes LoadedBackup::error.
struct Refusal {
  QString message;
};

class Reader {
 public:
  explicit Reader(QString fileName) : m_file(std::move(fileName)) {}

  [[noreturn]] void Refuse(const QString& path, const QString& what) const {
    throw Refusal{QStringLiteral("%1: %2: %3").arg(m_file, path, what)};
  }

  void OnlyKnown(const QJsonObject& o, const QString& path, const QStringList& known) const {
    for (auto it = o.begin(); it != o.end(); ++it)
      if (!known.contains(it.key()))
        Refuse(path.isEmpty() ? it.key() : path + QLatin1Char('.') + it.key(), QStringLiteral("unknown field"));
  }

  QJsonObject Object(const QJsonValue& v, const QString& path) const {
    if (!v.isObject()) Refuse(path, Shown(v) + QStringLiteral(", allowed an object"));
    return v.toObject();
  }

  QString String(const QJsonValue& v, const QString& path) const {
    if (!v.isString()) Refuse(path, Shown(v) + QStringLiteral(", allowed a text"));
    return v.toString();
  }

  long long Whole(const QJsonValue& v, const QString& path, long long lo, long long hi) const {
    const QString allowed = QStringLiteral(", allowed %1 .. %2").arg(lo).arg(hi);
    if (!v.isDouble()) Refuse(path, Shown(v) + allowed);
    const double d = v.toDouble();
    if (d != std::floor(d)) Refuse(path, Shown(v) + QStringLiteral(" is not a whole number") + allowed);
    if (d < double(lo) || d > double(hi)) Refuse(path, Shown(v) + QStringLiteral(" does not fit") + allowed);
    return static_cast<long long>(d);
  }

  // The field's stored value from the file's value; refuses what does not fit.
  long long Value(const Field& f, const QJsonValue& v, const QString& path) {
    const QString allowed = QStringLiteral(", allowed ") + f.RangeText(f.storedMin, f.storedMax);
    long long value = 0;
    switch (f.kind) {
      case Field::Kind::Whole: value = Whole(v, path, f.storedMin, f.storedMax); break;
      case Field::Kind::Tenths: {
        if (!v.isDouble()) Refuse(path, Shown(v) + allowed);
        const double tenths = v.toDouble() * 10.0;
        const double rounded = std::round(tenths);
        if (std::fabs(tenths - rounded) > 1e-6 * std::max(1.0, std::fabs(tenths)))
          Refuse(path, Shown(v) + QStringLiteral(" is not a multiple of 0.1") + allowed);
        if (rounded < double(f.storedMin) || rounded > double(f.storedMax))
          Refuse(path, Shown(v) + QStringLiteral(" does not fit") + allowed);
        value = static_cast<long long>(rounded);
        break;
      }
      case Field::Kind::Midpoint: {
        QStringList names;
        for (const char* n : kMidpointItemNames) names << QLatin1String(n);
        const QString choices = QStringLiteral(", allowed %1 or %2 .. %3")
                                    .arg(names.join(QStringLiteral(", ")))
                                    .arg(f.storedMin)
                                    .arg(f.storedMax);
        if (v.isString()) {
          const int item = names.indexOf(v.toString());
          if (item < 0) Refuse(path, Shown(v) + QStringLiteral(" names no input channel") + choices);
          return MidpointFromItem(item);   // a channel: no range to warn about
        }
        if (!v.isDouble()) Refuse(path, Shown(v) + choices);
        value = Whole(v, path, f.storedMin, f.storedMax);
        if (value >= 0 && value < kMidpointFirstValue) return value;   // a channel by number
        break;
      }
    }
    if (f.hasSpin && (value < f.spinMin || value > f.spinMax))
      warnings << QStringLiteral("%1: %2: %3 lies outside the window's range %4; it is kept as it is")
                      .arg(m_file, path, f.FileText(value), f.RangeText(f.spinMin, f.spinMax));
    return value;
  }

  ProfileBackup Profile(const QJsonValue& v, const QString& path) {
    const QJsonObject o = Object(v, path);
    OnlyKnown(o, path, {QStringLiteral("profile"), QStringLiteral("servos"), QStringLiteral("misc")});
    ProfileBackup p;
    p.profile = int(Whole(o.value(QStringLiteral("profile")), path + QStringLiteral(".profile"), 1, proto::kProfileCount)) - 1;

    const QString servosPath = path + QStringLiteral(".servos");
    const QJsonObject servos = Object(o.value(QStringLiteral("servos")), servosPath);
    QStringList groups;
    for (int i = 1; i <= kServoCount; ++i) groups << QStringLiteral("S%1").arg(i);
    OnlyKnown(servos, servosPath, groups);
    const QJsonObject misc = Object(o.value(QStringLiteral("misc")), path + QStringLiteral(".misc"));
    QStringList miscKeys;
    for (const Field& f : Fields())
      if (f.servo < 0) miscKeys << f.key;
    OnlyKnown(misc, path + QStringLiteral(".misc"), miscKeys);

    for (const QString& group : groups) {
      const QString groupPath = servosPath + QLatin1Char('.') + group;
      const QJsonObject servo = Object(servos.value(group), groupPath);
      OnlyKnown(servo, groupPath,
                {QStringLiteral("Min"), QStringLiteral("Max"), QStringLiteral("Midpoint"), QStringLiteral("Rate")});
    }
    for (const Field& f : Fields()) {
      const QString fieldPath = path + QLatin1Char('.') + (f.servo >= 0 ? ServoPath(f) : MiscPath(f));
      const QJsonValue value = f.servo >= 0 ? servos.value(f.group).toObject().value(f.key) : misc.value(f.key);
      if (value.isUndefined())
        Refuse(fieldPath, QStringLiteral("missing, allowed ") + f.RangeText(f.storedMin, f.storedMax));
      f.Set(p.images, Value(f, value, fieldPath));
    }
    return p;
  }

  Backup Document(const QByteArray& text) {
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parse);
    if (parse.error != QJsonParseError::NoError)
      throw Refusal{QStringLiteral("%1: not a JSON document: %2 at byte %3").arg(m_file, parse.errorString()).arg(parse.offset)};
    if (!doc.isObject()) throw Refusal{QStringLiteral("%1: not a Trimdeck backup: the document is not an object").arg(m_file)};
    const QJsonObject root = doc.object();

    const QJsonValue format = root.value(QStringLiteral("format"));
    if (format.toString() != QLatin1String(kFormatName))
      Refuse(QStringLiteral("format"), Shown(format) + QStringLiteral(" is not a Trimdeck backup, allowed ") +
                                           Quoted(QLatin1String(kFormatName)));
    const QJsonValue version = root.value(QStringLiteral("version"));
    if (!version.isDouble() || version.toDouble() != kFormatVersion)
      Refuse(QStringLiteral("version"), Shown(version) + QStringLiteral(" is not supported, allowed %1").arg(kFormatVersion));
    OnlyKnown(root, QString(),
              {QStringLiteral("format"), QStringLiteral("version"), QStringLiteral("written"), QStringLiteral("program"),
               QStringLiteral("activeProfile"), QStringLiteral("profiles")});

    Backup b;
    b.written = String(root.value(QStringLiteral("written")), QStringLiteral("written"));
    b.program = String(root.value(QStringLiteral("program")), QStringLiteral("program"));
    b.activeProfile = int(Whole(root.value(QStringLiteral("activeProfile")), QStringLiteral("activeProfile"), 1,
                                proto::kProfileCount)) - 1;
    const QJsonValue profiles = root.value(QStringLiteral("profiles"));
    if (!profiles.isArray() || profiles.toArray().isEmpty())
      Refuse(QStringLiteral("profiles"), Shown(profiles) + QStringLiteral(", allowed a list of 1 to %1 profiles").arg(proto::kProfileCount));
    const QJsonArray list = profiles.toArray();
    if (list.size() > proto::kProfileCount)
      Refuse(QStringLiteral("profiles"), QStringLiteral("%1 profiles, allowed 1 to %2").arg(list.size()).arg(proto::kProfileCount));
    for (int i = 0; i < list.size(); ++i) {
      const QString path = QStringLiteral("profiles[%1]").arg(i);
      ProfileBackup p = Profile(list[i], path);
      if (b.Find(p.profile)) Refuse(path + QStringLiteral(".profile"), QStringLiteral("%1 is there twice").arg(p.profile + 1));
      b.profiles.push_back(p);
    }
    std::sort(b.profiles.begin(), b.profiles.end(),
              [](const ProfileBackup& x, const ProfileBackup& y) { return x.profile < y.profile; });
    return b;
  }

  QStringList warnings;

 private:
  QString m_file;
};

}  // namespace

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
    const bool named = f.kind == Field::Kind::Midpoint && v >= 0 && v < kMidpointFirstValue;
    return named ? Quoted(f.FileText(v)) : f.FileText(v);
  };
  QString out;
  out += QStringLiteral("{\n");
  out += QStringLiteral("  \"format\": %1,\n").arg(Quoted(QLatin1String(kFormatName)));
  out += QStringLiteral("  \"version\": %1,\n").arg(kFormatVersion);
  out += QStringLiteral("  \"written\": %1,\n").arg(Quoted(backup.written));
  out += QStringLiteral("  \"program\": %1,\n").arg(Quoted(backup.program));
  out += QStringLiteral("  \"activeProfile\": %1,\n").arg(backup.activeProfile + 1);
  out += QStringLiteral("  \"profiles\": [\n");
  for (std::size_t p = 0; p < backup.profiles.size(); ++p) {
    const ProfileBackup& profile = backup.profiles[p];
    out += QStringLiteral("    {\n      \"profile\": %1,\n      \"servos\": {\n").arg(profile.profile + 1);
    QString group;
    QStringList members;
    auto flush = [&](bool last) {
      out += QStringLiteral("        %1: {%2}%3\n").arg(Quoted(group), members.join(QStringLiteral(", ")),
                                                         last ? QString() : QStringLiteral(","));
      members.clear();
    };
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
    flush(true);
    out += QStringLiteral("      },\n      \"misc\": {\n");
    out += misc.join(QStringLiteral(",\n")) + QLatin1Char('\n');
    out += QStringLiteral("      }\n    }%1\n").arg(p + 1 < backup.profiles.size() ? QStringLiteral(",") : QString());
  }
  out += QStringLiteral("  ]\n}\n");
  return out.toUtf8();
}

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
