#include "documents/chrome/RunOptionsPopup.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include <WendriftKit/Task.h>

#include <cmath>

#include "documents/chrome/DocumentChrome.h"
#include "documents/DocumentStore.h"
#include "documents/run/RunNames.h"
#include "model/AppModel.h"
#include "parameters/views/PickerParts.h"
#include "results/AnalysisStore.h"
#include "ui/theme/KitFont.h"
#include "ui/KitPaintingParts.h"
#include "ui/ScrollingColumn.h"
#include "ui/SectionHeader.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {

QFont scaled(double size, QFont::Weight weight) {
  return systemFont(size * ThemeHolder::shared().fontScale.get(), weight);
}

const auto colorCSS = cssColor;

QPushButton* link(const QString& title, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFont(scaled(11, QFont::Medium));
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: %1; }")
                            .arg(colorCSS(ThemeHolder::shared().highlightColor())));
  return button;
}

// Draws `widget` at `opacity`; at full opacity it carries no effect.
void dimWhileOff(QWidget* widget, double opacity) {
  if (opacity >= 1) {
    widget->setGraphicsEffect(nullptr);
    return;
  }
  auto* effect = new QGraphicsOpacityEffect(widget);
  effect->setOpacity(opacity);
  widget->setGraphicsEffect(effect);
}

// A row with a check box and either an ordinal and a source chip (items) or a label (options).
class CheckRow : public QPushButton {
 public:
  CheckRow(bool checked, QString ordinal, QString text, bool chip, QWidget* parent)
      : QPushButton(parent), m_checked(checked), m_ordinal(std::move(ordinal)), m_text(std::move(text)), m_chip(chip) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(chip ? 30 : 20);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& palette = ThemeHolder::shared().palette.get();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double inset = m_chip ? 14 : 0;
    const QRectF box(inset, (height() - 13) / 2.0, 13, 13);
    if (m_checked) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(ThemeHolder::shared().highlightColor());
      painter.drawPath(roundedPath(box, 3));
      paintSymbol(painter, box, QStringLiteral("checkmark"), 10, Qt::white);
    } else {
      strokeRounded(painter, box.adjusted(0.5, 0.5, -0.5, -0.5), 3, palette.textMuted2);
    }
    double x = box.right() + 8;
    if (m_chip) {
      painter.setFont(ThemeHolder::shared().monoFont(10));
      painter.setPen(palette.textMuted2);
      painter.drawText(QRectF(x, 0, 34, height()), Qt::AlignVCenter | Qt::AlignLeft, m_ordinal);
      x += 34 + 8;
      const QRectF chip(x, 5, width() - x - 14, height() - 10);
      painter.setPen(Qt::NoPen);
      painter.setBrush(palette.inputBg);
      painter.drawPath(roundedPath(chip, 5));
      QColor outline = palette.border;
      outline.setAlphaF(outline.alphaF() * 0.6);
      strokeRounded(painter, chip, 5, outline);
      const QFont mono = ThemeHolder::shared().monoFont(11);
      painter.setFont(mono);
      painter.setPen(palette.textBody);
      const QRectF text = chip.adjusted(7, 0, -7, 0);
      painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                       QFontMetricsF(mono).elidedText(m_text, Qt::ElideRight, text.width()));
    } else {
      painter.setFont(scaled(12, QFont::Normal));
      painter.setPen(palette.textBody);
      painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, m_text);
    }
  }

 private:
  bool m_checked;
  QString m_ordinal;
  QString m_text;
  bool m_chip;
};

}  // namespace

// The green capsule "Run N".
class RunButton : public QPushButton {
 public:
  explicit RunButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
  }
  QSize sizeHint() const override {
    return QSize(int(26 + symbolSide(9) + 5 + QFontMetricsF(scaled(12, QFont::DemiBold)).horizontalAdvance(text())),
                 30);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& palette = ThemeHolder::shared().palette.get();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1 : 0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.onlineDot);
    painter.drawPath(roundedPath(QRectF(rect()), height() / 2.0));
    const QColor ink = DocumentChrome::readableTextColor(palette.onlineDot);
    paintSymbol(painter, QRectF(13, 0, symbolSide(9), height()), QStringLiteral("play.fill"), symbolSide(9), ink);
    painter.setFont(scaled(12, QFont::DemiBold));
    painter.setPen(ink);
    painter.drawText(QRectF(13 + symbolSide(9) + 5, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }
};

