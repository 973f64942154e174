#include "ui/ValidatedField.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include <WendriftKit/TextUtilities.h>

#include "ui/CharCountBadge.h"
#include "ui/KitAnimations.h"
#include "ui/theme/KitFont.h"
#include "ui/PlainInputField.h"
#include "ui/SymbolButton.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"
#include "ui/ThemedInputField.h"

namespace Wendrift {

ValidatedFieldLine validatedFieldLine(bool hasError, bool showCount, bool isFocused, bool hasInfo, bool showInfo) {
  if (hasError) return ValidatedFieldLine::error;
  if (showCount && isFocused) return ValidatedFieldLine::counter;
  if (hasInfo && showInfo) return ValidatedFieldLine::help;
  return ValidatedFieldLine::nothing;
}

namespace {

// The help text's rounded tint behind a wrapped label.
class HelpLabel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent* event) override {
    {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      QColor tint = ThemeHolder::shared().highlightColor(&Palette::accent);
      tint.setAlphaF(0.1f);
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()), 6, 6);
      painter.fillPath(path, tint);
    }
    QLabel::paintEvent(event);
  }
};

QLabel* wrappedLabel(QLabel* label) {
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

constexpr int kLineGap = 6;

int lineHeight(QWidget* line, int width) {
  return line->hasHeightForWidth() ? line->heightForWidth(width) : line->sizeHint().height();
}

// Holds the line under the field, each at its full height from the top; the field sets this
// box's height, so a line that comes or goes is revealed or covered as the height moves.
class LineBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    for (QWidget* line : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      line->setGeometry(0, kLineGap, width(), lineHeight(line, width()));
  }
};

}  // namespace

ValidatedField::ValidatedField(Binding<QString> text, Options options, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  const bool hasLabel = m_options.label && !m_options.label->isEmpty();
  if (hasLabel || m_options.info) {
    m_header = new QWidget(this);
    auto* row = new QHBoxLayout(m_header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    if (hasLabel) {
      m_label = new QLabel(*m_options.label, m_header);
      m_label->setTextFormat(Qt::PlainText);
      row->addWidget(m_label);
    }
    if (m_options.info) {
      m_infoButton = new SymbolButton(QSize(14, 14), 10, [this] {
        const Palette& p = ThemeHolder::shared().palette.get();
        return SymbolButton::Look{QStringLiteral("info.circle"),
                                  m_showInfo ? ThemeHolder::shared().highlightColor(&Palette::accent) : p.textFaint2};
      }, m_header);
      connect(m_infoButton, &QAbstractButton::clicked, this, [this] { setShowInfo(!m_showInfo); });
      row->addWidget(m_infoButton);
    }
    row->addStretch(1);
    column->addWidget(m_header);
  }

  PlainInputField::Options inputOptions;
  inputOptions.placeholder = m_options.placeholder;
  inputOptions.isSecure = m_options.isSecure;
  inputOptions.maxLength = m_options.limit;
  inputOptions.mono = m_options.mono;
  inputOptions.onEdited = m_options.onEdited;
  inputOptions.onCharState = [this](int count, bool editing) { charState(count, editing); };
  m_count = int(WendriftKit::graphemeCount(text.get()));
  m_input = new PlainInputField(std::move(text), std::move(inputOptions));
  m_input->setFixedHeight(20);
  auto* inset = new QWidget;
  auto* insetLayout = new QHBoxLayout(inset);
  insetLayout->setContentsMargins(10, 0, 10, 0);
  insetLayout->addWidget(m_input, 0, Qt::AlignVCenter);
  m_chrome = new ThemedInputField(inset, 8, false, this);
  m_chrome->setFixedHeight(int(m_options.fieldHeight));
  // The gap above the line belongs to the line's box, so no line means no gap.
  auto* body = new QVBoxLayout;
  body->setSpacing(0);
  body->addWidget(m_chrome);
  column->addLayout(body);

  m_lines = new LineBox(this);
  m_errorText = wrappedLabel(new QLabel(m_lines));
  m_counter = new CharCountBadge(m_count, m_options.limit, m_lines);
  m_helpText = wrappedLabel(new HelpLabel(m_options.info.value_or(QString()), m_lines));
  m_helpText->setContentsMargins(8, 5, 8, 5);
  for (QWidget* line : std::initializer_list<QWidget*>{m_errorText, m_counter, m_helpText}) line->hide();
  body->addWidget(m_lines);
  m_linesMotion = new QVariantAnimation(this);
  connect(m_linesMotion, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { m_lines->setFixedHeight(int(std::lround(v.toDouble()))); });
  connect(m_linesMotion, &QVariantAnimation::finished, this, [this] {
    // The fades run as long: make sure they have ended before the box settles.
    for (OpacityFade* fade : {m_errorFade, m_counterFade, m_helpFade}) finishAnimations(fade->animation());
    m_lines->setFixedHeight(linesHeight());
  });
  m_errorFade = new OpacityFade(m_errorText);
  m_counterFade = new OpacityFade(m_counter);
  m_helpFade = new OpacityFade(m_helpText);

  restyle();
  refresh();
  onThemeChange(this, [this] { restyle(); });
}

void ValidatedField::setError(const std::optional<QString>& error) {
  m_error = error;
  refresh(150, QEasingCurve::InOutQuad);
}

void ValidatedField::setShowInfo(bool show) {
  m_showInfo = show;
  if (m_infoButton) m_infoButton->update();
  refresh(140, QEasingCurve::OutQuad);
}

int ValidatedField::linesHeight() const {
  // A counted field keeps its counter's room whether the counter shows or not: the counter
  // that comes with the focus and follows the typing moves nothing below the field, so a click
  // aimed at the next field lands there.
  const int reserved = m_options.showCount ? kLineGap + lineHeight(m_counter, width()) : 0;
  QWidget* shownLine = nullptr;
  switch (line()) {
    case ValidatedFieldLine::error: shownLine = m_errorText; break;
    case ValidatedFieldLine::counter: shownLine = m_counter; break;
    case ValidatedFieldLine::help: shownLine = m_helpText; break;
    case ValidatedFieldLine::nothing: return reserved;
  }
  return std::max(reserved, kLineGap + lineHeight(shownLine, width()));
}

void ValidatedField::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Wrapped lines change height with the width; a moving height keeps its course.
  if (m_linesMotion->state() != QAbstractAnimation::Running) m_lines->setFixedHeight(linesHeight());
}

