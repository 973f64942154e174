#pragma once

#include <QDir>
#include <QFile>
#include <QHash>
#include <QString>

#include <algorithm>
#include <random>

namespace Wendrift::StoreTest {

// Two sync folders joined the way an outside program joins them: each round it carries the files
// of one side's device folder to the other side's folder, in a random order, and can hold a file
// back for a later round, damage a file where it lies (then carry the damaged bytes), or delete it.
// A file is carried again only once its source changed, as such programs do.
class SyncCopier {
 public:
  struct Faults {
    double delay = 0;   // a file waits for a later round
    double damage = 0;  // a file is truncated where it lies
    double remove = 0;  // a file is deleted where it lies
  };

  SyncCopier(QString folderA, QString deviceA, QString folderB, QString deviceB, unsigned seed)
      : m_a{std::move(folderA), std::move(deviceA)}, m_b{std::move(folderB), std::move(deviceB)}, m_random(seed) {}

  // One round in both directions.
  void round(const Faults& faults) {
    carry(m_a, m_b, faults);
    carry(m_b, m_a, faults);
  }
  // Carries everything that changed, faithfully.
  void flush() { round(Faults{}); }

 private:
  struct Side {
    QString folder;
    QString device;
  };

  void carry(const Side& from, const Side& to, const Faults& faults) {
    const QDir source(QDir(from.folder).filePath(from.device));
    const QDir target(QDir(to.folder).filePath(from.device));
    if (!source.exists()) return;
    QDir().mkpath(target.path());
    QFile::setPermissions(target.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QStringList names = source.entryList(QDir::Files);
    std::shuffle(names.begin(), names.end(), m_random);
    std::uniform_real_distribution<double> chance(0, 1);
    for (const QString& name : names) {
      const QString path = source.filePath(name);
      if (chance(m_random) < faults.delay) continue;
      if (chance(m_random) < faults.remove) {
        QFile::remove(path);
        continue;
      }
      QFile in(path);
      if (!in.open(QIODevice::ReadOnly)) continue;
      QByteArray bytes = in.readAll();
      in.close();
      if (chance(m_random) < faults.damage && bytes.size() > 2) {
        bytes.truncate(bytes.size() / 2);
        QFile damaged(path);
        if (damaged.open(QIODevice::WriteOnly | QIODevice::Truncate)) damaged.write(bytes);
      }
      const QString key = from.device + QLatin1Char('/') + name;
      if (m_carried.value(key) == bytes) continue;
      m_carried.insert(key, bytes);
      QFile out(target.filePath(name + QStringLiteral(".part")));
      if (!out.open(QIODevice::WriteOnly)) continue;
      out.write(bytes);
      out.close();
      QFile::remove(target.filePath(name));
      QFile::rename(out.fileName(), target.filePath(name));
    }
  }

  Side m_a, m_b;
  std::mt19937 m_random;
  QHash<QString, QByteArray> m_carried;
};

}  // namespace Wendrift::StoreTest
