// The release-note reader: each case file beside this test is read from a folder on disk and
// from the resources, and its records compared with the case's ".expected" text.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include "settings/ReleaseNotesLoader.h"

using namespace Wendrift;

namespace {

const QString kCasesFolder = QStringLiteral(WENDRIFT_TEST_DATA_DIR "/release-note-cases");

// The records as text, media named relative to the folder so disk and resources read alike.
QString describe(const ReleaseNote& note, const QString& folder) {
  QString out;
  out += QStringLiteral("version: %1\ndate: %2\ncurrent: %3\n")
             .arg(note.version, note.date, note.isCurrent ? QStringLiteral("true") : QStringLiteral("false"));
  for (const auto& feature : note.features) {
    QString media = QStringLiteral("none");
    if (feature.mediaURL) {
      media = feature.mediaURL->startsWith(folder + u'/') ? feature.mediaURL->mid(folder.size() + 1)
                                                          : QStringLiteral("outside: ") + *feature.mediaURL;
    }
    out += QStringLiteral("feature: %1\n  description: %2\n  media: %3\n").arg(feature.title, feature.description, media);
  }
  for (const auto& fix : note.fixes) out += QStringLiteral("fix: %1\n").arg(fix);
  return out;
}

QString readText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("<missing %1>").arg(path);
  return QString::fromUtf8(file.readAll());
}

// A copy of the case folder in a temporary one, sub-folders included.
QString copyCases(const QTemporaryDir& temp) {
  const QString target = temp.filePath(QStringLiteral("ReleaseNotes"));
  QDirIterator it(kCasesFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString source = it.next();
    const QString relative = QDir(kCasesFolder).relativeFilePath(source);
    if (relative.endsWith(QStringLiteral(".expected"))) continue;
    QDir().mkpath(QFileInfo(target + u'/' + relative).path());
    QFile::copy(source, target + u'/' + relative);
  }
  return target;
}

}  // namespace

TEST(ReleaseNotes, CaseFilesFromDiskAndResources) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const QString disk = copyCases(temp);
  for (const QString& folder : {disk, QStringLiteral(":/release-note-cases")}) {
    SCOPED_TRACE(folder.toStdString());
    const auto notes = ReleaseNotesLoader::load(folder);
    // Every ".md" file directly in the folder but the one that is not UTF-8; not "NOTES.MD",
    // not "notes.txt", not the one in "sub/"; newest first.
    QStringList versions;
    for (const auto& note : notes) versions << note.version;
    EXPECT_EQ(versions.join(u' ').toStdString(), "unclosed media headings current-yes 2.5 2.4 2.3.1 .hidden-1.0");
    for (const QString& name : QDir(kCasesFolder).entryList({QStringLiteral("*.expected")}, QDir::Files)) {
      SCOPED_TRACE(name.toStdString());
      const QString file = folder + u'/' + QString(name).replace(QStringLiteral(".expected"), QStringLiteral(".md"));
      const auto note = ReleaseNotesLoader::parse(file, folder);
      ASSERT_TRUE(note.has_value());
      EXPECT_EQ(describe(*note, folder).toStdString(), readText(kCasesFolder + u'/' + name).toStdString());
    }
    EXPECT_FALSE(ReleaseNotesLoader::parse(folder + QStringLiteral("/latin.md"), folder).has_value());
    EXPECT_FALSE(ReleaseNotesLoader::parse(folder + QStringLiteral("/absent.md"), folder).has_value());
  }
}

TEST(ReleaseNotes, MissingOrEmptyFolderGivesNoNotes) {
  QTemporaryDir temp;
  EXPECT_TRUE(ReleaseNotesLoader::load(temp.path()).empty());
  EXPECT_TRUE(ReleaseNotesLoader::load(temp.filePath(QStringLiteral("absent"))).empty());
  EXPECT_TRUE(ReleaseNotesLoader::load(QStringLiteral(":/no-such-folder")).empty());
}

TEST(ReleaseNotes, VersionsCompareNaturally) {
  QTemporaryDir temp;
  for (const char* version : {"1.9", "1.10", "1.2"}) {
    QFile file(temp.filePath(QString::fromLatin1(version) + QStringLiteral(".md")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  QStringList order;
  for (const auto& note : ReleaseNotesLoader::load(temp.path())) order << note.version;
  EXPECT_EQ(order, (QStringList{"1.10", "1.9", "1.2"}));

  const struct {
    const char *a, *b;
    int order;
  } cases[] = {{"1.10.0", "1.9.2", 1}, {"10.0", "2.0", 1},   {"1.2", "1.2", 0},       {"1.2", "1.2.1", -1},
               {"b", "a", 1},          {"1.a", "1.B", 1},     {"007", "7", 0},         {"2", "10", -1},
               {"99999999999999999999999", "100000000000000000000000", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(ReleaseNotesLoader::compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.order);
    EXPECT_EQ(ReleaseNotesLoader::compareVersions(QString::fromLatin1(c.b), QString::fromLatin1(c.a)), -c.order);
  }
}

TEST(ReleaseNotes, ShippedNoteIsTheCurrentVersion) {
  const auto notes = ReleaseNotesLoader::loadBundled();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].version.toStdString(), WENDRIFT_PROJECT_VERSION);
  EXPECT_TRUE(notes[0].isCurrent);
  EXPECT_FALSE(notes[0].date.isEmpty());
  EXPECT_FALSE(notes[0].features.empty());
  for (const auto& feature : notes[0].features) {
    EXPECT_FALSE(feature.description.isEmpty()) << feature.title.toStdString();
    EXPECT_FALSE(feature.hasMedia());
  }
}
