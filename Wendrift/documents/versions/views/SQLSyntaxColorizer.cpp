#include "documents/versions/views/SQLSyntaxColorizer.h"

#include <WendriftSQL/SQLSyntax.h>

#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

QList<QTextLayout::FormatRange> SQLSyntaxColorizer::attributedString(const QString& text) {
  const Palette& palette = ThemeHolder::shared().palette.get();
  QList<QTextLayout::FormatRange> ranges;
  QTextCharFormat base;
  base.setForeground(palette.sqlText);
  ranges.append({0, int(text.size()), base});
  const std::u16string_view units(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size()));
  for (const WendriftSQL::SQLHighlight& token : WendriftSQL::SQLSyntax::highlights(units)) {
    QTextCharFormat format;
    switch (token.role) {
      case WendriftSQL::SQLSyntaxRole::keyword: format.setForeground(palette.sqlKeyword); break;
      case WendriftSQL::SQLSyntaxRole::function: format.setForeground(palette.sqlFunction); break;
      case WendriftSQL::SQLSyntaxRole::string: format.setForeground(palette.sqlString); break;
      case WendriftSQL::SQLSyntaxRole::number: format.setForeground(palette.sqlNumber); break;
      case WendriftSQL::SQLSyntaxRole::comment: format.setForeground(palette.sqlComment); break;
    }
    ranges.append({int(token.range.start), int(token.range.length()), format});
  }
  return ranges;
}

}  // namespace Wendrift
