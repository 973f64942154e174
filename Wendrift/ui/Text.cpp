#include "ui/Text.h"

#include <QLabel>

#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift::Text {

QLabel* modalTitleStyle(QLabel* label) {
  auto apply = [label] {
    label->setFont(systemFont(14 * ThemeHolder::shared().fontScale.get(), QFont::DemiBold));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, ThemeHolder::shared().palette->textHi);
    label->setPalette(p);
  };
  apply();
  onThemeChange(label, apply);
  return label;
}

}  // namespace Wendrift::Text
