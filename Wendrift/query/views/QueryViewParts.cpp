#include "query/views/QueryViewParts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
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
  model.documentStore().cellOutputs.subscribeAll(this, [this](const QString&) { schedule(); });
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
  const auto output = m_model.documentStore().cellOutput(cells.first().id);
  const std::optional<QString> ran = output ? output->ranSource : std::nullopt;
  bool edited = false;
  if (ran) {
    const std::u16string source = cells.first().source.toStdU16String();
    const std::u16string before = ran->toStdU16String();
    // The frame's locals by reference: a lambda handed straight to co_await must not own them.
    const std::u16string* now = &source;
    const std::u16string* then = &before;
    edited = co_await WendriftKit::ThreadPoolExecutor::shared().run(
        [now, then] { return !WendriftSQL::SQLCompare::isEquivalent(*now, *then); });
  }
  if (!self || generation != m_generation || edited == m_value) co_return;
  m_value = edited;
  Q_EMIT changed(edited);
}

MessagesConsole::MessagesConsole(AppModel& model, const QString& tabID, QWidget* parent)
    : QWidget(parent), m_model(model), m_tabID(tabID) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 10, 14, 10);
  m_text = new QLabel(this);
  m_text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_text->setWordWrap(true);
  column->addWidget(m_text, 1);
  model.documentStore().notebookConsole.subscribe(this, [this] { rebuild(); });
  onThemeChange(this, [this] { rebuild(); });
  rebuild();
}

QStringList MessagesConsole::lines() const {
  QStringList lines;
  for (const auto& entry : m_model.documentStore().notebookConsole->value(m_tabID)) {
    if (entry.isSeparator) continue;
    lines << (entry.kind.isEmpty() ? entry.summary : entry.kind + QStringLiteral("  ") + entry.summary);
  }
  return lines;
}

void MessagesConsole::rebuild() {
  const auto& palette = ThemeHolder::shared().palette.get();
  m_text->setFont(ThemeHolder::shared().monoFont(11.5));
  m_text->setStyleSheet(QStringLiteral("color: %1;").arg(palette.textBody.name()));
  const QStringList all = lines();
  m_text->setText(all.isEmpty() ? QStringLiteral("No messages yet.") : all.join(u'\n'));
}

ClearConsoleButton::ClearConsoleButton(AppModel& model, const QString& tabID, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* button = new QPushButton(QStringLiteral("Clear"), this);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setToolTip(QStringLiteral("Clear messages"));
  connect(button, &QPushButton::clicked, this, [&model, tabID] {
    model.documentStore().notebookConsole.modify([&](auto& consoles) { consoles.remove(tabID); });
  });
  layout->addWidget(button);
}

NotebookUndoKeyMonitor::NotebookUndoKeyMonitor(QWidget* host, std::function<void()> onUndo, std::function<void()> onRedo)
    : QObject(host), m_host(host), m_onUndo(std::move(onUndo)), m_onRedo(std::move(onRedo)) {
  qApp->installEventFilter(this);
}

bool NotebookUndoKeyMonitor::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || !m_host->isVisible() || widget->window() != m_host->window()) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_Z || !(key->modifiers() & Qt::ControlModifier)) return false;
  if (event->type() == QEvent::ShortcutOverride) {
    event->accept();  // the key comes to us rather than to a field's own undo
    return true;
  }
  if (key->modifiers() & Qt::ShiftModifier) {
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