RunOptionsPopup::RunOptionsPopup(Inputs inputs, QWidget* parent) : QWidget(parent), m_inputs(std::move(inputs)) {
  // Seeded once, from what the opener stored.
  m_selected = m_inputs.initialSelected;
  m_stopOnError = m_inputs.initialStopOnError;
  m_runNeededOnly = m_inputs.initialRunNeededOnly;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  m_header = new QWidget(this);
  m_header->setObjectName(QStringLiteral("runOptionsHeader"));
  column->addWidget(m_header);
  column->addWidget(new PickerParts::Divider(Qt::Horizontal, this));
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setMaximumHeight(220);
  m_list = new QWidget(scroll);
  m_list->setObjectName(QStringLiteral("runOptionsList"));
  new QVBoxLayout(m_list);
  m_list->layout()->setContentsMargins(0, 0, 0, 0);
  m_list->layout()->setSpacing(0);
  scroll->setWidget(m_list);
  column->addWidget(scroll);
  column->addWidget(new PickerParts::Divider(Qt::Horizontal, this));
  m_options = new QWidget(this);
  column->addWidget(m_options);
  rebuild();
}

QString RunOptionsPopup::sourcePreview(const QString& source) {
  static const QRegularExpression runs(QStringLiteral("[ \\t\\r\\n]+"));
  return source.split(runs, Qt::SkipEmptyParts).join(u' ');
}

QStringList RunOptionsPopup::runTargets() const {
  const QSet<QString> rerun(m_inputs.rerunTargets.cbegin(), m_inputs.rerunTargets.cend());
  QStringList targets;
  for (const auto& item : m_inputs.items) {
    if (m_runNeededOnly ? rerun.contains(item.id) : m_selected.contains(item.id)) targets << item.id;
  }
  return targets;
}

bool RunOptionsPopup::isChecked(const QString& id) const {
  if (m_runNeededOnly) return m_inputs.rerunTargets.contains(id);
  return m_selected.contains(id);
}

QString RunOptionsPopup::selectedCountText() const {
  return QString::number(runTargets().size()) + QStringLiteral(" selected");
}

QString RunOptionsPopup::runButtonText() const { return QStringLiteral("Run ") + QString::number(runTargets().size()); }

void RunOptionsPopup::toggleItem(const QString& id) {
  if (m_runNeededOnly) return;
  if (isChecked(id)) {
    m_selected.remove(id);
  } else {
    m_selected.insert(id);
  }
  emitChange();
}

void RunOptionsPopup::selectAll() {
  if (m_runNeededOnly) return;
  m_selected.clear();
  for (const auto& item : m_inputs.items) m_selected.insert(item.id);
  emitChange();
}

void RunOptionsPopup::selectNone() {
  if (m_runNeededOnly) return;
  m_selected.clear();
  emitChange();
}

void RunOptionsPopup::selectNotRun() {
  if (m_runNeededOnly) return;
  m_selected = QSet<QString>(m_inputs.needsRun.cbegin(), m_inputs.needsRun.cend());
  emitChange();
}

void RunOptionsPopup::toggleRunNeededOnly() {
  m_runNeededOnly = !m_runNeededOnly;
  emitChange();
}

void RunOptionsPopup::toggleStopOnError() {
  m_stopOnError = !m_stopOnError;
  emitChange();
}

void RunOptionsPopup::run() {
  const QStringList targets = runTargets();
  if (targets.isEmpty()) return;
  if (m_inputs.onRun) m_inputs.onRun(targets, m_stopOnError);
  if (m_inputs.dismiss) m_inputs.dismiss();
}

void RunOptionsPopup::clear() {
  if (m_inputs.onClear) m_inputs.onClear();
  if (m_inputs.dismiss) m_inputs.dismiss();
}

void RunOptionsPopup::emitChange() {
  QStringList checked;
  for (const auto& item : m_inputs.items) {
    if (m_selected.contains(item.id)) checked << item.id;
  }
  if (m_inputs.onChange) m_inputs.onChange(checked, m_stopOnError, m_runNeededOnly);
  rebuild();
}

