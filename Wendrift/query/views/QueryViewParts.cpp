#include "query/views/QueryViewParts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QAbstractListModel>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <WendriftKit/FormatDuration.h>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextEdit>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <WendriftKit/Executor.h>
#include <WendriftSQL/SQLCompare.h>

#include <chrono>
#include <cmath>

#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "ui/theme/KitFont.h"
#include "ui/KitTiming.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

using namespace std::chrono_literals;

namespace QueryViewRules {

std::optional<qsizetype> displayedStatement(const QList<StatementResult>& results, std::optional<std::int64_t> selected) {
  if (results.isEmpty()) return std::nullopt;
  if (selected) {
    for (qsizetype i = 0; i < results.size(); ++i) {
      if (results[i].index == *selected) return i;
    }
  }
  return results.size() - 1;
}

double rowNumberColumnWidth(std::int64_t rows) {
  std::int64_t n = std::max<std::int64_t>(1, rows);
  int digits = 0;
  while (n > 0) {
    ++digits;
    n /= 10;
  }
  return 26 + 8.5 * digits;
}

StatementChoice afterExecutionCountChange(StatementChoice choice) {
  if (choice.keep) return {choice.selected, false};
  return {std::nullopt, false};
}

}  // namespace QueryViewRules

QueryEditedFlag::QueryEditedFlag(AppModel& model, const QString& tabID, QObject* parent)
    : QObject(parent), m_model(model), m_tabID(tabID) {
  model.documentStore().documentsByTab.subscribe(this, m_tabID, [this] { schedule(); });
  model.documentStore().runs().cellOutputs.subscribeAll(this, [this](const QString&) { schedule(); });
  schedule();
}

void QueryEditedFlag::schedule() {
  // Each edit restarts the pause; only its end compares.
  m_wait.emplace(KitTiming::after(300ms, this, [this] { m_job = recompute(); }));
}

WendriftKit::Task<void> QueryEditedFlag::recompute() {
  QPointer<QueryEditedFlag> self(this);
  const auto cells = m_model.documentStore().cells(m_tabID);
  const std::int64_t generation = ++m_generation;
  if (cells.isEmpty()) co_return;
  const auto output = m_model.documentStore().runs().cellOutput(cells.first().id);
  const std::optional<QString> ran = output ? output->ranSource : std::nullopt;
  bool edited = false;
  if (ran) {
    const std::u16string source = cells.first().source.toStdU16String();
    const std::u16string before = ran->toStdU16String();
    // The frame's locals by reference: a lambda handed straight to co_await must not own them.
    const std::u16string* now = &source;
    const std::u16string* then = &before;
    auto job = [now, then] { return !WendriftSQL::SQLCompare::isEquivalent(*now, *then); };
    edited = co_await WendriftKit::ThreadPoolExecutor::shared().run(std::move(job));
  }
  if (!self || generation != m_generation || edited == m_value) co_return;
  m_value = edited;
  Q_EMIT changed(edited);
}

QString consoleEntryText(const ConsoleEntry& entry) {
  if (entry.isSeparator) return entry.summary;
  QString text = QStringLiteral("[%1.%2] ").arg(entry.cellIndex).arg(entry.statementIndex);
  if (!entry.kind.isEmpty()) text += entry.kind + u' ';
  text += entry.summary;
  if (entry.duration) text += u' ' + WendriftKit::formatDuration(*entry.duration);
  return text;
}

// The entries as a list model; appends arrive as row insertions, so a long console is never laid
// out again for one new line.
class MessagesConsole::EntriesModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_entries.size()); }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= m_entries.size()) return {};
    if (role == Qt::DisplayRole) return consoleEntryText(m_entries[index.row()]);
    return {};
  }
  const ConsoleEntry& entry(int row) const { return m_entries[row]; }
  void setEntries(const QList<ConsoleEntry>& entries) {
    const qsizetype old = m_entries.size();
    bool extends = entries.size() > old;
    for (qsizetype i = 0; extends && i < old; ++i) extends = entries[i].id == m_entries[i].id;
    if (extends) {
      beginInsertRows({}, int(old), int(entries.size()) - 1);
      m_entries = entries;
      endInsertRows();
    } else if (entries != m_entries) {
      beginResetModel();
      m_entries = entries;
      endResetModel();
    }
  }

 private:
  QList<ConsoleEntry> m_entries;
};

namespace {

constexpr int kConsolePositionWidth = 44;
constexpr int kConsoleRowInset = 12;

// Draws a console row: position, kind tag, wrapped summary and duration; a separator between runs.
class ConsoleRowDelegate : public QStyledItemDelegate {
 public:
  ConsoleRowDelegate(QListView* view, std::function<const ConsoleEntry&(int)> entry)
      : QStyledItemDelegate(view), m_view(view), m_entry(std::move(entry)) {}

  struct Parts {
    QRect position, tag, summary, duration;
  };

