#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <vector>

// Numbers texts by first appearance: the first text added is 0, the next different one 1, and so
// on, a repeat giving the number it had. Categories and series names pass through it once per
// point. Qt's seeded text hash was measured at some 400 ns for a text under eight code units on
// AVX-512 machines (the standard library's hash of the same units takes some 15), and chart labels
// are mostly that short, so the table hashes with the standard library and keeps its slots flat.
namespace WendCharts {

class TextIndex {
 public:
  // The text's number, added as the next one when it is new.
  qsizetype add(const QString& text);
  qsizetype size() const { return m_texts.size(); }
  // The distinct texts in first-seen order, each by its number.
  const QStringList& texts() const { return m_texts; }

 private:
  void grow();

  QStringList m_texts;
  std::vector<std::size_t> m_hashes;  // by number
  std::vector<qsizetype> m_slots;     // a number, or -1 for an empty slot; a power of two long
};

}  // namespace WendCharts
