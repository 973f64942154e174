#include "ui/SectionHeader.h"

#include <WendriftKit/TextUtilities.h>

#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

SectionHeader::SectionHeader(const QString& title, const QColor& color, QWidget* parent)
    : QLabel(captionText(title), parent), m_color(color) {
  setTextFormat(Qt::PlainText);
  restyle();
  onThemeChange(this, [this] { restyle(); });
}

QString SectionHeader::captionText(const QString& title) { return WendriftKit::uppercased(title); }

void SectionHeader::restyle() {
  QFont font = systemFont(10 * ThemeHolder::shared().fontScale.get(), QFont::Bold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
  setFont(font);
  QPalette p = palette();
  p.setColor(QPalette::WindowText, m_color);
  setPalette(p);
}

}  // namespace Wendrift