void RunOptionsPopup::rebuild() {
  const auto& palette = ThemeHolder::shared().palette.get();
  const QString muted = colorCSS(palette.textMuted2);
  // Header.
  clearLayout(m_header->layout());
  auto* header = static_cast<QHBoxLayout*>(m_header->layout());
  if (!header) header = new QHBoxLayout(m_header);
  header->setContentsMargins(14, 7, 14, 7);
  header->setSpacing(6);
  header->addWidget(new SectionHeader(m_inputs.unitLabel, palette.textMuted2, m_header));
  auto* count = new QLabel(selectedCountText(), m_header);
  count->setFont(scaled(11, QFont::Normal));
  count->setStyleSheet(QStringLiteral("color: %1;").arg(muted));
  header->addWidget(count);
  header->addStretch(1);
  const auto dot = [&] {
    auto* label = new QLabel(QStringLiteral("\u00b7"), m_header);
    label->setFont(scaled(11, QFont::Normal));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(muted));
    header->addWidget(label);
  };
  auto* all = link(QStringLiteral("All"), m_header);
  connect(all, &QPushButton::clicked, this, [this] { selectAll(); });
  header->addWidget(all);
  dot();
  auto* none = link(QStringLiteral("None"), m_header);
  connect(none, &QPushButton::clicked, this, [this] { selectNone(); });
  header->addWidget(none);
  dot();
  auto* notRun = link(QStringLiteral("Did not run"), m_header);
  connect(notRun, &QPushButton::clicked, this, [this] { selectNotRun(); });
  header->addWidget(notRun);
  m_header->setEnabled(!m_runNeededOnly);
  dimWhileOff(m_header, m_runNeededOnly ? 0.4 : 1);

  // Items.
  clearLayout(m_list->layout());
  for (const auto& item : m_inputs.items) {
    auto* row = new CheckRow(isChecked(item.id), QStringLiteral("[%1]").arg(item.ordinal), sourcePreview(item.source),
                             true, m_list);
    connect(row, &QPushButton::clicked, this, [this, id = item.id] { toggleItem(id); });
    m_list->layout()->addWidget(row);
  }
  m_list->setEnabled(!m_runNeededOnly);
  dimWhileOff(m_list, m_runNeededOnly ? 0.5 : 1);

  // Options and buttons.
  clearLayout(m_options->layout());
  auto* options = static_cast<QVBoxLayout*>(m_options->layout());
  if (!options) options = new QVBoxLayout(m_options);
  options->setContentsMargins(12, 12, 12, 12);
  options->setSpacing(10);
  auto* outOfDate = new CheckRow(m_runNeededOnly, {},
                                 QStringLiteral("Run only out-of-date ") + m_inputs.unitLabel.toLower(), false, m_options);
  connect(outOfDate, &QPushButton::clicked, this, [this] { toggleRunNeededOnly(); });
  options->addWidget(outOfDate);
  auto* stop = new CheckRow(m_stopOnError, {}, QStringLiteral("Stop on first error"), false, m_options);
  connect(stop, &QPushButton::clicked, this, [this] { toggleStopOnError(); });
  options->addWidget(stop);
  auto* buttons = new QHBoxLayout();
  auto* clearButton = new QPushButton(QStringLiteral("Clear results"), m_options);
  clearButton->setObjectName(QStringLiteral("clearResults"));
  clearButton->setCursor(Qt::PointingHandCursor);
  clearButton->setFont(scaled(12, QFont::Medium));
  const double arrowSide = symbolSide(10);
  clearButton->setIcon(QIcon(symbolPixmap(QStringLiteral("arrow.counterclockwise"), arrowSide, palette.textMid,
                                          devicePixelRatioF())));
  clearButton->setIconSize(QSize(int(std::ceil(arrowSide)), int(std::ceil(arrowSide))));
  clearButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %2; border-radius: 8px; "
                                            "padding: 7px 11px; background: transparent; }")
                                 .arg(colorCSS(palette.textMid), colorCSS(palette.border)));
  connect(clearButton, &QPushButton::clicked, this, [this] { clear(); });
  buttons->addWidget(clearButton);
  buttons->addStretch(1);
  m_runButton = new RunButton(m_options);
  m_runButton->setText(runButtonText());
  m_runButton->setEnabled(!runTargets().isEmpty());
  connect(m_runButton, &QPushButton::clicked, this, [this] { run(); });
  buttons->addWidget(m_runButton);
  options->addLayout(buttons);
}

