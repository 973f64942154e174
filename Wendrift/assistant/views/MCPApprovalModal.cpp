#include "assistant/views/MCPApprovalModal.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "assistant/views/ToolCallBox.h"
#include "assistant/QueryApprovalNames.h"
#include "model/AppModel.h"
#include "ui/theme/KitFont.h"
#include "ui/KitPaintingParts.h"
#include "ui/KitTiming.h"
#include "ui/ModalCloseButton.h"
#include "ui/ModalScaffold.h"
#include "ui/SectionHeader.h"
#include "ui/SymbolIcon.h"
#include "ui/Text.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

QString mcpApprovalSubtitle(const QString& connectionLabel, const QStringList& tables) {
  return QStringLiteral("Connection “") + connectionLabel + QStringLiteral("” — table") +
         (tables.size() == 1 ? QString() : QStringLiteral("s")) + u' ' + QueryApprovalNames::describedList(tables);
}

QString mcpApprovalNote(qsizetype tableCount) {
  return QStringLiteral("Read-only enforcement, row caps, and your other permissions still apply — this only unlocks "
                        "the listed table") +
         (tableCount == 1 ? QString() : QStringLiteral("s")) + u'.';
}

namespace {

bool showsAsCode(char32_t c) {
  if (c == U'\n' || c == U'\t') return false;
  const auto category = QChar::category(c);
  return category == QChar::Other_Control || category == QChar::Other_Format || c == 0x2028 || c == 0x2029;
}

}  // namespace

QString mcpApprovalQueryText(const QString& sql) {
  const QString chosen = approvalShownSQL(sql);
  QString shown;
  for (const char32_t c : chosen.toUcs4()) {
    if (showsAsCode(c))
      shown += QStringLiteral("<U+") + QString::number(uint(c), 16).toUpper().rightJustified(4, QLatin1Char('0')) +
               QLatin1Char('>');
    else
      shown += QString::fromUcs4(&c, 1);
  }
  return shown;
}

QString mcpApprovalConnectionLabel(const QList<Connection>& connections, const QString& connectionID) {
  for (const Connection& connection : connections)
    if (connection.id == connectionID) return connection.name;
  return connectionID;
}

