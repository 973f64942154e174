#include "ui/ValidatedField.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <WendriftKit/TextUtilities.h>

#include "ui/CharCountBadge.h"
#include "ui/KitAnimation.h"
#include "ui/KitFont.h"
#include "ui/PlainInputField.h"
#include "ui/SymbolButton.h"
#include "ui/ThemeHolder.h"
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
  label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  return label;
}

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
  column->addWidget(m_chrome);

  m_errorText = wrappedLabel(new QLabel(this));
  m_counter = new CharCountBadge(m_count, m_options.limit, this);
  m_helpText = wrappedLabel(new HelpLabel(m_options.info.value_or(QString()), this));
  m_helpText->setContentsMargins(8, 5, 8, 5);
  column->addWidget(m_errorText);
  column->addWidget(m_counter);
  column->addWidget(m_helpText);
  m_errorFade = new OpacityFade(m_errorText);
  m_counterFade = new OpacityFade(m_counter);
  m_helpFade = new OpacityFade(m_helpText);

  restyle();
  refresh();
  onThemeChange(this, [this] { restyle(); });
}

void ValidatedField::setError(const std::optional<QString>& error) {
  m_error = error;
  refresh();
}

void ValidatedField::setShowInfo(bool show) {
  m_showInfo = show;
  if (m_infoButton) m_infoButton->update();
  refresh();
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

void ValidatedField::refresh() {
  const ValidatedFieldLine shown = line();
  // A fading-out error keeps its words until it is gone.
  if (m_error) m_errorText->setText(*m_error);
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
