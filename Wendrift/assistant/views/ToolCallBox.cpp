#include "assistant/views/ToolCallBox.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include <WendriftSQL/SQLCompare.h>
#include <WendriftSQL/SQLFormatter.h>

#include "assistant/AssistantTools.h"
#include "assistant/QueryApprovalNames.h"
#include "assistant/views/AssistantMarkdownText.h"
#include "assistant/views/ChatMessageRows.h"
#include "ui/DisabledHelpTracker.h"
#include "ui/KitPaintingParts.h"
#include "ui/KitTiming.h"
#include "ui/SymbolIcon.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

// ---- What the card reads of its inputs ----

bool toolResultIsDenied(const std::optional<QString>& result) {
  if (!result) return false;
  for (const char* prefix : {"Permission denied:", "Denied by permissions:", "The user denied ", "Access to table "})
    if (result->startsWith(QLatin1String(prefix))) return true;
  return false;
}

bool toolResultIsCancelled(const std::optional<QString>& result) {
  if (!result) return false;
  if (result->startsWith(QLatin1String("The query was cancelled"))) return true;
  const qsizetype end = result->indexOf(u'\n');
  return QStringView(*result).left(end < 0 ? result->size() : end).contains(QLatin1String("cancelled by the user"));
}

ToolCallMark toolCallMark(const ToolBox& box) {
  if (box.pendingTables) return ToolCallMark::approval;
  if (box.staged) return ToolCallMark::staged;
  if (box.running) return box.canStop ? ToolCallMark::stopButton : ToolCallMark::spinner;
  if (toolResultIsDenied(box.result)) return ToolCallMark::denied;
  if (toolResultIsCancelled(box.result)) return ToolCallMark::cancelled;
  // A tool the app does not have was refused, never run: no finished step.
  if (box.result && !AssistantToolDef::byName(box.name)) return ToolCallMark::error;
  if (ToolCallPresentation::looksLikeError(box.result)) return ToolCallMark::error;
  if (!box.result) return ToolCallMark::neverFinished;
  return ToolCallMark::finished;
}

QString toolCallMarkHelp(ToolCallMark mark) {
  switch (mark) {
    case ToolCallMark::stopButton: return QStringLiteral("Stop this query");
    case ToolCallMark::cancelled: return QStringLiteral("Cancelled by you.");
    case ToolCallMark::error: return QStringLiteral("This tool call returned an error.");
    case ToolCallMark::neverFinished:
      return QStringLiteral("Cancelled \u2014 the run was stopped before this call finished.");
    default: return {};
  }
}

namespace {

// Keywords are identifier tokens; the server folds the ASCII letters of unquoted ones.
bool toolBoxWordToken(const std::u16string& token) { return token.rfind(u"identifier:", 0) == 0; }

std::u16string toolBoxAsciiLowered(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return text;
}

}  // namespace

bool sqlReadsAsSameStatement(const QString& sent, const QString& formatted) {
  const auto a = WendriftSQL::SQLCompare::normalized(sent.toStdU16String());
  const auto b = WendriftSQL::SQLCompare::normalized(formatted.toStdU16String());
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (!toolBoxWordToken(a[i]) || !toolBoxWordToken(b[i]) || toolBoxAsciiLowered(a[i]) != toolBoxAsciiLowered(b[i]))
      return false;
  }
  return true;
}

QString approvalShownSQL(const QString& sql) {
  const QString formatted = QString::fromStdU16String(WendriftSQL::SQLFormatter::format(sql.toStdU16String()));
  return sqlReadsAsSameStatement(sql, formatted) ? formatted : sql;
}