namespace {

enum class Face { plain, outlined, filled };

// A borderless button: its label, and an outlined or filled capsule behind it.
class DecisionButton : public QAbstractButton {
 public:
  DecisionButton(const QString& text, Face face, QWidget* parent) : QAbstractButton(parent), m_face(face) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    restyle();
    onThemeChange(this, [this] { restyle(); });
  }
  QSize sizeHint() const override {
    const QSize label = fontMetrics().size(Qt::TextSingleLine, text());
    const int padX = m_face == Face::plain ? 0 : m_face == Face::outlined ? 12 : 14;
    const int padY = m_face == Face::plain ? 0 : 6;
    return {label.width() + 2 * padX, label.height() + 2 * padY};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    ThemeHolder& theme = ThemeHolder::shared();
    const Palette& palette = theme.palette.get();
    const QColor highlight = theme.highlightColor(&Palette::accent);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor ink = palette.textHi;
    if (m_face == Face::outlined) {
      QColor line = highlight;
      line.setAlphaF(0.6f);
      strokeRounded(painter, shape, shape.height() / 2, line, 1);
    } else if (m_face == Face::filled) {
      painter.fillPath(roundedPath(shape, shape.height() / 2), highlight);
      ink = theme.textOnHighlight();
    } else {
      ink = palette.error;
    }
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  void restyle() {
    const double scale = ThemeHolder::shared().fontScale.get();
    setFont(systemFont(12 * scale, m_face == Face::plain ? QFont::Medium : QFont::DemiBold));
    updateGeometry();
    update();
  }
  Face m_face;
};

// The amber shield badge of the header.
class ShieldBadge : public QWidget {
 public:
  explicit ShieldBadge(QWidget* parent) : QWidget(parent) {
    setFixedSize(34, 34);
    onThemeChange(this, [this] { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QColor amber = ThemeHolder::shared().palette->amber;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = amber;
    fill.setAlphaF(0.12f);
    QColor line = amber;
    line.setAlphaF(0.25f);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(roundedPath(shape, 9), fill);
    strokeRounded(painter, shape, 9, line, 1);
    paintSymbol(painter, QRectF(rect()), QStringLiteral("checkmark.shield"), symbolSide(14), amber);
  }
};

// The query as a code block: formatted, in the mono font, on the header colour.
class QueryBlock : public QLabel {
 public:
  explicit QueryBlock(const QString& sql, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setText(mcpApprovalQueryText(sql));
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setContentsMargins(12, 10, 12, 10);
    const auto restyle = [this] {
      ThemeHolder& theme = ThemeHolder::shared();
      // monoFont applies the font scale itself.
      setFont(theme.monoFont(11.5));
      QPalette p = palette();
      p.setColor(QPalette::WindowText, theme.palette->sqlText);
      setPalette(p);
      update();
    };
    restyle();
    onThemeChange(this, restyle);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    {
      const Palette& palette = ThemeHolder::shared().palette.get();
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
      painter.fillPath(roundedPath(shape, 8), palette.headerBg);
      strokeRounded(painter, shape, 8, palette.border, 1);
    }
    QLabel::paintEvent(event);
  }
};

QLabel* mutedLine(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  const auto restyle = [label] {
    ThemeHolder& theme = ThemeHolder::shared();
    label->setFont(systemFont(11 * theme.fontScale.get()));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, theme.palette->textMuted2);
    label->setPalette(p);
  };
  restyle();
  onThemeChange(label, restyle);
  return label;
}

}  // namespace

MCPApprovalModal::MCPApprovalModal(AppModel& model, MCPApproval approval, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_approval(std::move(approval)),
      m_onClose(std::move(onClose)),
      m_shownAt(KitTiming::clock().now()) {
  const QString connectionLabel =
      mcpApprovalConnectionLabel(model.connectionsService().connections.get(), m_approval.connection);

  auto* header = new QWidget;
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(16, 11, 16, 11);
  headerRow->setSpacing(12);
  headerRow->addWidget(new ShieldBadge(header), 0, Qt::AlignVCenter);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  auto* title = new QLabel(QStringLiteral("An MCP agent asks for table access"), header);
  title->setTextFormat(Qt::PlainText);
  Text::modalTitleStyle(title);
  titles->addWidget(title);
  m_subtitle = mutedLine(mcpApprovalSubtitle(connectionLabel, m_approval.askTables), header);
  titles->addWidget(m_subtitle);
  headerRow->addLayout(titles, 1);
  headerRow->addSpacing(8);
  auto* close = new ModalCloseButton([this] {
    if (m_onClose) m_onClose();
  }, header);
  m_close = close;
  headerRow->addWidget(close, 0, Qt::AlignVCenter);

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(new SectionHeader(QStringLiteral("Query"), ThemeHolder::shared().palette->textFaint2, content));
  m_query = new QueryBlock(m_approval.sql, content);
  column->addWidget(m_query);
  column->addWidget(mutedLine(mcpApprovalNote(m_approval.askTables.size()), content));

  auto* footer = new QWidget;
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(16, 11, 16, 11);
  footerRow->setSpacing(10);
  footerRow->addStretch(1);
  m_deny = new DecisionButton(QStringLiteral("Deny"), Face::plain, footer);
  m_allowOnce = new DecisionButton(QStringLiteral("Allow once"), Face::outlined, footer);
  m_alwaysAllow = new DecisionButton(QStringLiteral("Always allow"), Face::filled, footer);
  for (auto [button, decision] : {std::pair{m_deny, MCPApprovalDecision::deny},
                                  std::pair{m_allowOnce, MCPApprovalDecision::allowOnce},
                                  std::pair{m_alwaysAllow, MCPApprovalDecision::alwaysAllow}}) {
    footerRow->addWidget(button);
    connect(button, &QAbstractButton::clicked, this, [this, decision = decision] { decide(decision); });
  }

  auto* scaffold = new ModalScaffold(QStringLiteral("MCP approval"), kWidth, m_onClose, content, footer, header, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scaffold);
  // The scaffold centres its card in the whole layer and fits the body to the layer's height;
  // sized to its own hint instead, it would cut the card and shrink the body.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void MCPApprovalModal::decide(MCPApprovalDecision decision) {
  if (KitTiming::clock().now() - m_shownAt < kClickGuard) return;
  // The decision may close this modal; keep what the close needs first.
  const std::function<void()> onClose = m_onClose;
  m_model.approvalsService().resolveMCPApproval(m_approval.id, decision);
  if (onClose) onClose();
}

}  // namespace Wendrift
