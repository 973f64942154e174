#include "ui/CharCountBadge.h"

#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

CharCountBadge::CharCountBadge(int count, int limit, QWidget* parent) : QLabel(parent), m_count(count), m_limit(limit) {
  setTextFormat(Qt::PlainText);
  restyle();
  onThemeChange(this, [this] { restyle(); });
}

void CharCountBadge::setCount(int count, int limit) {
  m_count = count;
  m_limit = limit;
  restyle();
}

QString CharCountBadge::counterText(long long count, long long limit) {
  return QStringLiteral("%1/%2").arg(count).arg(limit);
}

void CharCountBadge::restyle() {
  // Qt 6.4 has no font feature switch for tabular figures; the system fonts' digits are
  // tabular by default, so the counter keeps its width while typing.
  setFont(systemFont(10 * ThemeHolder::shared().fontScale.get()));
  const Palette& palette = ThemeHolder::shared().palette.get();
  QPalette p = this->palette();
  p.setColor(QPalette::WindowText, atLimit(m_count, m_limit) ? palette.error : palette.textFaint2);
  setPalette(p);
  setText(counterText(m_count, m_limit));
}

}  // namespace Wendrift
