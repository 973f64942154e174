#pragma once

#include <QString>
#include <QStringList>

namespace Wendrift {

// Free text made safe as a file-name component: letters, numbers and "-" stay, every other
// character becomes "_", runs of "_" become one, "_" is trimmed from both ends; may be empty.
// Whole characters within 200 UTF-8 bytes, so that a typed name with its counter and extension
// stays inside the file system's 255-byte limit.
QString sanitizeExportName(const QString& text);
// The four parts made safe, the empty ones dropped, the rest joined with "_"; "results" when
// nothing is left.
QString joinExportNameParts(const QString& a, const QString& b, const QString& c, const QString& d);
// An Excel sheet name: the seven characters Excel forbids become "_", spaces and tabs are trimmed,
// whole characters are kept within 31 UTF-16 units, an apostrophe at either end becomes "_";
// "Sheet" when empty.
QString sanitizeSheetName(const QString& text);
// The sheet names of one workbook, one per typed name in order: each sanitized, and one whose
// case-folded form was given before gets " 2", " 3" … after its first 27 units.
QStringList uniqueSheetNames(const QStringList& typed);

// The longest prefix of whole characters (grapheme clusters) of at most `units` UTF-16 units.
QString leadingGraphemes(const QString& text, qsizetype units);

}  // namespace Wendrift
