#include "schema/views/SchemaSearchField.h"

#include <QAction>
#include <QIcon>

#include "ui/SymbolIcon.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {

QIcon schemaFieldIcon(const QString& symbol, const QColor& color, double devicePixelRatio) {
  QPixmap pixmap = symbolPixmap(symbol, symbolSide(11), color, devicePixelRatio);
  return QIcon(pixmap);
}

}  // namespace

SchemaSearchField::SchemaSearchField(const QString& placeholder, QWidget* parent) : QLineEdit(parent) {
  setPlaceholderText(placeholder);
  setFixedHeight(30);
  setClearButtonEnabled(false);
  m_search = addAction(QIcon(), QLineEdit::LeadingPosition);
  m_clear = addAction(QIcon(), QLineEdit::TrailingPosition);
  m_clear->setToolTip(QStringLiteral("Clear"));
  m_clear->setText(QStringLiteral("Clear"));
  m_clear->setVisible(false);
  connect(m_clear, &QAction::triggered, this, [this] {
    clear();
    Q_EMIT textEdited(QString());
  });
  connect(this, &QLineEdit::textChanged, this, [this](const QString& text) { m_clear->setVisible(!text.isEmpty()); });
  restyle();
  onThemeChange(this, [this] { restyle(); });
}

void SchemaSearchField::restyle() {
  const Palette& p = pal();
  setFont(systemFont(12.5 * scale()));
  const double ratio = devicePixelRatioF();
  m_search->setIcon(schemaFieldIcon(QStringLiteral("magnifyingglass"), p.textFaint2, ratio));
  m_clear->setIcon(schemaFieldIcon(QStringLiteral("xmark.circle.fill"), p.textFaint2, ratio));
  setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 8px;"
                               " padding: 0 4px; selection-background-color: %4; }")
                    .arg(p.inputBg.name(QColor::HexArgb), p.textHi.name(QColor::HexArgb),
                         p.borderInput.name(QColor::HexArgb),
                         ThemeHolder::shared().highlightColor().name(QColor::HexArgb)));
  QPalette palette = this->palette();
  palette.setColor(QPalette::PlaceholderText, p.textFaint2);
  setPalette(palette);
}

}  // namespace Wendrift