QString sqlCodeFence(const QString& sql) {
  qsizetype longest = 0, run = 0;
  for (const QChar c : sql) {
    run = c == u'`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  const QString fence(std::max<qsizetype>(3, longest + 1), u'`');
  return fence + QStringLiteral("sql\n") + sql + u'\n' + fence;
}

QString approvalRequestText(const QStringList& askTables) {
  QStringList tables, code;
  for (const QString& name : askTables) (QueryApprovalNames::isCode(name) ? code : tables).append(name);
  QString text;
  if (!tables.isEmpty())
    text = QStringLiteral("The assistant wants to read ") + QueryApprovalNames::describedList(tables) +
           QStringLiteral(", which you set to Ask.");
  if (!code.isEmpty()) {
    QStringList quoted;
    for (const QString& name : std::as_const(code)) quoted << QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
    if (!text.isEmpty()) text += u' ';
    text += QStringLiteral("The query runs code outside PostgreSQL's built-in catalog: ") + quoted.join(QStringLiteral(", ")) +
            QStringLiteral(". This code may read any table and may change data.");
  }
  return text;
}

QString toolDetailShownText(const QString& text) {
  if (text.toUtf8().size() <= 4096) return text;
  QString head;
  int characters = 0;
  for (qsizetype i = 0; i < text.size() && characters < 4096; ++characters) {
    const qsizetype width = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
    head += QStringView(text).mid(i, width);
    i += width;
  }
  return head + QStringLiteral("\n\u2026(truncated)");
}

// ---- The card ----

namespace {

// The header line: one button over the whole line; the review and stop buttons inside it take
// their own clicks.
class ToolHeaderLine : public QAbstractButton {
 public:
  explicit ToolHeaderLine(QWidget* parent) : QAbstractButton(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
  QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

 protected:
  void paintEvent(QPaintEvent*) override {}
};

QLabel* toolBoxLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  // Inside the header's button a label would take the button's text colour, not its own.
  label->setForegroundRole(QPalette::WindowText);
  setChatTextColor(label, color);
  return label;
}

QLabel* toolBoxSymbol(const QString& name, double points, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(parent);
  setChatSymbol(label, name, points, color);
  return label;
}

QColor toolBoxAccent() { return ThemeHolder::shared().highlightColor(&Palette::accent); }

}  // namespace

// One piece of a card's header line, as the header builds it and as a sleeping card draws it.
struct ToolHeaderPart {
  enum class Kind { symbol, name, hint, button, stop, spinner, stretch, gap };
  enum class Role { plain, review, apply, mark, chevron };
  Kind kind = Kind::symbol;
  Role role = Role::plain;
  // The symbol's name, a label's text (a hint elided) or a button's title.
  QString text;
  double points = 0;
  QColor color;
  QFont font;
  std::function<ChatRowButton::Look()> look;
  bool enabled = true;
};

namespace {

// The header line of `box`, left to right; `font` is the card's (the labels' own fonts resolve
// against it).
QList<ToolHeaderPart> toolHeaderParts(const ToolBox& box, bool expanded, const QFont& font) {
  using Kind = ToolHeaderPart::Kind;
  using Role = ToolHeaderPart::Role;
  const Palette& colours = pal();
  const QColor accent = toolBoxAccent();
  QList<ToolHeaderPart> parts;
  const auto symbol = [&](const QString& name, double points, const QColor& color, Role role) {
    ToolHeaderPart part;
    part.text = name;
    part.points = points;
    part.color = color;
    part.role = role;
    parts << part;
  };
  const auto other = [&](Kind kind) -> ToolHeaderPart& {
    parts << ToolHeaderPart{};
    parts.last().kind = kind;
    return parts.last();
  };
  symbol(QStringLiteral("wrench.and.screwdriver.fill"), 10, accent, Role::plain);
  ToolHeaderPart& name = other(Kind::name);
  name.text = box.header.displayName;
  name.font = systemFont(12 * scale(), QFont::DemiBold).resolve(font);
  name.color = colours.textHi;
  if (box.header.headerHint) {
    ToolHeaderPart& hint = other(Kind::hint);
    hint.font = ThemeHolder::shared().monoFont(10.5).resolve(font);
    hint.color = colours.textMuted;
    const QString oneLine = QString(*box.header.headerHint).replace(u'\n', u' ');
    hint.text = QFontMetrics(hint.font).elidedText(oneLine, Qt::ElideRight, 180);
  } else {
    other(Kind::stretch);
  }
  other(Kind::gap);
  if (box.staged) {
    ToolHeaderPart& review = other(Kind::button);
    review.role = Role::review;
    review.text = QStringLiteral("Show changes");
    review.look = [] {
      ChatRowButton::Look look;
      look.fill = toolBoxAccent();
      look.ink = ThemeHolder::shared().textOnHighlight();
      look.font = systemFont(10.5 * scale(), QFont::DemiBold);
      look.padX = 9;
      look.height = 22;
      look.radius = 6;
      return look;
    };
  } else if (box.canApplyHistorical && !box.running) {
    const bool disabled = box.applyHistoricalDisabled;
    ToolHeaderPart& apply = other(Kind::button);
    apply.role = Role::apply;
    apply.text = QStringLiteral("Apply");
    apply.enabled = !disabled;
    apply.look = [disabled] {
      ChatRowButton::Look look;
      look.stroke = chatTint(toolBoxAccent(), disabled ? 0.2 : 0.5);
      look.ink = chatTint(toolBoxAccent(), disabled ? 0.35 : 1);
      look.font = systemFont(9.5 * scale(), QFont::DemiBold);
      look.padX = 7;
      look.height = 18;
      look.radius = 5;
      return look;
    };
  }
  switch (toolCallMark(box)) {
    case ToolCallMark::approval:
      symbol(QStringLiteral("person.crop.circle.badge.questionmark"), 11, colours.amber, Role::mark);
      break;
    case ToolCallMark::staged: symbol(QStringLiteral("plusminus"), 10, accent, Role::mark); break;
    case ToolCallMark::stopButton: other(Kind::stop).role = Role::mark; break;
    case ToolCallMark::spinner: other(Kind::spinner).role = Role::mark; break;
    case ToolCallMark::denied: symbol(QStringLiteral("xmark"), 9, colours.error, Role::mark); break;
    case ToolCallMark::cancelled:
    case ToolCallMark::neverFinished:
      symbol(QStringLiteral("xmark.circle"), 11, colours.textMuted2, Role::mark);
      break;
    case ToolCallMark::error:
      symbol(QStringLiteral("exclamationmark.triangle.fill"), 9, colours.amber, Role::mark);
      break;
    case ToolCallMark::finished: symbol(QStringLiteral("checkmark"), 9, colours.onlineDot, Role::mark); break;
  }
  if (box.header.isExpandable)
    symbol(expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"), 8, colours.textMuted2,
           Role::chevron);
  return parts;
}

constexpr int kToolHeaderSpacing = 7;
constexpr int kToolHeaderGap = 6;

// A header piece's room in the line as its widget's layout item would ask for it: a fixed box, or
// a label's text (the hint's width given up to the line's stretch).
class ToolHeaderItem : public QLayoutItem {
 public:
  ToolHeaderItem(QSize hint, bool grows) : QLayoutItem(Qt::AlignVCenter), m_hint(hint), m_grows(grows) {}
  QSize sizeHint() const override { return m_hint; }
  QSize minimumSize() const override { return m_hint; }
  QSize maximumSize() const override { return {m_grows ? QWIDGETSIZE_MAX : m_hint.width(), QLAYOUTSIZE_MAX}; }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool isEmpty() const override { return false; }
  void setGeometry(const QRect& rect) override {
    const int height = std::min(rect.height(), m_hint.height());
    m_geometry = QRect(rect.x(), rect.y() + (rect.height() - height) / 2, std::min(rect.width(), maximumSize().width()), height);
  }
  QRect geometry() const override { return m_geometry; }

 private:
  QSize m_hint;
  bool m_grows;
  QRect m_geometry;
};

// The size a plain label of `text` in `font` asks for, measured by a label itself.
QSize toolHeaderLabelSize(const QString& text, const QFont& font) {
  static QLabel* measure = nullptr;
  if (!measure) {
    measure = new QLabel;
    measure->setTextFormat(Qt::PlainText);
    // Gone before the application's widgets are torn down.
    qAddPostRoutine([] { delete std::exchange(measure, nullptr); });
  }
  measure->setFont(font);
  measure->setText(text);
  return measure->sizeHint();
}

}  // namespace

// What a sleeping card draws of its header: each piece and where it stands in the card.
struct ToolCallBox::SleepDrawing {
  int width = -1;
  QList<ToolHeaderPart> parts;
  QList<QRect> rects;
};

ToolCallBox::ToolCallBox(QWidget* parent, bool awake) : QWidget(parent), m_asleep(!awake) {
  m_column = new QVBoxLayout(this);
  m_column->setContentsMargins(11, 9, 11, 9);
  m_column->setSpacing(0);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  onThemeChange(this, [this] { restyle(); });
}

ToolCallBox::~ToolCallBox() = default;

bool ToolCallBox::maySleep() const {
  // A running card's mark turns (or is its stop button): it stays built until the call ends.
  if (m_expanded || m_box.pendingTables || m_box.running) return false;
  const QWidget* focus = QApplication::focusWidget();
  return !focus || !isAncestorOf(focus);
}

void ToolCallBox::setAwake(bool awake) {
  if (awake == !m_asleep || (!awake && !maySleep())) return;
  m_asleep = !awake;
  if (!m_drawn) return;
  // Once built, the header stays, hidden while the card sleeps: a card scrolled past and back is
  // not built again. A card built asleep has none yet.
  if (!m_header) {
    rebuild();
    return;
  }
  for (int at = 0; at < m_column->count(); ++at)
    if (QWidget* widget = m_column->itemAt(at)->widget()) widget->setVisible(awake);
  if (awake) {
    m_column->removeItem(m_sleeper);
    delete std::exchange(m_sleeper, nullptr);
  } else {
    placeSleeper();
  }
}

void ToolCallBox::clearColumn(bool deleteNow) {
  while (QLayoutItem* item = m_column->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      if (deleteNow) {
        delete widget;
      } else {
        widget->deleteLater();
      }
    }
    delete item;
  }
  m_sleeper = nullptr;
  m_header = m_review = m_stop = nullptr;
  m_approval = m_detailBlock = nullptr;
  m_approvalQuery = nullptr;
  m_decisions.clear();
}

void ToolCallBox::placeSleeper() {
  // Every card of one look has one header height (its texts never wrap): a card of that look,
  // built once off screen, gives it.
  const ToolCallMark mark = toolCallMark(m_box);
  const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8")
                          .arg(int(mark))
                          .arg(m_box.staged)
                          .arg(m_box.canApplyHistorical && !m_box.running)
                          .arg(m_box.header.headerHint.has_value())
                          .arg(m_box.header.isExpandable)
                          .arg(scale())
                          .arg(systemFont(12 * scale(), QFont::DemiBold).key(), ThemeHolder::shared().monoFont(10.5).key());
  static QHash<QString, QSize> headerByLook;
  auto found = headerByLook.constFind(key);
  if (found == headerByLook.cend()) {
    ToolCallBox probe;
    probe.setBox(m_box);
    const QMargins margins = probe.m_column->contentsMargins();
    const QSize hint = probe.m_column->sizeHint();
    const QSize least = probe.m_column->minimumSize();
    found = headerByLook.insert(key, QSize(least.width() - margins.left() - margins.right(),
                                           hint.height() - margins.top() - margins.bottom()));
  }
  m_sleeper = new QSpacerItem(found->width(), found->height(), QSizePolicy::Minimum, QSizePolicy::Fixed);
  m_column->addItem(m_sleeper);
}

void ToolCallBox::setBox(const ToolBox& box) {
  if (m_drawn && box == m_box) return;
  const bool resultChanged = !m_drawn || box.result != m_box.result;
  m_box = box;
  m_drawn = true;
  // What waits for the user is shown whatever the card's place.
  if (m_asleep && !maySleep()) m_asleep = false;
  rebuild();
  if (resultChanged && m_expanded && m_box.header.isExpandable) KitTiming::nextTurnOnce(this, m_loadQueued, [this] { loadDetail(); });
}

void ToolCallBox::setExpanded(bool expanded) {
  if (!m_box.header.isExpandable) expanded = false;
  if (expanded == m_expanded) return;
  m_expanded = expanded;
  if (expanded) m_asleep = false;
  rebuild();
  if (m_expanded && (!m_detail || m_detailFor != m_box.result))
    KitTiming::nextTurnOnce(this, m_loadQueued, [this] { loadDetail(); });
}

void ToolCallBox::loadDetail() {
  if (!m_expanded) return;
  m_detail = ToolCallPresentation::detail(m_box.name, m_box.argsJSON, m_box.result);
  m_detailFor = m_box.result;
  rebuildDetail();
}

QAbstractButton* ToolCallBox::decisionButton(ApprovalDecision decision) const {
  const int index = decision == ApprovalDecision::allow ? 0 : decision == ApprovalDecision::alwaysAllow ? 1 : 2;
  return m_decisions.value(index);
}

void ToolCallBox::restyle() {
  if (m_drawn) rebuild();
}

void ToolCallBox::rebuild() {
  ++m_rebuilds;
  m_sleepDrawing.reset();
  // Redrawn asleep, nothing of the card's is on the stack (it is screens away from what shows).
  clearColumn(m_asleep);
  if (m_asleep) {
    placeSleeper();
    update();
    return;
  }

  auto* header = new ToolHeaderLine(this);
  header->setToolTip(m_box.header.displayName);
  connect(header, &QAbstractButton::clicked, this, [this] {
    if (m_box.header.isExpandable) setExpanded(!m_expanded);
  });
  m_header = header;
  auto* line = new QHBoxLayout(header);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(kToolHeaderSpacing);
  using Kind = ToolHeaderPart::Kind;
  using Role = ToolHeaderPart::Role;
  const ToolCallMark mark = toolCallMark(m_box);
  for (const ToolHeaderPart& part : toolHeaderParts(m_box, m_expanded, font())) {
    QWidget* widget = nullptr;
    switch (part.kind) {
      case Kind::symbol: widget = toolBoxSymbol(part.text, part.points, part.color, header); break;
      case Kind::name: widget = toolBoxLabel(part.text, part.font, part.color, header); break;
      case Kind::hint: {
        auto* hint = toolBoxLabel(part.text, part.font, part.color, header);
        hint->setToolTip(*m_box.header.headerHint);
        hint->setMinimumWidth(0);
        hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        line->addWidget(hint, 1, Qt::AlignVCenter);
        continue;
      }
      case Kind::stretch: line->addStretch(1); continue;
      case Kind::gap: line->addSpacing(kToolHeaderGap); continue;
      case Kind::button: {
        auto* button = new ChatRowButton(part.text, part.look, header);
        m_review = button;
        if (part.role == Role::review) {
          button->setToolTip(QStringLiteral("Review the suggested changes"));
          connect(button, &QAbstractButton::clicked, this, [this] {
            if (onReview) onReview();
          });
        } else {
          button->setEnabled(part.enabled);
          button->setToolTip(part.enabled ? QStringLiteral("Re-open these changes as a diff against the current document")
                                          : QString());
          new DisabledHelpTracker(button, QStringLiteral("Finish the current review first"));
          connect(button, &QAbstractButton::clicked, this, [this] {
            if (onApplyHistorical) onApplyHistorical();
          });
        }
        widget = button;
        break;
      }
      case Kind::stop: {
        auto* stop = new ChatRowButton(
            QString(),
            [] {
              ChatRowButton::Look look;
              look.fill = pal().error;
              look.ink = textOnColor(pal().error);
              look.symbol = QStringLiteral("stop.fill");
              look.symbolPoints = 8;
              look.padX = 9;
              look.height = 18;
              look.radius = -1;
              return look;
            },
            header);
        stop->setFixedSize(18, 18);
        connect(stop, &QAbstractButton::clicked, this, [this] {
          if (onStop) onStop();
        });
        m_stop = stop;
        widget = stop;
        break;
      }
      case Kind::spinner: widget = new ChatSpinner(10, [] { return pal().textMuted; }, header); break;
    }
    if (part.role == Role::mark) {
      widget->setObjectName(QStringLiteral("toolCallMark"));
      widget->setToolTip(toolCallMarkHelp(mark));
    }
    line->addWidget(widget, 0, Qt::AlignVCenter);
  }
  m_column->addWidget(header);
  if (m_box.pendingTables) rebuildApproval();
  if (m_expanded && m_box.header.isExpandable) rebuildDetail();
  update();
}

void ToolCallBox::rebuildApproval() {
  const Palette& colours = pal();
  m_approval = new QWidget(this);
  auto* block = new QVBoxLayout(m_approval);
  block->setContentsMargins(0, 10, 0, 0);
  block->setSpacing(8);
  QLabel* request = chatTextLabel(approvalRequestText(*m_box.pendingTables), m_approval, false);
  request->setFont(systemFont(11.5 * scale(), QFont::DemiBold));
  setChatTextColor(request, colours.textHi);
  block->addWidget(request);
  m_approvalQuery = new AssistantMarkdownView(m_approval);
  m_approvalQuery->setContent({sqlCodeFence(approvalShownSQL(m_box.pendingSQL)), colours.id, scale()});
  block->addWidget(m_approvalQuery);
  auto* decisions = new QHBoxLayout;
  decisions->setSpacing(8);
  const struct {
    const char* title;
    ApprovalDecision decision;
  } choices[] = {{"Allow", ApprovalDecision::allow},
                 {"Always allow", ApprovalDecision::alwaysAllow},
                 {"Deny", ApprovalDecision::deny}};
  for (const auto& choice : choices) {
    const ApprovalDecision decision = choice.decision;
    auto* button = new ChatRowButton(
        QString::fromUtf8(choice.title),
        [decision] {
          const QColor tone = decision == ApprovalDecision::allow         ? pal().onlineDot
                              : decision == ApprovalDecision::alwaysAllow ? toolBoxAccent()
                                                                          : pal().error;
          ChatRowButton::Look look;
          look.fill = chatTint(tone, 0.12);
          look.stroke = chatTint(tone, 0.4);
          look.ink = tone;
          look.font = systemFont(11 * scale(), QFont::DemiBold);
          look.padX = 10;
          look.height = 26;
          look.radius = 6;
          return look;
        },
        m_approval);
    button->setToolTip(decision == ApprovalDecision::allow         ? QStringLiteral("Allow this query once")
                       : decision == ApprovalDecision::alwaysAllow ? QStringLiteral("Always allow reading these tables")
                                                                   : QStringLiteral("Deny this query"));
    connect(button, &QAbstractButton::clicked, this, [this, decision] {
      if (onDecision) onDecision(decision);
    });
    decisions->addWidget(button);
    m_decisions << button;
  }
  decisions->addStretch(1);
  block->addLayout(decisions);
  m_column->addWidget(m_approval);
}

void ToolCallBox::rebuildDetail() {
  if (m_detailBlock) {
    m_column->removeWidget(m_detailBlock);
    m_detailBlock->hide();
    m_detailBlock->deleteLater();
    m_detailBlock = nullptr;
  }
  if (!m_expanded || !m_box.header.isExpandable) return;
  const Palette& colours = pal();
  m_detailBlock = new QWidget(this);
  auto* block = new QVBoxLayout(m_detailBlock);
  block->setContentsMargins(0, 9, 0, 0);
  block->setSpacing(8);
  const QFont mono = ThemeHolder::shared().monoFont(11);
  const auto sentence = [&](const QString& text, const QColor& color) {
    QLabel* label = toolBoxLabel(text, mono, color, m_detailBlock);
    label->setWordWrap(true);
    block->addWidget(label);
  };
  const auto section = [&](const QString& title, const ToolDetail& detail) {
    auto* stack = new QVBoxLayout;
    stack->setSpacing(3);
    QFont titleFont = ThemeHolder::shared().monoFont(9, QFont::Bold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    stack->addWidget(toolBoxLabel(title.toUpper(), titleFont, colours.textMuted2, m_detailBlock));
    if (detail.kind == ToolDetail::Kind::sql) {
      auto* code = new AssistantMarkdownView(m_detailBlock);
      code->setContent({sqlCodeFence(approvalShownSQL(detail.text)), colours.id, scale()});
      stack->addWidget(code);
    } else {
      QLabel* body = chatTextLabel(toolDetailShownText(detail.text), m_detailBlock, true);
      body->setFont(mono);
      setChatTextColor(body, colours.textMid);
      stack->addWidget(body);
    }
    block->addLayout(stack);
  };
  if (!m_detail) {
    auto* loading = new QHBoxLayout;
    loading->setSpacing(6);
    loading->addWidget(new ChatSpinner(12, [] { return pal().textMuted; }, m_detailBlock));
    loading->addWidget(toolBoxLabel(QStringLiteral("Loading\u2026"), mono, colours.textMuted, m_detailBlock));
    loading->addStretch(1);
    block->addLayout(loading);
  } else {
    if (m_detail->input) section(QStringLiteral("Input"), *m_detail->input);
    if (m_detail->output) {
      section(QStringLiteral("Result"), *m_detail->output);
    } else if (m_box.running) {
      sentence(QStringLiteral("Running\u2026"), colours.textMuted);
    } else if (m_box.result || m_box.pendingTables || m_box.staged) {
      if (!m_detail->input) sentence(QStringLiteral("No details."), colours.textMuted2);
    } else {
      sentence(QStringLiteral("Cancelled \u2014 the run was stopped before this call finished."), colours.textMuted2);
    }
  }
  m_column->addWidget(m_detailBlock);
}

QStringList ToolCallBox::detailTexts() const {
  QStringList out;
  if (!m_detailBlock) return out;
  for (QLabel* label : m_detailBlock->findChildren<QLabel*>())
    if (!label->text().isEmpty()) out << label->text();
  for (AssistantMarkdownView* code : m_detailBlock->findChildren<AssistantMarkdownView*>()) out << code->content().text;
  return out;
}

bool ToolCallBox::wakeForInput() {
  if (!m_asleep) return true;
  if (!m_drawn) return false;
  if (onWakeForInput) {
    onWakeForInput();
  } else {
    setAwake(true);
  }
  if (m_asleep) return false;
  // Built inside a shown card, the widgets would show only on a later turn, and stand where the
  // column places them only once it is laid out: the input that woke the card goes to them now.
  m_column->activate();
  for (int at = 0; at < m_column->count(); ++at) {
    QWidget* widget = m_column->itemAt(at)->widget();
    if (!widget) continue;
    if (isVisible()) widget->show();
    if (widget->layout()) widget->layout()->activate();
  }
  return true;
}

void ToolCallBox::enterEvent(QEnterEvent* event) {
  // The buttons show the hand and their help as their widgets do.
  wakeForInput();
  QWidget::enterEvent(event);
}

void ToolCallBox::mousePressEvent(QMouseEvent* event) {
  if (m_asleep && wakeForInput() && m_press.press(*this, event)) return;
  QWidget::mousePressEvent(event);
}

void ToolCallBox::mouseMoveEvent(QMouseEvent* event) {
  if (!m_press.relay(*this, event)) QWidget::mouseMoveEvent(event);
}

void ToolCallBox::mouseReleaseEvent(QMouseEvent* event) {
  if (!m_press.relay(*this, event)) QWidget::mouseReleaseEvent(event);
}

void ToolCallBox::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!m_press.relay(*this, event)) QWidget::mouseDoubleClickEvent(event);
}

void ToolCallBox::contextMenuEvent(QContextMenuEvent* event) {
  if (m_asleep && wakeForInput() && ChatPressRelay::contextMenu(*this, event)) return;
  QWidget::contextMenuEvent(event);
}

void ToolCallBox::paintSleepingHeader(QPainter& painter) {
  using Kind = ToolHeaderPart::Kind;
  const QMargins margins = m_column->contentsMargins();
  const QRect line(margins.left(), margins.top(), width() - margins.left() - margins.right(),
                   m_sleeper ? m_sleeper->sizeHint().height() : 0);
  if (!m_sleepDrawing || m_sleepDrawing->width != line.width()) {
    // Laid out by the header's own kind of layout over items asking for what its widgets ask.
    auto drawing = std::make_unique<SleepDrawing>();
    drawing->width = line.width();
    drawing->parts = toolHeaderParts(m_box, m_expanded, font());
    QHBoxLayout layout;
    layout.setContentsMargins(0, 0, 0, 0);
    layout.setSpacing(kToolHeaderSpacing);
    QList<QLayoutItem*> items;
    for (const ToolHeaderPart& part : std::as_const(drawing->parts)) {
      QLayoutItem* item = nullptr;
      switch (part.kind) {
        case Kind::symbol: {
          const int side = int(std::ceil(symbolSide(part.points)));
          item = new ToolHeaderItem(QSize(side, side), false);
          break;
        }
        case Kind::name: item = new ToolHeaderItem(toolHeaderLabelSize(part.text, part.font), true); break;
        case Kind::hint: item = new ToolHeaderItem(QSize(0, toolHeaderLabelSize(part.text, part.font).height()), true); break;
        case Kind::button: item = new ToolHeaderItem(ChatRowButton::sizeFor(part.look(), part.text), false); break;
        case Kind::stop: item = new ToolHeaderItem(QSize(18, 18), false); break;
        case Kind::spinner: item = new ToolHeaderItem(QSize(10, 10), false); break;
        case Kind::stretch: item = new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum); break;
        case Kind::gap: item = new QSpacerItem(kToolHeaderGap, 0, QSizePolicy::Fixed, QSizePolicy::Minimum); break;
      }
      layout.addItem(item);
      if (part.kind == Kind::hint || part.kind == Kind::stretch) layout.setStretch(layout.count() - 1, 1);
      items << item;
    }
    layout.setGeometry(QRect(QPoint(), line.size()));
    for (QLayoutItem* item : std::as_const(items)) drawing->rects << item->geometry().translated(line.topLeft());
    m_sleepDrawing = std::move(drawing);
  }
  const double ratio = devicePixelRatioF();
  for (qsizetype at = 0; at < m_sleepDrawing->parts.size(); ++at) {
    const ToolHeaderPart& part = m_sleepDrawing->parts.at(at);
    const QRect rect = m_sleepDrawing->rects.at(at);
    painter.save();
    painter.setClipRect(rect);
    switch (part.kind) {
      case Kind::symbol:
        style()->drawItemPixmap(&painter, rect, Qt::AlignLeft | Qt::AlignVCenter,
                                symbolPixmap(part.text, symbolSide(part.points), part.color, ratio));
        break;
      case Kind::name:
      case Kind::hint:
        painter.setFont(part.font);
        painter.setPen(part.color);
        painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextForceLeftToRight, part.text);
        break;
      case Kind::button: ChatRowButton::paint(painter, rect, part.look(), part.text, part.enabled); break;
      default: break;
    }
    painter.restore();
  }
}

void ToolCallBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const Palette& colours = pal();
  const QColor fill = colours.isLight ? QColor(0, 0, 0, int(0.045 * 255)) : QColor(255, 255, 255, int(0.03 * 255));
  const QColor border = m_box.pendingTables ? chatTint(colours.amber, 0.5)
                        : m_box.staged      ? chatTint(toolBoxAccent(), 0.5)
                                            : colours.border;
  paintChatCard(painter, rect(), 10, fill, border);
  if (m_asleep && m_drawn) paintSleepingHeader(painter);
}

}  // namespace Wendrift
