#pragma once
// Shared by the editor's widget tests.
#include <QApplication>
#include <QTextBlock>

#include <WendriftKit/Executor.h>
#include <WendriftSQL/SQLSyntax.h>

#include "editor/SQLEditor.h"
#include "editor/SQLSyntaxColorizer.h"
#include <WendriftKit/SQLText.h>

namespace Wendrift::testing {

// Runs the main executor and the event loop until neither has anything left.
inline void settle() {
  for (int round = 0; round < 1000; ++round) {
    QCoreApplication::processEvents();
    if (WendriftKit::MainExecutor::shared().drain() == 0) {
      QCoreApplication::processEvents();
      if (WendriftKit::MainExecutor::shared().drain() == 0) return;
    }
  }
}

struct Coloured {
  qsizetype start;
  qsizetype end;
  QRgb colour;
  bool operator==(const Coloured&) const = default;
};

// The colours of blocks [first, last] as the editor holds them, in text offsets (formats that
// set no colour, such as a long line's layout options, left out).
inline std::vector<Coloured> blockColours(const SQLEditor& editor, int first = 0, int last = INT_MAX) {
  std::vector<Coloured> out;
  for (QTextBlock b = editor.document()->findBlockByNumber(first); b.isValid() && b.blockNumber() <= last; b = b.next())
    for (const auto& range : b.layout()->formats())
      if (range.format.hasProperty(QTextFormat::ForegroundBrush))
        out.push_back({b.position() + range.start, b.position() + range.start + range.length,
                       range.format.foreground().color().rgba()});
  return out;
}

// highlights() of the whole text cut at line feeds, over blocks [first, last].
inline std::vector<Coloured> expectedColours(const SQLEditor& editor, int first = 0, int last = INT_MAX) {
  const QString text = editor.text();
  std::vector<Coloured> out;
  const auto highlights = WendriftSQL::SQLSyntax::highlights(WendriftKit::sqlView(text));
  for (QTextBlock b = editor.document()->findBlockByNumber(first); b.isValid() && b.blockNumber() <= last; b = b.next()) {
    const qsizetype from = b.position();
    const qsizetype to = from + b.length() - 1;
    for (const auto& h : highlights) {
      const qsizetype s = std::max<qsizetype>(h.range.start, from);
      const qsizetype e = std::min<qsizetype>(h.range.end, to);
      if (e > s) out.push_back({s, e, SQLSyntaxColorizer::color(h.role).rgba()});
    }
  }
  return out;
}

}  // namespace Wendrift::testing

namespace Wendrift::testing {

// Sets an editor's text as an outside edit, which applies even while it has focus.
inline void load(SQLEditor* editor, const QString& text) {
  static int tick = 0;
  editor->setExternalEditTick(++tick);
  editor->setText(text);
}

}  // namespace Wendrift::testing
