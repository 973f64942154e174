#include "export/ExportNames.h"

#include <QSet>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

namespace Wendrift {

namespace {

constexpr qsizetype kSheetNameUnits = 31;
constexpr qsizetype kCollisionPrefixUnits = 27;
constexpr qsizetype kFileNameBytes = 200;

bool keepsInFileName(const QString& grapheme) {
  const char32_t first = grapheme.at(0).isHighSurrogate() && grapheme.size() > 1
                             ? QChar::surrogateToUcs4(grapheme.at(0), grapheme.at(1))
                             : grapheme.at(0).unicode();
  if (first == U'-') return true;
  return u_hasBinaryProperty(UChar32(first), UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(UChar32(first), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Spaces and tabs: the Unicode space separators and the tab; line breaks are not among them.
bool isSpaceOrTab(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

template <class F>
void forEachGrapheme(const QString& text, F f) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = finder.toNextBoundary();
    if (end <= start) end = text.size();
    if (!f(QStringView(text).sliced(start, end - start))) return;
    start = end;
  }
}

}  // namespace

QString leadingGraphemes(const QString& text, qsizetype units) {
  if (text.size() <= units) return text;
  qsizetype kept = 0;
  forEachGrapheme(text, [&](QStringView g) {
    if (kept + g.size() > units) return false;
    kept += g.size();
    return true;
  });
  return text.left(kept);
}

QString sanitizeExportName(const QString& text) {
  QString out;
  qsizetype bytes = 0;
  forEachGrapheme(text, [&](QStringView g) {
    const QString grapheme = g.toString();
    if (keepsInFileName(grapheme)) {
      const qsizetype size = grapheme.toUtf8().size();
      if (bytes + size > kFileNameBytes) return false;
      out += grapheme;
      bytes += size;
    } else if (!out.endsWith(QLatin1Char('_'))) {
      if (bytes + 1 > kFileNameBytes) return false;
      out += QLatin1Char('_');
      bytes += 1;
    }
    return true;
  });
  qsizetype from = 0, to = out.size();
  while (from < to && out.at(from) == QLatin1Char('_')) ++from;
  while (to > from && out.at(to - 1) == QLatin1Char('_')) --to;
  return out.mid(from, to - from);
}

QString joinExportNameParts(const QString& a, const QString& b, const QString& c, const QString& d) {
  QStringList parts;
  for (const QString* part : {&a, &b, &c, &d}) {
    const QString safe = sanitizeExportName(*part);
    if (!safe.isEmpty()) parts.append(safe);
  }
  return parts.isEmpty() ? QStringLiteral("results") : parts.join(QLatin1Char('_'));
}

QString sanitizeSheetName(const QString& text) {
  QString name = text;
  for (QChar& c : name) {
    if (QStringLiteral("[]:*?/\\").contains(c)) c = QLatin1Char('_');
  }
  qsizetype from = 0, to = name.size();
  while (from < to && isSpaceOrTab(name.at(from))) ++from;
  while (to > from && isSpaceOrTab(name.at(to - 1))) --to;
  name = leadingGraphemes(name.mid(from, to - from), kSheetNameUnits);
  // Excel refuses a sheet name that begins or ends with an apostrophe.
  if (name.startsWith(QLatin1Char('\''))) name[0] = QLatin1Char('_');
  if (name.endsWith(QLatin1Char('\''))) name[name.size() - 1] = QLatin1Char('_');
  return name.isEmpty() ? QStringLiteral("Sheet") : name;
}

QStringList uniqueSheetNames(const QStringList& typed) {
  // Excel tells sheet names apart without regard to case, so the set holds folded forms.
  QSet<QString> given;
  QStringList out;
  for (const QString& name : typed) {
    QString candidate = sanitizeSheetName(name);
    for (int counter = 2; given.contains(candidate.toCaseFolded()); ++counter) {
      candidate = sanitizeSheetName(leadingGraphemes(candidate, kCollisionPrefixUnits) + QLatin1Char(' ') +
                                    QString::number(counter));
    }
    given.insert(candidate.toCaseFolded());
    out.append(candidate);
  }
  return out;
}

}  // namespace Wendrift