  Parts layout(const ConsoleEntry& e, int left, int top, int width) const {
    Parts parts;
    const ThemeHolder& theme = ThemeHolder::shared();
    const QFontMetrics tagMetrics(theme.monoFont(9, QFont::Bold));
    const QFontMetrics small(theme.monoFont(10.5));
    const QFontMetrics body(theme.monoFont(11.5));
    int x = left + kConsoleRowInset;
    const int y = top + 3;
    parts.position = QRect(x, y, kConsolePositionWidth, small.height());
    x += kConsolePositionWidth + 8;
    if (!e.kind.isEmpty()) {
      parts.tag = QRect(x, y, tagMetrics.horizontalAdvance(e.kind) + 10, tagMetrics.height() + 4);
      x += parts.tag.width() + 8;
    }
    int right = left + width - kConsoleRowInset;
    if (e.duration) {
      const int w = small.horizontalAdvance(WendriftKit::formatDuration(*e.duration));
      parts.duration = QRect(right - w, y, w, small.height());
      right -= w + 8;
    }
    const int summaryWidth = std::max(40, right - x);
    const QRect bound = body.boundingRect(QRect(0, 0, summaryWidth, 1 << 20), Qt::TextWordWrap | Qt::TextWrapAnywhere,
                                          e.summary);
    parts.summary = QRect(x, y, summaryWidth, std::max(bound.height(), body.height()));
    return parts;
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    const ConsoleEntry& e = m_entry(index.row());
    if (e.isSeparator) return {m_view->viewport()->width(), QFontMetrics(ThemeHolder::shared().monoFont(9)).height() + 10};
    const Parts parts = layout(e, 0, 0, m_view->viewport()->width());
    return {m_view->viewport()->width(), std::max(parts.summary.bottom(), parts.tag.bottom()) + 1 + 3};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const ConsoleEntry& e = m_entry(index.row());
    const ThemeHolder& theme = ThemeHolder::shared();
    const Palette& palette = theme.palette.get();
    painter->save();
    if (option.state & QStyle::State_Selected) {
      QColor fill = theme.highlightColor(&Palette::accent);
      fill.setAlphaF(0.18);
      painter->fillRect(option.rect, fill);
    }
    if (e.isSeparator) {
      painter->setFont(theme.monoFont(9));
      const QFontMetrics metrics(painter->font());
      const int w = metrics.horizontalAdvance(e.summary);
      const QRect row = option.rect.adjusted(kConsoleRowInset, 5, -kConsoleRowInset, -5);
      const int mid = row.center().y();
      const int textLeft = row.center().x() - w / 2;
      painter->setPen(palette.border);
      painter->drawLine(row.left(), mid, textLeft - 8, mid);
      painter->drawLine(textLeft + w + 8, mid, row.right(), mid);
      painter->setPen(palette.textFaint2);
      painter->drawText(QRect(textLeft, row.top(), w, row.height()), Qt::AlignCenter, e.summary);
      painter->restore();
      return;
    }
    const Parts parts = layout(e, option.rect.left(), option.rect.top(), option.rect.width());
    painter->setFont(theme.monoFont(10.5));
    painter->setPen(palette.textFaint);
    painter->drawText(parts.position, Qt::AlignRight | Qt::AlignTop,
                      QStringLiteral("[%1.%2]").arg(e.cellIndex).arg(e.statementIndex));
    if (!parts.tag.isNull()) {
      painter->setRenderHint(QPainter::Antialiasing);
      painter->setPen(Qt::NoPen);
      painter->setBrush(palette.isLight ? QColor(0, 0, 0, 23) : QColor(255, 255, 255, 15));
      painter->drawRoundedRect(parts.tag, 4, 4);
      painter->setFont(theme.monoFont(9, QFont::Bold));
      painter->setPen(palette.textMuted2);
      painter->drawText(parts.tag, Qt::AlignCenter, e.kind);
    }
    painter->setFont(theme.monoFont(11.5));
    painter->setPen(e.isError ? palette.error : palette.textBody);
    painter->drawText(parts.summary, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextWrapAnywhere, e.summary);
    if (e.duration) {
      painter->setFont(theme.monoFont(10.5));
      painter->setPen(palette.onlineDot);
      painter->drawText(parts.duration, Qt::AlignRight | Qt::AlignTop, WendriftKit::formatDuration(*e.duration));
    }
    painter->restore();
  }

 private:
  QListView* m_view;
  std::function<const ConsoleEntry&(int)> m_entry;
};

}  // namespace

