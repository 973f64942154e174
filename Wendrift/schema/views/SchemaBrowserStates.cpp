#include "schema/views/SchemaBrowserStates.h"

#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <memory>

#include "ui/LoadingDots.h"
#include "ui/PillButton.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {

// Styles `label` with a system font of `size` × font scale in `slot`, again at every theme change.
QLabel* schemaStateLabel(const QString& text, double size, QFont::Weight weight, PaletteSlot slot, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  auto restyle = [label, size, weight, slot] {
    label->setFont(systemFont(size * scale(), weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, pal().*slot);
    label->setPalette(palette);
  };
  restyle();
  onThemeChange(label, restyle);
  return label;
}

PillButton* schemaStateLink(const QString& text, QWidget* parent) {
  auto* button = new PillButton(
      text, [] { return PillButton::plain(ThemeHolder::shared().highlightColor(&Palette::accentText), QFont::Normal); },
      parent);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

// A ring whose bright arc turns while it is shown: the stand-in of the loading mascot.
class SchemaLoadingRing : public QWidget {
 public:
  explicit SchemaLoadingRing(QWidget* parent) : QWidget(parent) {
    setFixedSize(40, 40);
    m_turn.setStartValue(0.0);
    m_turn.setEndValue(360.0);
    m_turn.setDuration(1100);
    m_turn.setLoopCount(-1);
    QObject::connect(&m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
  }

 protected:
  void showEvent(QShowEvent*) override { m_turn.start(); }
  void hideEvent(QHideEvent*) override { m_turn.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor faint = pal().textMuted;
    faint.setAlphaF(0.25f);
    const QRectF ring = QRectF(rect()).adjusted(5, 5, -5, -5);
    painter.setPen(QPen(faint, 3));
    painter.drawEllipse(ring);
    painter.setPen(QPen(pal().textMuted, 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(ring, int(-m_turn.currentValue().toDouble() * 16), 90 * 16);
  }

 private:
  QVariantAnimation m_turn;
};

struct SchemaStateSizes {
  QSize hint;
  QSize minimum;
};

// The "No connection" state's size hints at the current font and scale, measured on a state made
// for that under `parent` (so that it has the page's style) and thrown away.
SchemaStateSizes noConnectionSizes(QWidget* parent) {
  // Sizes only: nothing here outlives the application's fonts or widgets.
  static QHash<QString, SchemaStateSizes> measured;
  const QString key = systemFont(15 * scale(), QFont::DemiBold).key() + QLatin1Char('|') + QString::number(scale());
  if (const auto it = measured.constFind(key); it != measured.cend()) return *it;
  std::unique_ptr<QWidget> probe(makeSchemaNoConnectionState([] {}, parent));
  const SchemaStateSizes sizes{probe->sizeHint(), probe->minimumSizeHint()};
  measured.insert(key, sizes);
  return sizes;
}

class SchemaNoConnectionStandIn : public QWidget {
 public:
  explicit SchemaNoConnectionStandIn(QWidget* parent) : QWidget(parent) {
    onThemeChange(this, [this] { updateGeometry(); });
  }
  QSize sizeHint() const override { return noConnectionSizes(parentWidget()).hint; }
  QSize minimumSizeHint() const override { return noConnectionSizes(parentWidget()).minimum; }
};

}  // namespace

QWidget* makeSchemaNoConnectionStandIn(QWidget* parent) { return new SchemaNoConnectionStandIn(parent); }

QString noMatchText(const QString& filter) {
  return QStringLiteral("No tables match “") + filter + QStringLiteral("”");
}

QWidget* makeSchemaNoConnectionState(std::function<void()> openConnections, QWidget* parent) {
  auto* state = new QWidget(parent);
  state->setObjectName(QStringLiteral("SchemaNoConnectionState"));
  auto* column = new QVBoxLayout(state);
  column->setSpacing(12);
  column->addStretch(1);
  column->addWidget(schemaStateLabel(QStringLiteral("⛁"), 30, QFont::Normal, &Palette::textFaint, state));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  texts->addWidget(schemaStateLabel(QStringLiteral("No connection"), 15, QFont::DemiBold, &Palette::textMid, state));
  texts->addWidget(schemaStateLabel(QStringLiteral("Pick or add a connection to browse its schema."), 12.5,
                                    QFont::Normal, &Palette::textMuted2, state));
  column->addLayout(texts);
  auto* manage = new PillButton(
      QStringLiteral("Manage connections"),
      [] {
        ThemeHolder& theme = ThemeHolder::shared();
        PillButton::Look look;
        look.text = theme.textOnHighlight();
        look.fillTop = look.fillBottom = theme.highlightColor();
        look.fontSize = 12.5;
        look.weight = QFont::DemiBold;
        look.padding = 14;
        look.height = 32;
        look.radius = 8;
        return look;
      },
      state);
  manage->setObjectName(QStringLiteral("ManageConnectionsButton"));
  manage->setCursor(Qt::PointingHandCursor);
  QObject::connect(manage, &QAbstractButton::clicked, state, [openConnections] { openConnections(); });
  column->addWidget(manage, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return state;
}

QWidget* makeSchemaLoadingState(QWidget* parent) {
  auto* state = new QWidget(parent);
  state->setObjectName(QStringLiteral("SchemaLoadingState"));
  auto* column = new QVBoxLayout(state);
  column->setSpacing(12);
  column->addStretch(1);
  column->addWidget(new SchemaLoadingRing(state), 0, Qt::AlignHCenter);
  auto* dots = new LoadingDots(pal().textMuted2, state);
  onThemeChange(dots, [dots] { dots->setColor(pal().textMuted2); });
  column->addWidget(dots, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return state;
}

SchemaErrorState::SchemaErrorState(std::function<void()> retry, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SchemaErrorState"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 0, 20, 0);
  column->setSpacing(10);
  column->addStretch(1);
  column->addWidget(schemaStateLabel(QStringLiteral("⚠"), 26, QFont::Normal, &Palette::error, this));
  column->addWidget(schemaStateLabel(QStringLiteral("Couldn't load schema"), 13, QFont::Medium, &Palette::textMid, this));
  m_text = schemaStateLabel(QString(), 11.5, QFont::Normal, &Palette::textMuted2, this);
  m_text->setWordWrap(true);
  m_text->setMaximumWidth(380);
  column->addWidget(m_text, 0, Qt::AlignHCenter);
  auto* retryButton = schemaStateLink(QStringLiteral("Retry"), this);
  retryButton->setObjectName(QStringLiteral("SchemaRetryButton"));
  connect(retryButton, &QAbstractButton::clicked, this, [retry] { retry(); });
  column->addWidget(retryButton, 0, Qt::AlignHCenter);
  column->addStretch(1);
}

void SchemaErrorState::setErrorText(const QString& text) { m_text->setText(text); }

QString SchemaErrorState::errorText() const { return m_text->text(); }

SchemaNoMatchState::SchemaNoMatchState(std::function<void()> clearFilter, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SchemaNoMatchState"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 40, 16, 0);
  column->setSpacing(9);
  column->addWidget(schemaStateLabel(QStringLiteral("▦"), 28, QFont::Normal, &Palette::textFaint, this));
  m_message = schemaStateLabel(noMatchText(QString()), 13, QFont::Medium, &Palette::textMid, this);
  m_message->setWordWrap(true);
  column->addWidget(m_message);
  auto* clear = schemaStateLink(QStringLiteral("Clear filter"), this);
  clear->setObjectName(QStringLiteral("SchemaClearFilterButton"));
  connect(clear, &QAbstractButton::clicked, this, [clearFilter] { clearFilter(); });
  column->addWidget(clear, 0, Qt::AlignHCenter);
  column->addStretch(1);
}

void SchemaNoMatchState::setFilter(const QString& filter) { m_message->setText(noMatchText(filter)); }

QString SchemaNoMatchState::message() const { return m_message->text(); }

}  // namespace Wendrift
