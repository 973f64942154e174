#include "assistant/views/SuggestionHeaderBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "documents/versions/views/KeepDiscardBar.h"
#include "documents/chrome/DiffHeaderBar.h"
#include "parameters/views/PickerParts.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

QColor suggestionHeaderHighlight() { return ThemeHolder::shared().highlightColor(); }

void tintReviewLabel(QLabel* label, const QFont& font, const QColor& colour) {
  label->setFont(font);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour);
  label->setPalette(p);
}

}  // namespace

SuggestionHeaderBar::SuggestionHeaderBar(AppModel& model, const QString& title, const QString& detail,
                                         std::function<void()> onKeepAll, std::function<void()> onDiscardAll,
                                         std::function<void()> onAlwaysAllow, QWidget* parent)
    : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 7, 12, 7);
  column->setSpacing(7);

  auto* first = new QHBoxLayout;
  first->setSpacing(8);
  first->addWidget(new PickerParts::SymbolLabel(QStringLiteral("sparkles"), 11, suggestionHeaderHighlight, this), 0, Qt::AlignVCenter);
  m_title = new QLabel(title, this);
  m_detail = new QLabel(detail, this);
  m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
  first->addWidget(m_title, 0, Qt::AlignVCenter);
  first->addWidget(m_detail, 0, Qt::AlignVCenter);
  first->addStretch(1);
  m_picker = new DiffStylePicker(model, this);
  first->addWidget(m_picker, 0, Qt::AlignVCenter);
  column->addLayout(first);

  auto* second = new QHBoxLayout;
  second->setSpacing(6);
  second->addStretch(1);
  if (onAlwaysAllow) {
    m_alwaysAllow = new KeepDiscardPill(QStringLiteral("bolt.fill"), QStringLiteral("Always allow"), suggestionHeaderHighlight, this);
    m_alwaysAllow->setToolTip(QStringLiteral("Apply these and auto-apply future edits for this connection without review"));
    connect(m_alwaysAllow, &QAbstractButton::clicked, this, [onAlwaysAllow = std::move(onAlwaysAllow)] { onAlwaysAllow(); });
    second->addWidget(m_alwaysAllow, 0, Qt::AlignVCenter);
  }
  m_all = new KeepDiscardBar(HunkDecision::pending, std::move(onKeepAll), std::move(onDiscardAll), this);
  second->addWidget(m_all, 0, Qt::AlignVCenter);
  column->addLayout(second);

  restyle();
  onThemeChange(this, [this] { restyle(); });
}

void SuggestionHeaderBar::restyle() {
  const Palette& palette = pal();
  tintReviewLabel(m_title, systemFont(12 * scale(), QFont::DemiBold), palette.textMid);
  // The editor font comes scaled already.
  tintReviewLabel(m_detail, ThemeHolder::shared().monoFont(11), palette.textMuted);
  update();
}

void SuggestionHeaderBar::setDetail(const QString& detail) { m_detail->setText(detail); }
QString SuggestionHeaderBar::title() const { return m_title->text(); }
QString SuggestionHeaderBar::detail() const { return m_detail->text(); }

void SuggestionHeaderBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor fill = pal().headerBg;
  fill.setAlphaF(0.6f);
  painter.fillRect(rect(), fill);
}

ParamsOnlyReviewNote::ParamsOnlyReviewNote(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 16, 16, 16);
  row->setSpacing(10);
  row->addWidget(new PickerParts::SymbolLabel(QStringLiteral("slider.horizontal.3"), 13, suggestionHeaderHighlight, this), 0, Qt::AlignVCenter);
  m_text = new QLabel(QString::fromUtf8("Only parameters changed \u2014 review them in the Parameters tab below, then "
                                        "Apply or Discard above."),
                      this);
  m_text->setWordWrap(true);
  row->addWidget(m_text, 1, Qt::AlignVCenter);
  const auto restyle = [this] { tintReviewLabel(m_text, systemFont(12.5 * scale()), pal().textMuted); };
  restyle();
  onThemeChange(this, restyle);
}

QString ParamsOnlyReviewNote::text() const { return m_text->text(); }

}  // namespace Wendrift