namespace {

RunOptionsPopup::Inputs commonInputs(AppModel& model, const QString& tabID, std::function<void()> dismiss,
                                     const QSet<QString>& itemIDs) {
  RunOptionsPopup::Inputs inputs;
  auto& store = model.documentStore();
  const auto stored = store.runs().runOptionsByTab->constFind(tabID);
  if (stored != store.runs().runOptionsByTab->cend()) {
    inputs.initialStopOnError = stored->stopOnError;
    inputs.initialRunNeededOnly = stored->runNeededOnly;
    if (stored->selected) {
      for (const auto& id : *stored->selected) {
        if (itemIDs.contains(id)) inputs.initialSelected.insert(id);
      }
    }
  }
  inputs.onChange = [&store, tabID](const QStringList& ids, bool stopOnError, bool runNeededOnly) {
    store.runs().setRunOptions(stopOnError, ids, runNeededOnly, tabID);
  };
  inputs.onClear = [model = QPointer<AppModel>(&model), tabID] {
    if (!model || !model->documentStore().runs().sessionsForTab(tabID).isEmpty()) return;
    model->documentStore().runs().clearOutputs(tabID);
    (void)model->analysisStore().clearResults(tabID);
  };
  inputs.dismiss = std::move(dismiss);
  return inputs;
}

}  // namespace

RunOptionsPopup* RunOptionsPopup::forNotebook(AppModel& model, const QString& tabID, std::function<void()> dismiss) {
  auto& store = model.documentStore();
  QList<Item> items;
  QSet<QString> ids;
  for (const auto& cell : store.cells(tabID)) {
    if (cell.kind != NotebookCellKind::sql) continue;
    items << Item{cell.id, cell.ordinal, cell.source};
    ids.insert(cell.id);
  }
  Inputs inputs = commonInputs(model, tabID, std::move(dismiss), ids);
  inputs.unitLabel = QStringLiteral("CELLS");
  inputs.items = items;
  inputs.needsRun = store.runs().notRunCellIDs(tabID);
  inputs.rerunTargets = store.runs().outOfDateCellIDs(tabID);
  inputs.onRun = [&store, tabID](const QStringList& cellIDs, bool stopOnError) {
    store.runs().runSelection(cellIDs, tabID, stopOnError);
  };
  return new RunOptionsPopup(std::move(inputs));
}

RunOptionsPopup* RunOptionsPopup::forQuery(AppModel& model, const QString& tabID, std::function<void()> dismiss) {
  auto& store = model.documentStore();
  const auto cells = store.cells(tabID);
  const QStringList statements = cells.isEmpty() ? QStringList() : splitStatements(cells.first().source);
  QList<Item> items;
  QSet<QString> ids;
  for (qsizetype i = 0; i < statements.size(); ++i) {
    items << Item{QString::number(i + 1), i + 1, statements[i]};
    ids.insert(QString::number(i + 1));
  }
  Inputs inputs = commonInputs(model, tabID, std::move(dismiss), ids);
  inputs.unitLabel = QStringLiteral("STATEMENTS");
  inputs.items = items;
  for (const std::int64_t number : store.runs().notRunStatementNumbers(tabID)) inputs.needsRun << QString::number(number);
  for (const std::int64_t number : store.runs().outOfDateStatementNumbers(tabID)) inputs.rerunTargets << QString::number(number);
  inputs.onRun = [&store, tabID](const QStringList& numbers, bool stopOnError) {
    QList<std::int64_t> parsed;
    for (const auto& text : numbers) {
      bool ok = false;
      const qint64 number = text.toLongLong(&ok, 10);
      if (ok) parsed << number;
    }
    store.runs().runStatements(parsed, tabID, stopOnError);
  };
  return new RunOptionsPopup(std::move(inputs));
}

}  // namespace Wendrift
