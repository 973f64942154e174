#include "settings/ReleaseNotesLoader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>

#include <WendriftKit/TextUtilities.h>

// The notes are compiled into the application library; a static library's resources are
// registered by hand.
static void registerReleaseNoteResources() { Q_INIT_RESOURCE(ReleaseNotes); }

namespace Wendrift {

namespace {

using WendriftKit::trimmedSpacesAndTabs;

const QString kReleaseNotesFence = QStringLiteral("\n---");

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// A digit run's value compared without reading it into a number, so a long run cannot overflow.
int compareDigitRuns(QStringView a, QStringView b) {
  auto stripped = [](QStringView run) {
    qsizetype i = 0;
    while (i + 1 < run.size() && run[i] == u'0') ++i;
    return run.mid(i);
  };
  const QStringView x = stripped(a), y = stripped(b);
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return x.compare(y, Qt::CaseSensitive) < 0 ? -1 : (x == y ? 0 : 1);
}

struct ReleaseNotesFrontMatter {
  std::optional<QString> version, date;
  bool isCurrent = false;
};

ReleaseNotesFrontMatter readFrontMatter(const QString& block) {
  ReleaseNotesFrontMatter matter;
  for (const QString& line : block.split(u'\n', Qt::SkipEmptyParts)) {
    // Split at the first colon; an empty side counts as missing, so ":x" and "x:" say nothing.
    const qsizetype colon = line.indexOf(u':');
    if (colon <= 0 || colon == line.size() - 1) continue;
    const QString key = trimmedSpacesAndTabs(QStringView(line).left(colon));
    const QString value = trimmedSpacesAndTabs(QStringView(line).mid(colon + 1));
    if (key == u"version") matter.version = value;
    else if (key == u"date") matter.date = value;
    else if (key == u"current") matter.isCurrent = value == u"true";
  }
  return matter;
}

// A path inside the notes' folder, for a folder on disk or among the resources alike.
QString inReleaseNotesFolder(const QString& folder, const QString& path) {
  if (folder.endsWith(u'/')) return folder + path;
  return folder + u'/' + path;
}

}  // namespace

int ReleaseNotesLoader::compareVersions(const QString& a, const QString& b) {
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isAsciiDigit(a[i]) && isAsciiDigit(b[j])) {
      qsizetype ie = i, je = j;
      while (ie < a.size() && isAsciiDigit(a[ie])) ++ie;
      while (je < b.size() && isAsciiDigit(b[je])) ++je;
      if (int order = compareDigitRuns(QStringView(a).mid(i, ie - i), QStringView(b).mid(j, je - j))) return order;
      i = ie;
      j = je;
      continue;
    }
    if (a[i] != b[j]) return a[i].unicode() < b[j].unicode() ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

ReleaseNote ReleaseNotesLoader::parseText(const QString& text, const QString& fileName, const QString& folder) {
  ReleaseNote note;
  note.version = QFileInfo(fileName).completeBaseName();
  QString body = text;
  if (text.startsWith(QStringLiteral("---"))) {
    const QStringList pieces = text.split(kReleaseNotesFence);
    if (pieces.size() >= 2) {
      const ReleaseNotesFrontMatter matter = readFrontMatter(pieces.first().mid(3));
      if (matter.version) note.version = *matter.version;
      if (matter.date) note.date = *matter.date;
      note.isCurrent = matter.isCurrent;
      body = pieces.mid(1).join(kReleaseNotesFence);
    }
  }

  enum class Section { none, features, fixes } section = Section::none;
  std::optional<QString> pendingTitle;
  QStringList pendingLines;
  std::optional<QString> pendingMedia;
  auto finishFeature = [&] {
    if (pendingTitle) {
      note.features.push_back({*pendingTitle, trimmedSpacesAndTabs(pendingLines.join(u' ')), pendingMedia});
    }
    pendingTitle.reset();
    pendingLines.clear();
    pendingMedia.reset();
  };
  for (const QString& rawLine : body.split(u'\n')) {
    const QString line = trimmedSpacesAndTabs(rawLine);
    if (line.startsWith(QStringLiteral("## "))) {
      finishFeature();
      const QString heading = line.mid(3).toLower();
      // "fix" is asked first: "Features and fixes" lists fixes.
      section = heading.contains(QStringLiteral("fix"))       ? Section::fixes
                : heading.contains(QStringLiteral("feature")) ? Section::features
                                                              : Section::none;
      continue;
    }
    if (section == Section::features) {
      if (line.startsWith(QStringLiteral("### "))) {
        finishFeature();
        pendingTitle = line.mid(4);
        continue;
      }
      const qsizetype open = line.indexOf(u'('), close = line.lastIndexOf(u')');
      if (line.startsWith(QStringLiteral("![")) && open >= 0 && close >= 0) {
        // A ")" before the first "(" names no path: such a line names no media either.
        pendingMedia.reset();
        if (close > open) {
          const QString path = inReleaseNotesFolder(folder, line.mid(open + 1, close - open - 1));
          if (QFile::exists(path)) pendingMedia = path;
        }
        continue;
      }
      if (!line.isEmpty()) pendingLines.append(line);
      continue;
    }
    if (section == Section::fixes && line.startsWith(QStringLiteral("- "))) note.fixes.append(line.mid(2));
  }
  finishFeature();
  return note;
}

std::optional<ReleaseNote> ReleaseNotesLoader::parse(const QString& filePath, const QString& folder) {
  QFile file(filePath);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder(bytes);
  if (decoder.hasError()) return std::nullopt;
  return parseText(text, QFileInfo(filePath).fileName(), folder);
}

std::vector<ReleaseNote> ReleaseNotesLoader::load(const QString& folder) {
  std::vector<ReleaseNote> notes;
  const QDir dir(folder);
  // Hidden files count too; only an exact, lower-case "md" extension is read.
  const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  for (const QString& name : names) {
    const QFileInfo info(name);
    if (info.suffix() != u"md" || info.completeBaseName().isEmpty()) continue;
    if (auto note = parse(dir.filePath(name), folder)) notes.push_back(std::move(*note));
  }
  std::stable_sort(notes.begin(), notes.end(), [](const ReleaseNote& a, const ReleaseNote& b) {
    return compareVersions(a.version, b.version) > 0;
  });
  return notes;
}

std::vector<ReleaseNote> ReleaseNotesLoader::loadBundled() {
  static const bool registered = (registerReleaseNoteResources(), true);
  (void)registered;
  return load(QString::fromLatin1(kBundledFolder));
}

}  // namespace Wendrift