ValidatedFieldLine ValidatedField::line() const {
  return validatedFieldLine(m_error.has_value(), m_options.showCount, m_isFocused, m_options.info.has_value(), m_showInfo);
}

void ValidatedField::charState(int count, bool editing) {
  m_isFocused = editing;
  m_count = count;
  if (!editing && m_options.onBlur) m_options.onBlur();
  if (m_options.onCharState) m_options.onCharState(count, editing);
  refresh();
}

void ValidatedField::refresh(int heightMs, QEasingCurve::Type heightCurve) {
  const ValidatedFieldLine shown = line();
  // A fading-out error keeps its words until it is gone.
  if (m_error) m_errorText->setText(*m_error);
  const int target = linesHeight();
  if (heightMs > 0 && window()->isVisible() && target != m_lines->height()) {
    m_linesMotion->stop();
    m_linesMotion->setStartValue(double(m_lines->height()));
    m_linesMotion->setEndValue(double(target));
    m_linesMotion->setDuration(heightMs);
    m_linesMotion->setEasingCurve(heightCurve);
    m_linesMotion->start();
  } else if (m_linesMotion->state() != QAbstractAnimation::Running) {
    m_lines->setFixedHeight(target);
  } else {
    m_linesMotion->setEndValue(double(target));
  }
  m_errorFade->setShown(shown == ValidatedFieldLine::error, 150, QEasingCurve::InOutQuad);
  m_counter->setCount(m_count, m_options.limit);
  m_counterFade->setShown(shown == ValidatedFieldLine::counter, 150, QEasingCurve::InOutQuad);
  m_helpFade->setShown(shown == ValidatedFieldLine::help, 140, QEasingCurve::OutQuad);
  QColor outline;
  if (m_error) {
    outline = ThemeHolder::shared().palette->error;
    outline.setAlphaF(0.55f);
  }
  m_chrome->setOverlayOutline(outline);
}

void ValidatedField::restyle() {
  ThemeHolder& theme = ThemeHolder::shared();
  const Palette& palette = theme.palette.get();
  const double scale = theme.fontScale.get();
  auto colour = [](QLabel* label, const QColor& color) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
  };
  if (m_label) {
    m_label->setFont(systemFont(11 * scale, QFont::DemiBold));
    colour(m_label, palette.textMuted);
  }
  m_errorText->setFont(systemFont(10 * scale));
  colour(m_errorText, palette.error);
  m_helpText->setFont(systemFont(10 * scale));
  colour(m_helpText, theme.highlightColor(&Palette::accentText));
  refresh();
}

}  // namespace Wendrift
