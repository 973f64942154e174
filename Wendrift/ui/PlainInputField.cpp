#include "ui/PlainInputField.h"

#include <QFocusEvent>

#include <WendriftKit/TextUtilities.h>

#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {
bool isRemoved(char32_t c) {
  return c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}
}  // namespace

QString cleanedInputText(const QString& text, int maxLength) {
  QString kept;
  kept.reserve(text.size());
  for (char32_t c : text.toUcs4()) {
    if (!isRemoved(c)) kept.append(QString::fromUcs4(&c, 1));
  }
  const int limit = std::max(0, maxLength);
  if (WendriftKit::graphemeCount(kept) > limit) kept = WendriftKit::graphemePrefix(kept, limit);
  return kept;
}

PlainInputField::PlainInputField(Binding<QString> text, Options options, QWidget* parent)
    : QLineEdit(parent), m_text(std::move(text)), m_options(std::move(options)), m_secure(m_options.isSecure) {
  setFrame(false);
  setAttribute(Qt::WA_MacShowFocusRect, false);
  if (m_secure) setEchoMode(QLineEdit::Password);
  setMaxLength(32767);
  QLineEdit::setText(m_text.get());
  restyle();
  connect(this, &QLineEdit::textEdited, this, &PlainInputField::edited);
  onThemeChange(this, [this] { restyle(); });
}

void PlainInputField::update(Options options) {
  options.isSecure = m_secure;
  m_options = std::move(options);
  sync();
  restyle();
}

void PlainInputField::sync() {
  if (hasFocus()) return;
  const QString bound = m_text.get();
  if (text() != bound) QLineEdit::setText(bound);
}

void PlainInputField::restyle() {
  setPlaceholderText(m_options.placeholder);
  ThemeHolder& theme = ThemeHolder::shared();
  setFont(m_options.mono ? theme.monoNSFont(12.5) : systemFont(13 * theme.fontScale.get()));
  QPalette p = palette();
  p.setColor(QPalette::Text, theme.palette->textHi);
  p.setColor(QPalette::PlaceholderText, theme.palette->textFaint);
  p.setColor(QPalette::Base, Qt::transparent);
  p.setColor(QPalette::Window, Qt::transparent);
  setPalette(p);
}

void PlainInputField::edited(const QString& typed) {
  const QString result = cleanedInputText(typed, m_options.maxLength);
  if (result != typed) {
    QLineEdit::setText(result);
    if (hasFocus()) setCursorPosition(int(result.size()));
  }
  if (m_text.get() != result) m_text.set(result);
  if (m_options.onEdited) m_options.onEdited();
  if (m_options.onCharState) m_options.onCharState(int(WendriftKit::graphemeCount(result)), true);
}

void PlainInputField::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  if (m_options.onCharState) m_options.onCharState(int(WendriftKit::graphemeCount(text())), true);
}

void PlainInputField::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  if (m_options.onCharState) m_options.onCharState(int(WendriftKit::graphemeCount(text())), false);
}

}  // namespace Wendrift
