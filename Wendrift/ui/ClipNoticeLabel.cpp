#include "ui/ClipNoticeLabel.h"

#include "ui/ClipNoticeState.h"
#include "ui/KitAnimations.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

ClipNoticeLabel::ClipNoticeLabel(int limit, ClipNoticeState* state, QWidget* parent) : QLabel(parent), m_limit(limit) {
  setTextFormat(Qt::PlainText);
  restyle();
  onThemeChange(this, [this] { restyle(); });
  if (state) {
    setVisible(state->visible.get());
    auto* fade = new OpacityFade(this);
    state->visible.subscribe(this, [fade](bool visible) {
      fade->setShown(visible, visible ? 150 : 200, QEasingCurve::InOutQuad);
    });
  }
}

QString ClipNoticeLabel::noticeText(long long limit, const QLocale& locale) {
  return tr("Trimmed to the %1-character limit").arg(locale.toString(limit));
}

void ClipNoticeLabel::restyle() {
  setFont(systemFont(10 * ThemeHolder::shared().fontScale.get()));
  QPalette p = palette();
  p.setColor(QPalette::WindowText, ThemeHolder::shared().palette->textFaint2);
  setPalette(p);
  setText(noticeText(m_limit));
}

}  // namespace Wendrift