MessagesConsole::MessagesConsole(AppModel& model, const QString& tabID, QWidget* parent)
    : QWidget(parent), m_model(model), m_tabID(tabID) {
  auto* stack = new QStackedLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  m_text = new QLabel(QStringLiteral("No messages yet \u2014 run a query."), this);
  m_text->setAlignment(Qt::AlignCenter);
  stack->addWidget(m_text);
  m_list = new QListView(this);
  m_list->setFrameShape(QFrame::NoFrame);
  m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_list->setResizeMode(QListView::Adjust);
  m_list->setLayoutMode(QListView::Batched);
  m_list->setBatchSize(200);
  m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_list->setSpacing(0);
  m_list->viewport()->setAutoFillBackground(false);
  m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
  m_entries = new EntriesModel(this);
  m_list->setModel(m_entries);
  m_list->setItemDelegate(new ConsoleRowDelegate(m_list, [this](int row) -> const ConsoleEntry& { return m_entries->entry(row); }));
  m_list->installEventFilter(this);
  stack->addWidget(m_list);
  model.documentStore().runs().notebookConsole.subscribe(this, [this] { rebuild(); });
  onThemeChange(this, [this] { rebuild(); });
  rebuild();
}

bool MessagesConsole::showsPlaceholder() const { return m_entries->rowCount() == 0; }

QStringList MessagesConsole::lines() const {
  QStringList lines;
  for (const auto& entry : m_model.documentStore().runs().notebookConsole->value(m_tabID)) {
    if (entry.isSeparator) continue;
    lines << (entry.kind.isEmpty() ? entry.summary : entry.kind + QStringLiteral("  ") + entry.summary);
  }
  return lines;
}

QString MessagesConsole::selectedText() const {
  QModelIndexList rows = m_list->selectionModel()->selectedIndexes();
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QStringList texts;
  for (const QModelIndex& index : rows) texts << consoleEntryText(m_entries->entry(index.row()));
  return texts.join(u'\n');
}

bool MessagesConsole::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_list && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
    QGuiApplication::clipboard()->setText(selectedText());
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void MessagesConsole::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (m_entries->rowCount() > 0) m_model.documentStore().runs().clearUnseenConsoleError(m_tabID);
  m_list->scrollToBottom();
}

void MessagesConsole::rebuild() {
  const auto& palette = ThemeHolder::shared().palette.get();
  m_text->setFont(systemFont(12 * ThemeHolder::shared().fontScale.get()));
  m_text->setStyleSheet(QStringLiteral("color: %1;").arg(palette.textFaint.name(QColor::HexArgb)));
  const int before = m_entries->rowCount();
  const bool atBottom = m_list->verticalScrollBar()->value() >= m_list->verticalScrollBar()->maximum() - 2;
  m_entries->setEntries(m_model.documentStore().runs().notebookConsole->value(m_tabID));
  auto* stack = static_cast<QStackedLayout*>(layout());
  stack->setCurrentWidget(m_entries->rowCount() == 0 ? static_cast<QWidget*>(m_text) : m_list);
  if (m_entries->rowCount() != before) {
    if (isVisible() && m_entries->rowCount() > 0) m_model.documentStore().runs().clearUnseenConsoleError(m_tabID);
    if (atBottom || before == 0) m_list->scrollToBottom();
  }
  m_list->viewport()->update();
}

NotebookUndoKeyMonitor::NotebookUndoKeyMonitor(QWidget* host, std::function<void()> onUndo, std::function<void()> onRedo,
                                               bool alwaysRoute)
    : QObject(host), m_host(host), m_onUndo(std::move(onUndo)), m_onRedo(std::move(onRedo)), m_alwaysRoute(alwaysRoute) {
  qApp->installEventFilter(this);
}

bool NotebookUndoKeyMonitor::focusCanUndo(const QWidget* focus, bool redo) {
  if (const auto* line = qobject_cast<const QLineEdit*>(focus))
    return !line->isReadOnly() && (redo ? line->isRedoAvailable() : line->isUndoAvailable());
  const QTextDocument* document = nullptr;
  bool readOnly = true;
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(focus)) {
    document = plain->document();
    readOnly = plain->isReadOnly();
  } else if (const auto* rich = qobject_cast<const QTextEdit*>(focus)) {
    document = rich->document();
    readOnly = rich->isReadOnly();
  }
  if (!document || readOnly || !document->isUndoRedoEnabled()) return false;
  return redo ? document->isRedoAvailable() : document->isUndoAvailable();
}

bool NotebookUndoKeyMonitor::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || !m_host->isVisible() || widget->window() != m_host->window()) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const Qt::KeyboardModifiers modifiers = key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
  if (key->key() != Qt::Key_Z || modifiers != Qt::ControlModifier) return false;
  const bool redo = key->modifiers() & Qt::ShiftModifier;
  if (!m_alwaysRoute && focusCanUndo(QApplication::focusWidget(), redo)) return false;
  if (event->type() == QEvent::ShortcutOverride) {
    event->accept();  // the key comes to us rather than to a field's own undo
    return true;
  }
  if (redo) {
    if (m_onRedo) m_onRedo();
  } else if (m_onUndo) {
    m_onUndo();
  }
  return true;
}

QWidget* makeSectionPlace(const QString& name) {
  auto* place = new QWidget;
  place->setObjectName(name);
  return place;
}

}  // namespace Wendrift
