#include "parameters/views/ParamOptionsModal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include <WendriftKit/CancellationParts.h>
#include <WendriftKit/TextUtilities.h>
#include <WendriftKit/TimeZoneRules.h>
#include <WendriftSQL/SQLFormatter.h>

#include "documents/DocumentStore.h"
#include "editor/SQLCompletionService.h"
#include "editor/SQLEditor.h"
#include "model/AppModel.h"
#include "parameters/ParametersService.h"
#include "parameters/views/DateRangeField.h"
#include "parameters/views/DateTimeField.h"
#include "parameters/views/OptionPickerPopup.h"
#include "parameters/views/ParamFormParts.h"
#include "parameters/views/ParameterValueEditors.h"
#include "parameters/views/ParameterViewRules.h"
#include "parameters/views/PickerParts.h"
#include "parameters/views/TimeZonePickerPopup.h"
#include "ui/CharCountBadge.h"
#include "ui/ClipNoticeLabel.h"
#include "ui/ClipNoticeState.h"
#include "ui/DefaultModalTitleBar.h"
#include "ui/DisabledHelpTracker.h"
#include "ui/KitTiming.h"
#include "ui/ModalScaffold.h"
#include "ui/PlainInputField.h"
#include "ui/PopupAnchor.h"
#include "ui/SectionHeader.h"
#include "ui/ThemeWatch.h"
#include "ui/ValidatedField.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace Rules = ParameterViewRules;
using ParamFormParts::Look;
using ParamFormParts::PaintedButton;

namespace {

constexpr double kFieldHeight = 36;
constexpr double kFieldRadius = 10;
constexpr int kOptionListLimit = 10000;

struct TypeEntry {
  ParamType type;
  const char* symbol;
  const char* label;
};
constexpr TypeEntry kTypes[] = {
    {ParamType::text, "textformat", "Text"},
    {ParamType::number, "number", "Number"},
    {ParamType::boolean, "switch.2", "Boolean"},
    {ParamType::singleSelect, "chevron.down.circle", "Select"},
    {ParamType::multiSelect, "checklist", "Multi-select"},
    {ParamType::dateRange, "calendar.badge.clock", "Date range"},
    {ParamType::datetime, "clock", "Date"},
};

const TypeEntry& typeEntry(ParamType type) {
  for (const TypeEntry& entry : kTypes) {
    if (entry.type == type) return entry;
  }
  return kTypes[0];
}

bool isSelectType(ParamType type) { return type == ParamType::singleSelect || type == ParamType::multiSelect; }
bool isDateType(ParamType type) { return type == ParamType::dateRange || type == ParamType::datetime; }

QColor softFill() {
  const Palette& p = ThemeHolder::shared().palette.get();
  return p.isLight ? ParamFormParts::withAlpha(QColor(0, 0, 0), 0.09) : ParamFormParts::withAlpha(QColor(255, 255, 255), 0.06);
}

SectionHeader* sectionTitle(const QString& title, QWidget* parent) {
  return new SectionHeader(title, ThemeHolder::shared().palette->textMuted2, parent);
}

QLabel* hintLine(const QString& text, QWidget* parent) {
  auto* hint = new QLabel(text, parent);
  hint->setWordWrap(true);
  ParamFormParts::styleLabel(hint, 11.5, QFont::Normal, [] { return ThemeHolder::shared().palette->textFaint; });
  return hint;
}

QVBoxLayout* stack(QWidget* host, int spacing) {
  auto* column = new QVBoxLayout(host);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(spacing);
  return column;
}

// A trigger's label: symbol, text, chevron, on the field frame (highlighted while open).
Look triggerLook(const QString& symbol, const QString& text, bool open, QColor textColor = {}) {
  const ThemeHolder& theme = ThemeHolder::shared();
  Look look;
  look.symbol = symbol;
  look.symbolSize = 12;
  look.text = text;
  look.fontSize = 13;
  look.weight = QFont::DemiBold;
  look.foreground = textColor.isValid() ? textColor : theme.palette->textHi;
  look.fill = theme.palette->inputBg;
  look.stroke = open ? theme.highlightColor() : theme.palette->borderInput;
  look.strokeWidth = open ? 1.5 : 1;
  look.radius = kFieldRadius;
  look.padding = 12;
  look.height = int(kFieldHeight);
  look.spacing = 9;
  look.leading = true;
  look.trailingSymbol = open ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down");
  look.trailingColor = theme.palette->textMuted2;
  return look;
}

// A segment of the two-way switches (source, column type).
Look segmentLook(const QString& symbol, const QString& title, bool selected) {
  const ThemeHolder& theme = ThemeHolder::shared();
  Look look;
  look.symbol = symbol;
  look.symbolSize = 11;
  look.text = title;
  look.fontSize = 12.5;
  look.spacing = 6;
  look.height = 30;
  look.radius = 8;
  look.foreground = selected ? theme.textOnHighlight() : theme.palette->textMuted;
  if (selected) {
    look.fill = theme.highlightColor();
    look.shadow = ParamFormParts::withAlpha(theme.highlightColor(), 0.35);
  }
  return look;
}

// Two segments on the soft track; `selected(i)` and `choose(i)` per segment.
QWidget* segmentSwitch(QWidget* parent, const QString& s0, const QString& t0, const QString& s1, const QString& t1,
                       std::function<bool(int)> selected, std::function<void(int)> choose,
                       QList<std::function<void()>>& refreshers) {
  auto* track = new QWidget(parent);
  track->setObjectName(QStringLiteral("SegmentTrack"));
  auto* row = new QHBoxLayout(track);
  row->setContentsMargins(3, 3, 3, 3);
  row->setSpacing(3);
  auto restyle = [track] {
    const QColor fill = softFill();
    track->setStyleSheet(QStringLiteral("#SegmentTrack { background: rgba(%1, %2, %3, %4); border-radius: %5px; }")
                             .arg(fill.red())
                             .arg(fill.green())
                             .arg(fill.blue())
                             .arg(fill.alphaF())
                             .arg(kFieldRadius));
  };
  onThemeChange(track, restyle);
  restyle();
  track->setAttribute(Qt::WA_StyledBackground, true);
  const QString symbols[] = {s0, s1};
  const QString titles[] = {t0, t1};
  for (int i = 0; i < 2; ++i) {
    auto* segment = new PaintedButton([selected, i, symbol = symbols[i], title = titles[i]] {
      return segmentLook(symbol, title, selected(i));
    }, track);
    segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QObject::connect(segment, &QAbstractButton::clicked, track, [choose, i] { choose(i); });
    refreshers.append([segment] { segment->update(); });
    row->addWidget(segment, 1);
  }
  return track;
}

// A box whose release anywhere inside clicks it (the multi-select default's chips).
class ClickBox : public QWidget {
 public:
  ClickBox(std::function<void()> onClick, std::function<bool()> open, QWidget* parent)
      : QWidget(parent), m_onClick(std::move(onClick)), m_open(std::move(open)) {
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(int(kFieldHeight));
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (rect().contains(event->position().toPoint())) m_onClick();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    ParamFormParts::paintFieldFrame(painter, QRectF(rect()), kFieldRadius, m_open());
  }

 private:
  std::function<void()> m_onClick;
  std::function<bool()> m_open;
};

std::int64_t elapsedMs(const QElapsedTimer& timer) { return std::int64_t(timer.elapsed()); }

}  // namespace

WendriftKit::Task<void> runModalTest(QPointer<ParamOptionsModal> modal, AppModel* model, DocumentParameter param,
                                     QString tabID) {
  QElapsedTimer timer;
  timer.start();
  std::optional<std::int64_t> count;
  std::optional<QString> error;
  try {
    const ParamOptionsOutcome outcome = co_await model->parametersService().runParameterOptionQuery(param, tabID);
    count = outcome.count;
    error = outcome.error;
  } catch (const WendriftKit::CancellationError&) {
    const std::int64_t t = Rules::clampedTimeout(param.config.queryTimeoutSeconds);
    error = QStringLiteral("The option query was stopped (timed out at %1s or canceled).").arg(t);
  }
  if (modal) modal->finishTest(count, error, elapsedMs(timer));
}

WendriftKit::Task<void> closeAfterTest(QPointer<ParamOptionsModal> modal, WendriftKit::Task<void> test) {
  test.cancel();
  if (!test.isDone()) co_await test.completion();
  if (modal) modal->finishClose();
}

ParamOptionsModal::ParamOptionsModal(AppModel& model, QString tabID, DocumentParameter param, std::function<void()> onClose,
                                     QWidget* parent)
    : QWidget(parent), m_model(model), m_tabID(std::move(tabID)), m_param(std::move(param)), m_onClose(std::move(onClose)) {
  setObjectName(QStringLiteral("ParamOptionsModal"));
  m_clip = new ClipNoticeState(this);
  // The working copy starts from the stored parameter (or the one handed over).
  const DocumentParameter stored = m_model.documentStore().parameter(m_param.id, m_tabID).value_or(m_param);
  m_editor = ParamOptionsDraft{stored, stored};

  auto* content = new QWidget;
  auto* column = stack(content, 20);

  column->addWidget(nameSection(content));
  column->addWidget(typeSection(content));
  m_sections = new QWidget(content);
  m_sectionsLayout = stack(m_sections, 20);
  column->addWidget(m_sections);

  QWidget* footer = footerBar();

  auto* titleBar = new DefaultModalTitleBar(QStringLiteral("Parameter options"), [this] { close(); });
  m_scaffold = new ModalScaffold(QStringLiteral("Parameter options"), kWidth, [this] { close(); }, content, footer, titleBar, this);
  auto* outer = stack(this, 0);
  outer->addWidget(m_scaffold);
  // The layer gives a scaffolded editor the whole window; the scaffold centres its card.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // A body that grows or shrinks (a type's sections, a test result) stops at the scroll area;
  // the scaffold is told so its card follows.
  m_scaffold->scrollArea()->widget()->installEventFilter(this);

  rebuildSections();
  // The stored name is cleaned in the copy at once when it breaks the naming rule.
  m_nameField->setText(current().name);
  setNameText(m_nameField->text());
  refreshState();
}

// NAME: the field with its count and its error.
QWidget* ParamOptionsModal::nameSection(QWidget* content) {
  auto* name = new QWidget(content);
  auto* nameColumn = stack(name, 6);
  auto* nameHeader = new QHBoxLayout;
  nameHeader->addWidget(sectionTitle(QStringLiteral("NAME"), name));
  nameHeader->addStretch(1);
  m_nameCount = new CharCountBadge(0, 24, name);
  nameHeader->addWidget(m_nameCount);
  nameColumn->addLayout(nameHeader);
  m_nameFrame = new ParamFormParts::FieldFrame(kFieldRadius, name);
  m_nameFrame->setFixedHeight(int(kFieldHeight));
  auto* nameRow = new QHBoxLayout(m_nameFrame);
  nameRow->setContentsMargins(12, 0, 12, 0);
  m_nameField = new QLineEdit(m_nameFrame);
  m_nameField->setObjectName(QStringLiteral("NameField"));
  m_nameField->setPlaceholderText(QStringLiteral("name"));
  ParamFormParts::styleEntry(
      m_nameField, [] { return ThemeHolder::shared().monoFont(13); }, [] { return ThemeHolder::shared().highlightColor(); });
  nameRow->addWidget(m_nameField);
  nameColumn->addWidget(m_nameFrame);
  m_nameError = new QLabel(name);
  ParamFormParts::styleLabel(m_nameError, 10, QFont::Normal, [] { return ThemeHolder::shared().palette->error; });
  nameColumn->addWidget(m_nameError);
  connect(m_nameField, &QLineEdit::textChanged, this, [this](const QString& text) { setNameText(text); });
  return name;
}

// TYPE: the trigger and its popover of the types.
QWidget* ParamOptionsModal::typeSection(QWidget* content) {
  auto* type = new QWidget(content);
  auto* typeColumn = stack(type, 8);
  typeColumn->addWidget(sectionTitle(QStringLiteral("TYPE"), type));
  m_typeTrigger = new PaintedButton(
      [this] {
        const TypeEntry& entry = typeEntry(current().type);
        Look look = triggerLook(QString::fromLatin1(entry.symbol), QString::fromLatin1(entry.label), typePopoverOpen.get());
        return look;
      },
      type);
  connect(m_typeTrigger, &QAbstractButton::clicked, this, [this] { typePopoverOpen.set(!typePopoverOpen.get()); });
  typePopoverOpen.subscribe(this, [this](bool) { m_typeTrigger->update(); });
  customPopup(m_typeTrigger, typePopoverOpen, 260, [this]() -> QWidget* {
    auto* list = new QWidget;
    auto* rows = stack(list, 1);
    rows->setContentsMargins(5, 5, 5, 5);
    for (const TypeEntry& entry : kTypes) {
      const ParamType t = entry.type;
      auto* row = new PaintedButton(
          [this, entry] {
            const ThemeHolder& theme = ThemeHolder::shared();
            const bool selected = current().type == entry.type;
            Look look;
            look.symbol = QString::fromLatin1(entry.symbol);
            look.symbolSize = 12;
            look.text = QString::fromLatin1(entry.label);
            look.fontSize = 12.5;
            look.weight = selected ? QFont::DemiBold : QFont::Normal;
            look.foreground = theme.palette->textHi;
            look.height = 34;
            look.padding = 9;
            look.spacing = 10;
            look.radius = 8;
            look.leading = true;
            if (selected) {
              look.fill = ParamFormParts::withAlpha(theme.highlightColor(), 0.12);
              look.trailingSymbol = QStringLiteral("checkmark");
              look.trailingSize = 11;
              look.trailingColor = theme.highlightColor();
            }
            return look;
          },
          list);
      row->setObjectName(QStringLiteral("TypeRow"));
      row->setProperty("typeLabel", QString::fromLatin1(entry.label));
      connect(row, &QAbstractButton::clicked, this, [this, t] { selectType(t); });
      rows->addWidget(row);
    }
    return list;
  });
  typeColumn->addWidget(m_typeTrigger);
  return type;
}

// The footer: Delete, Cancel, Done.
QWidget* ParamOptionsModal::footerBar() {
  auto* footer = new QWidget;
  footer->setFixedHeight(60);
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(18, 0, 18, 0);
  footerRow->setSpacing(9);
  auto* remove = ParamFormParts::symbolButton(QStringLiteral("trash"), 12, [] { return ThemeHolder::shared().palette->error; },
                                             QSize(26, 30), QStringLiteral("Delete parameter"), footer);
  connect(remove, &QAbstractButton::clicked, this, [this] { deleteParameter(); });
  footerRow->addWidget(remove);
  footerRow->addStretch(1);
  m_cancel = new PaintedButton(
      [] {
        Look look;
        look.text = QStringLiteral("Cancel");
        look.fontSize = 12.5;
        look.foreground = ThemeHolder::shared().palette->textMid;
        look.padding = 14;
        look.height = 32;
        return look;
      },
      footer);
  connect(m_cancel, &QAbstractButton::clicked, this, [this] { close(); });
  footerRow->addWidget(m_cancel);
  m_done = new PaintedButton(
      [this] {
        const ThemeHolder& theme = ThemeHolder::shared();
        Look look;
        look.text = QStringLiteral("Done");
        look.fontSize = 12.5;
        look.foreground = theme.textOnHighlight();
        look.fill = theme.highlightColor();
        look.shadow = ParamFormParts::withAlpha(theme.highlightColor(), 0.35);
        look.padding = 16;
        look.height = 32;
        look.radius = 8;
        look.opacity = doneEnabled() ? 1 : 0.45;
        return look;
      },
      footer);
  connect(m_done, &QAbstractButton::clicked, this, [this] { save(); });
  m_doneHelp = new DisabledHelpTracker(m_done, QString());
  footerRow->addWidget(m_done);
  return footer;
}

bool ParamOptionsModal::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::LayoutRequest && m_scaffold && watched == m_scaffold->scrollArea()->widget()) {
    QCoreApplication::postEvent(m_scaffold, new QEvent(QEvent::LayoutRequest));
  }
  return QWidget::eventFilter(watched, event);
}

ParamOptionsModal::~ParamOptionsModal() {
  // Every close but Done stops a running test; after Done it fills the cache on its own.
  if (m_testTask && !m_keepTestRunning) m_testTask->cancel();
}

const DocumentParameter& ParamOptionsModal::current() const { return m_editor ? m_editor->draft : m_param; }

bool ParamOptionsModal::holdsEdits() const {
  if (!m_editor) return false;
  const auto stored = m_model.documentStore().parameter(m_param.id, m_tabID);
  return m_editor->draft != stored.value_or(m_editor->original);
}

void ParamOptionsModal::edit(const std::function<void(DocumentParameter&)>& change) {
  if (!m_editor) return;
  change(m_editor->draft);
  refreshState();
}

void ParamOptionsModal::setNameText(const QString& text) {
  const QString clean = sanitizeParameterName(text);
  if (clean != text) {
    // Runs this again with the clean text.
    m_nameField->setText(clean);
    return;
  }
  m_nameText = clean;
  if (m_nameField->text() != clean) m_nameField->setText(clean);
  if (m_editor && m_editor->draft.name != clean) m_editor->draft.name = clean;
  refreshState();
}

void ParamOptionsModal::selectType(ParamType type) {
  const ParamType old = current().type;
  edit([&](DocumentParameter& p) {
    p.type = type;
    if (type != old) {
      p.defaultValue = type == ParamType::dateRange ? QStringList{QStringLiteral("now-6h"), QStringLiteral("now")} : QStringList{};
    }
  });
  typePopoverOpen.set(false);
  clearTestResult();
  rebuildSections();
}

void ParamOptionsModal::selectSource(ParamConfig::OptionSource source) {
  const bool changed = current().config.optionSource != source;
  edit([&](DocumentParameter& p) { p.config.optionSource = source; });
  clearTestResult();
  if (changed) rebuildSections();
}

void ParamOptionsModal::setOptionListText(const QString& text) {
  QString kept = text;
  if (WendriftKit::graphemeCount(text) > kOptionListLimit) {
    if (WendriftKit::graphemeCount(text) > kOptionListLimit + 1) m_clip->show();
    kept = WendriftKit::graphemePrefix(text, kOptionListLimit);
  }
  edit([&](DocumentParameter& p) { p.config.csvValues = kept; });
  if (m_optionList && m_optionList->toPlainText() != kept) {
    const QSignalBlocker block(m_optionList);
    m_optionList->setPlainText(kept);
    m_optionList->moveCursor(QTextCursor::End);
  }
  if (m_optionPlaceholder) m_optionPlaceholder->setVisible(kept.isEmpty());
}

void ParamOptionsModal::setQueryText(const QString& text) {
  if (text == current().config.querySQL) return;
  edit([&](DocumentParameter& p) { p.config.querySQL = text; });
  if (m_query && m_query->text() != text) m_query->setText(text);
  clearTestResult();
}

void ParamOptionsModal::runTest() {
  const bool canTest = !m_testing && !WendriftKit::trimmedWhiteSpaceAndNewlines(current().config.querySQL).isEmpty();
  if (!canTest || m_cancelling) return;
  m_testing = true;
  m_testError.reset();
  refreshState();
  m_testTask = runModalTest(QPointer<ParamOptionsModal>(this), &m_model, current(), m_tabID);
}

void ParamOptionsModal::finishTest(std::optional<std::int64_t> count, std::optional<QString> error, std::int64_t ms) {
  m_testing = false;
  if (error) {
    m_testError = error;
    m_testCount.reset();
    m_testMs.reset();
  } else {
    m_testCount = count;
    m_testMs = ms;
  }
  refreshState();
}

void ParamOptionsModal::formatQuery() {
  if (m_editor) {
    const std::u16string formatted = WendriftSQL::SQLFormatter::format(current().config.querySQL.toStdU16String());
    const QString text = QString::fromStdU16String(formatted);
    if (text != current().config.querySQL) {
      edit([&](DocumentParameter& p) { p.config.querySQL = text; });
      clearTestResult();
    }
  }
  ++m_fmtTick;
  if (m_query) {
    m_query->setExternalEditTick(m_fmtTick);
    m_query->setText(current().config.querySQL);
  }
}

void ParamOptionsModal::setQueryTimeout(std::int64_t seconds) {
  edit([&](DocumentParameter& p) { p.config.queryTimeoutSeconds = Rules::clampedTimeout(seconds); });
}

void ParamOptionsModal::setLifetimeText(const QString& text) {
  edit([&](DocumentParameter& p) { p.config.cacheTTLSeconds = Rules::lifetimeSeconds(text); });
}

void ParamOptionsModal::toggleNeverExpires() {
  edit([](DocumentParameter& p) { p.config.cacheNeverExpires = !p.config.cacheNeverExpires; });
}

void ParamOptionsModal::pickZone(const QString& zone) {
  edit([&](DocumentParameter& p) { p.config.timeZone = zone; });
  tzPopoverOpen.set(false);
}

void ParamOptionsModal::setBindMode(ParamConfig::DateBindMode mode) {
  edit([&](DocumentParameter& p) { p.config.dateBindMode = mode; });
}

Binding<QString> ParamOptionsModal::defaultTextBinding() {
  QPointer<ParamOptionsModal> self(this);
  return {[self] {
            if (!self) return QString();
            const QStringList& values = self->current().defaultValue;
            return values.isEmpty() ? QString() : values.first();
          },
          [self](const QString& text) {
            if (!self) return;
            const QString stored = Rules::storedValueText(text);
            self->edit([&](DocumentParameter& p) { p.defaultValue = stored.isEmpty() ? QStringList{} : QStringList{stored}; });
          }};
}

Binding<bool> ParamOptionsModal::defaultBoolBinding() {
  QPointer<ParamOptionsModal> self(this);
  return {[self] { return self && !self->current().defaultValue.isEmpty() && self->current().defaultValue.first() == u"true"; },
          [self](const bool& on) {
            if (self) self->edit([&](DocumentParameter& p) { p.defaultValue = {on ? QStringLiteral("true") : QStringLiteral("false")}; });
          }};
}

Binding<QStringList> ParamOptionsModal::defaultListBinding() {
  QPointer<ParamOptionsModal> self(this);
  return {[self] { return self ? self->current().defaultValue : QStringList(); },
          [self](const QStringList& values) {
            if (self) self->edit([&](DocumentParameter& p) { p.defaultValue = values; });
          }};
}

void ParamOptionsModal::clearTestResult() {
  m_testMs.reset();
  m_testError.reset();
  m_testCount.reset();
  refreshState();
}

std::optional<QString> ParamOptionsModal::nameBlock() const {
  return Rules::nameBlock(m_nameText, current().name, current().id, m_model.documentStore().parametersByTab->value(m_tabID));
}

bool ParamOptionsModal::saveBlocked() const { return Rules::saveBlocked(current(), m_testMs, m_testError); }

bool ParamOptionsModal::doneEnabled() const { return !saveBlocked() && !nameBlock(); }

QAbstractButton* ParamOptionsModal::doneButton() const { return m_done; }
QAbstractButton* ParamOptionsModal::testButton() const { return m_test; }

QString ParamOptionsModal::testButtonText() const {
  if (m_cancelling) return QStringLiteral("Cancelling\u2026");
  if (m_testing) return QStringLiteral("Testing\u2026");
  return QStringLiteral("Test");
}

void ParamOptionsModal::close() {
  if (m_cancelling) return;
  if (m_testing && m_testTask) {
    m_cancelling = true;
    refreshState();
    // Not held: it ends with the test, then closes the modal.
    (void)closeAfterTest(QPointer<ParamOptionsModal>(this), *m_testTask);
    return;
  }
  m_onClose();
}

void ParamOptionsModal::finishClose() {
  m_cancelling = false;
  refreshState();
  m_onClose();
}

void ParamOptionsModal::save() {
  if (!doneEnabled()) return;
  if (m_editor) m_editor->commit(m_model.documentStore(), m_tabID);
  m_keepTestRunning = true;
  m_onClose();
}

void ParamOptionsModal::deleteParameter() {
  m_model.documentStore().removeParameter(current().id, m_tabID);
  close();
}

void ParamOptionsModal::refreshState() {
  if (!m_nameField) return;
  const std::optional<QString> error = Rules::nameError(m_nameText);
  const std::optional<QString> block = nameBlock();
  m_nameCount->setCount(int(WendriftKit::graphemeCount(m_nameText)), 24);
  m_nameFrame->setErrorOutline(block.has_value());
  m_nameError->setText(block.value_or(QString()));
  m_nameError->setVisible(block.has_value());
  (void)error;
  m_typeTrigger->update();
  const bool enabled = doneEnabled();
  m_done->setEnabled(enabled);
  m_doneHelp->setReason(Rules::doneBlockReason(block, saveBlocked()));
  m_done->update();
  for (const auto& refresh : std::as_const(m_refreshers)) refresh();
}

void ParamOptionsModal::rebuildSections() {
  m_refreshers.clear();
  m_optionList = nullptr;
  m_optionPlaceholder = nullptr;
  m_query = nullptr;
  m_test = nullptr;
  m_format = nullptr;
  m_testResult = nullptr;
  ParamFormParts::clearLayoutLater(m_sectionsLayout);
  if (isSelectType(current().type)) m_sectionsLayout->addWidget(sourceSection());
  if (isDateType(current().type)) m_sectionsLayout->addWidget(dateSections());
  m_sectionsLayout->addWidget(defaultSection());
  refreshState();
}

QWidget* ParamOptionsModal::sourceSection() {
  auto* section = new QWidget(m_sections);
  auto* column = stack(section, 8);
  column->addWidget(sectionTitle(QStringLiteral("SOURCE"), section));
  column->addWidget(segmentSwitch(
      section, QStringLiteral("list.bullet"), QStringLiteral("List"), QStringLiteral("chevron.left.forwardslash.chevron.right"),
      QStringLiteral("Query"),
      [this](int i) {
        return current().config.optionSource == (i == 0 ? ParamConfig::OptionSource::csv : ParamConfig::OptionSource::query);
      },
      [this](int i) { selectSource(i == 0 ? ParamConfig::OptionSource::csv : ParamConfig::OptionSource::query); },
      m_refreshers));
  if (current().config.optionSource == ParamConfig::OptionSource::csv) {
    addOptionList(*column, section);
    return section;
  }
  column->addWidget(hintLine(QStringLiteral("Query \u2014 first column becomes the options"), section));
  column->addWidget(optionQueryEditor(section));
  column->addLayout(queryTestRow(section));
  column->addWidget(cacheBlock(section));
  column->addWidget(timeoutBlock(section));
  return section;
}

// A list source: its options one per line, with the placeholder and the clip notice.
void ParamOptionsModal::addOptionList(QVBoxLayout& column, QWidget* section) {
  column.addWidget(hintLine(QStringLiteral("Options \u2014 one per line"), section));
  auto* box = new ParamFormParts::FieldFrame(kFieldRadius, section);
  box->setFixedHeight(110);
  m_optionList = new QPlainTextEdit(box);
  m_optionList->setObjectName(QStringLiteral("OptionList"));
  m_optionList->setFrameShape(QFrame::NoFrame);
  m_optionList->setPlainText(current().config.csvValues);
  m_optionList->setGeometry(4, 4, kWidth - 40 - 8, 102);
  m_optionPlaceholder = new QLabel(QStringLiteral("Option 1\nOption 2\nOption 3"), box);
  m_optionPlaceholder->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_optionPlaceholder->move(13, 8);
  m_optionPlaceholder->setVisible(current().config.csvValues.isEmpty());
  auto restyle = [this] {
    const ThemeHolder& theme = ThemeHolder::shared();
    m_optionList->setFont(theme.monoFont(12.5));
    m_optionList->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: %1; }")
                                    .arg(theme.palette->textHi.name()));
    m_optionPlaceholder->setFont(theme.monoFont(12.5));
    m_optionPlaceholder->setStyleSheet(QStringLiteral("color: %1;").arg(theme.palette->textFaint2.name()));
    m_optionPlaceholder->adjustSize();
  };
  onThemeChange(m_optionList, restyle);
  restyle();
  connect(m_optionList, &QPlainTextEdit::textChanged, this, [this] { setOptionListText(m_optionList->toPlainText()); });
  column.addWidget(box);
  auto* notice = new ClipNoticeLabel(kOptionListLimit, m_clip, section);
  column.addWidget(notice);
}

// A query source's editor: the tab's completions, its text the option query.
SQLEditor* ParamOptionsModal::optionQueryEditor(QWidget* section) {
  SQLEditor::Options options;
  options.topInset = 10;
  options.showsLineNumbers = true;
  options.clock = &KitTiming::clock();
  // The tab's keywords, schema and functions; a ":name" here is text of the option query, not a
  // marker of the document's parameters.
  options.completionsProvider = SQLCompletionService::shared().provider(&m_model, m_tabID, false);
  m_query = new SQLEditor(options, section);
  m_query->setObjectName(QStringLiteral("OptionQueryEditor"));
  m_query->setFixedHeight(104);
  m_query->setText(current().config.querySQL);
  connect(m_query, &SQLEditor::textEdited, this, [this](const QString& text) { setQueryText(text); });
  return m_query;
}

// "Test" and "Format" under the query, with the test's result between them.
QHBoxLayout* ParamOptionsModal::queryTestRow(QWidget* section) {
  auto* testRow = new QHBoxLayout;
  testRow->setSpacing(8);
  m_test = new PaintedButton(
      [this] {
        const ThemeHolder& theme = ThemeHolder::shared();
        const bool canTest = !m_testing && !WendriftKit::trimmedWhiteSpaceAndNewlines(current().config.querySQL).isEmpty();
        Look look;
        look.symbol = m_cancelling ? QStringLiteral("xmark") : m_testing ? QStringLiteral("hourglass") : QStringLiteral("play.fill");
        look.symbolSize = 9;
        look.text = testButtonText();
        look.foreground = theme.textOnHighlight();
        look.fill = theme.highlightColor();
        look.height = 28;
        look.opacity = canTest ? 1 : 0.5;
        return look;
      },
      section);
  m_test->setObjectName(QStringLiteral("TestButton"));
  connect(m_test, &QAbstractButton::clicked, this, [this] { runTest(); });
  testRow->addWidget(m_test);
  m_testResult = new QLabel(section);
  m_testResult->setObjectName(QStringLiteral("TestResult"));
  m_testResult->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  testRow->addWidget(m_testResult, 1);
  m_format = new PaintedButton(
      [] {
        Look look;
        look.symbol = QStringLiteral("wand.and.stars");
        look.text = QStringLiteral("Format");
        look.foreground = ThemeHolder::shared().palette->textMid;
        look.fill = softFill();
        look.padding = 10;
        look.height = 28;
        return look;
      },
      section);
  connect(m_format, &QAbstractButton::clicked, this, [this] { formatQuery(); });
  testRow->addWidget(m_format);
  m_refreshers.append([this] {
    const bool empty = WendriftKit::trimmedWhiteSpaceAndNewlines(current().config.querySQL).isEmpty();
    m_test->setEnabled(!m_testing && !empty && !m_cancelling);
    m_test->restyle();
    m_format->setEnabled(!empty);
    const ThemeHolder& theme = ThemeHolder::shared();
    if (m_testError) {
      m_testResult->setText(QStringLiteral("\u26A0 ") + *m_testError);
      m_testResult->setFont(systemFont(11 * theme.fontScale.get()));
      m_testResult->setStyleSheet(QStringLiteral("color: %1;").arg(theme.palette->error.name()));
    } else if (m_testMs) {
      m_testResult->setText(QStringLiteral("\u2713 ") + Rules::testSuccessText(m_testCount, *m_testMs));
      m_testResult->setFont(theme.monoFont(11));
      m_testResult->setStyleSheet(QStringLiteral("color: %1;").arg(theme.palette->textMuted.name()));
    } else {
      m_testResult->clear();
    }
  });
  return testRow;
}

// CACHE: "Never expires" and the lifetime in seconds, dimmed while it never expires.
QWidget* ParamOptionsModal::cacheBlock(QWidget* section) {
  auto* cache = new QWidget(section);
  auto* cacheColumn = stack(cache, 8);
  cacheColumn->addWidget(sectionTitle(QStringLiteral("CACHE"), cache));
  auto* never = new PaintedButton(
      [this] {
        const ThemeHolder& theme = ThemeHolder::shared();
        const bool on = current().config.cacheNeverExpires;
        Look look;
        look.symbol = on ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square");
        look.symbolSize = 13;
        look.text = QStringLiteral("Never expires");
        look.fontSize = 12.5;
        look.weight = QFont::Normal;
        look.foreground = theme.palette->textMid;
        look.spacing = 8;
        look.padding = 0;
        look.leading = true;
        look.height = 22;
        return look;
      },
      cache);
  connect(never, &QAbstractButton::clicked, this, [this] { toggleNeverExpires(); });
  cacheColumn->addWidget(never);
  auto* lifetime = new ParamFormParts::FieldFrame(kFieldRadius, cache);
  lifetime->setFixedHeight(int(kFieldHeight));
  auto* lifetimeRow = new QHBoxLayout(lifetime);
  lifetimeRow->setContentsMargins(12, 0, 12, 0);
  lifetimeRow->setSpacing(0);
  auto* seconds = new QLineEdit(lifetime);
  seconds->setObjectName(QStringLiteral("LifetimeField"));
  ParamFormParts::styleEntry(
      seconds, [] { return ThemeHolder::shared().monoFont(13); }, [] { return ThemeHolder::shared().palette->textHi; });
  seconds->setPlaceholderText(QStringLiteral("300"));
  seconds->setText(QString::number(current().config.cacheTTLSeconds));
  connect(seconds, &QLineEdit::textEdited, this, [this, seconds](const QString& text) {
    setLifetimeText(text);
    const QString shown = QString::number(current().config.cacheTTLSeconds);
    if (seconds->text() != shown) seconds->setText(shown);
  });
  lifetimeRow->addWidget(seconds, 1);
  auto* unit = new QLabel(QStringLiteral("seconds"), lifetime);
  ParamFormParts::styleLabel(unit, 11, QFont::Normal, [] { return ThemeHolder::shared().palette->textMuted2; }, true);
  lifetimeRow->addWidget(unit);
  cacheColumn->addWidget(lifetime);
  m_refreshers.append([this, never, lifetime, seconds] {
    never->update();
    const bool off = current().config.cacheNeverExpires;
    seconds->setEnabled(!off);
    const Palette& palette = ThemeHolder::shared().palette.get();
    seconds->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; }")
                               .arg((off ? palette.textFaint2 : palette.textHi).name()));
    auto* dim = qobject_cast<QGraphicsOpacityEffect*>(lifetime->graphicsEffect());
    if (!dim) {
      dim = new QGraphicsOpacityEffect(lifetime);
      lifetime->setGraphicsEffect(dim);
    }
    dim->setOpacity(off ? 0.5 : 1);
  });
  return cache;
}

// TIMEOUT: a stepper of 5 seconds between 5 and 300.
QWidget* ParamOptionsModal::timeoutBlock(QWidget* section) {
  auto* timeout = new QWidget(section);
  auto* timeoutColumn = stack(timeout, 8);
  timeoutColumn->addWidget(sectionTitle(QStringLiteral("TIMEOUT"), timeout));
  auto* stepper = new ParamFormParts::FieldFrame(kFieldRadius, timeout);
  stepper->setFixedHeight(int(kFieldHeight));
  auto* stepRow = new QHBoxLayout(stepper);
  stepRow->setContentsMargins(0, 0, 0, 0);
  stepRow->setSpacing(0);
  auto stepButton = [this, stepper](const QString& symbol, bool minus) {
    auto* button = new PaintedButton(
        [this, symbol, minus] {
          const ThemeHolder& theme = ThemeHolder::shared();
          const std::int64_t t = current().config.queryTimeoutSeconds;
          const bool live = minus ? t > 5 : t < 300;
          Look look;
          look.symbol = symbol;
          look.symbolSize = 11;
          look.foreground = live ? theme.palette->textMid : theme.palette->textFaint2;
          look.padding = 0;
          look.height = int(kFieldHeight);
          return look;
        },
        stepper);
    button->setFixedSize(34, int(kFieldHeight));
    button->setObjectName(minus ? QStringLiteral("TimeoutMinus") : QStringLiteral("TimeoutPlus"));
    connect(button, &QAbstractButton::clicked, this, [this, minus] {
      const std::int64_t t = current().config.queryTimeoutSeconds;
      setQueryTimeout(minus ? t - 5 : t + 5);
    });
    return button;
  };
  auto* minus = stepButton(QStringLiteral("minus"), true);
  auto* value = new QLabel(stepper);
  value->setObjectName(QStringLiteral("TimeoutValue"));
  value->setAlignment(Qt::AlignCenter);
  ParamFormParts::styleLabel(value, 13, QFont::Medium, [] { return ThemeHolder::shared().palette->textHi; }, true);
  auto* plus = stepButton(QStringLiteral("plus"), false);
  stepRow->addWidget(minus);
  stepRow->addWidget(value, 1);
  stepRow->addWidget(plus);
  timeoutColumn->addWidget(stepper);
  m_refreshers.append([this, minus, plus, value] {
    const std::int64_t t = current().config.queryTimeoutSeconds;
    value->setText(QString::number(t) + QStringLiteral("s"));
    minus->setEnabled(t >= 6);
    plus->setEnabled(t <= 299);
    minus->update();
    plus->update();
  });
  return timeout;
}

QWidget* ParamOptionsModal::dateSections() {
  auto* host = new QWidget(m_sections);
  auto* outer = stack(host, 20);
  auto* zone = new QWidget(host);
  auto* zoneColumn = stack(zone, 8);
  zoneColumn->addWidget(sectionTitle(QStringLiteral("TIME ZONE"), zone));
  zoneColumn->addWidget(hintLine(
      QStringLiteral("Resolves relative times (now, today, this month) and reads typed dates in this zone. Match your data."), zone));
  auto* trigger = new PaintedButton(
      [this] {
        const QString setting = current().config.timeZone;
        const QString offset = WendriftKit::timeZoneOffsetLabel(WendriftKit::resolveTimeZone(setting));
        Look look = triggerLook(QStringLiteral("globe"), Rules::zoneName(setting) + QStringLiteral("   ") + offset,
                                tzPopoverOpen.get());
        return look;
      },
      zone);
  trigger->setObjectName(QStringLiteral("ZoneTrigger"));
  connect(trigger, &QAbstractButton::clicked, this, [this] { tzPopoverOpen.set(!tzPopoverOpen.get()); });
  tzPopoverOpen.subscribe(trigger, [trigger](bool) { trigger->update(); });
  customPopup(trigger, tzPopoverOpen, 300, [this]() -> QWidget* {
    return new TimeZonePickerPopup(current().config.timeZone, [this](const QString& id) { pickZone(id); });
  });
  m_refreshers.append([trigger] { trigger->update(); });
  zoneColumn->addWidget(trigger);
  outer->addWidget(zone);

  auto* mode = new QWidget(host);
  auto* modeColumn = stack(mode, 8);
  modeColumn->addWidget(sectionTitle(QStringLiteral("COLUMN TYPE"), mode));
  modeColumn->addWidget(hintLine(
      QStringLiteral("Match the column you filter. Timestamptz anchors the boundary to an absolute instant (correct for "
                     "timestamptz and date columns); wall-clock keeps it zone-less (timestamp without time zone)."),
      mode));
  modeColumn->addWidget(segmentSwitch(
      mode, QStringLiteral("globe"), QStringLiteral("Timestamptz"), QStringLiteral("clock"), QStringLiteral("Wall-clock"),
      [this](int i) {
        return current().config.dateBindMode == (i == 0 ? ParamConfig::DateBindMode::timestamptz : ParamConfig::DateBindMode::wallClock);
      },
      [this](int i) { setBindMode(i == 0 ? ParamConfig::DateBindMode::timestamptz : ParamConfig::DateBindMode::wallClock); },
      m_refreshers));
  outer->addWidget(mode);
  return host;
}

QWidget* ParamOptionsModal::defaultSection() {
  auto* section = new QWidget(m_sections);
  auto* column = stack(section, 8);
  column->addWidget(new PickerParts::Divider(Qt::Horizontal, section));
  column->addWidget(sectionTitle(QStringLiteral("DEFAULT VALUE"), section));
  column->addWidget(defaultEditor(section));
  return section;
}

QWidget* ParamOptionsModal::defaultEditor(QWidget* parent) {
  const DocumentParameter& p = current();
  const QTimeZone zone = p.config.resolvedTimeZone();
  switch (p.type) {
    case ParamType::text: {
      ValidatedField::Options options;
      options.limit = Rules::kValueLimit;
      options.mono = true;
      options.placeholder = QStringLiteral("value");
      options.showCount = true;
      options.fieldHeight = kFieldHeight;
      return new ValidatedField(defaultTextBinding(), options, parent);
    }
    case ParamType::number: return numberDefault(parent);
    case ParamType::boolean: return booleanDefault(parent);
    case ParamType::singleSelect: return selectDefault(false, parent);
    case ParamType::multiSelect: return selectDefault(true, parent);
    case ParamType::dateRange: return new DateRangeField(defaultListBinding(), kFieldHeight, kFieldRadius, zone, parent);
    case ParamType::datetime: return new DateTimeField(defaultTextBinding(), kFieldHeight, kFieldRadius, zone, parent);
  }
  return new QWidget(parent);
}

QWidget* ParamOptionsModal::numberDefault(QWidget* parent) {
  auto* frame = new ParamFormParts::FieldFrame(kFieldRadius, parent);
  frame->setFixedHeight(int(kFieldHeight));
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(12, 0, 12, 0);
  auto* field = new NumericTextField(defaultTextBinding(), QStringLiteral("0"), frame);
  ParamFormParts::styleEntry(
      field, [] { return ThemeHolder::shared().monoFont(13); }, [] { return ThemeHolder::shared().palette->textHi; });
  row->addWidget(field);
  return frame;
}

QWidget* ParamOptionsModal::booleanDefault(QWidget* parent) {
  auto* host = new QWidget(parent);
  auto* row = new QHBoxLayout(host);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(11);
  auto* toggle = new ParamFormParts::SwitchToggle(true, host);
  toggle->setObjectName(QStringLiteral("DefaultSwitch"));
  auto* label = new QLabel(host);
  ParamFormParts::styleLabel(label, 13, QFont::Normal, [] { return ThemeHolder::shared().palette->textMid; }, true);
  const Binding<bool> value = defaultBoolBinding();
  auto show = [toggle, label, value] {
    const QSignalBlocker block(toggle);
    toggle->setChecked(value.get());
    label->setText(value.get() ? QStringLiteral("true") : QStringLiteral("false"));
  };
  connect(toggle, &QAbstractButton::clicked, host, [value, show] {
    value.set(!value.get());
    show();
  });
  show();
  row->addWidget(toggle);
  row->addWidget(label);
  row->addStretch(1);
  return host;
}

// A select's default: a trigger for one value, a box of chips for several, both opening the picker.
QWidget* ParamOptionsModal::selectDefault(bool multi, QWidget* parent) {
  QWidget* anchorWidget = multi ? multiSelectBox(parent) : singleSelectTrigger(parent);
  customPopup(anchorWidget, defaultPopoverOpen, 260, [this, multi]() -> QWidget* {
    OptionPickerPopup::Options options;
    options.multi = multi;
    options.autoLoad = false;
    options.optionSource = current().config.optionSource;
    QPointer<ParamOptionsModal> self(this);
    return new OptionPickerPopup(OptionSource::forParameter(m_model, m_tabID, current(), false), options,
                                 defaultListBinding(), [self, multi] {
                                   if (self && !multi) self->defaultPopoverOpen.set(false);
                                 });
  });
  return anchorWidget;
}

QWidget* ParamOptionsModal::singleSelectTrigger(QWidget* parent) {
  auto* trigger = new PaintedButton(
      [this] {
        const ThemeHolder& theme = ThemeHolder::shared();
        const QStringList& values = current().defaultValue;
        Look look = triggerLook(QString(), values.isEmpty() ? QStringLiteral("Select\u2026") : values.first(),
                                defaultPopoverOpen.get(),
                                values.isEmpty() ? theme.palette->textFaint : theme.palette->textHi);
        look.mono = true;
        look.weight = QFont::Normal;
        return look;
      },
      parent);
  trigger->setObjectName(QStringLiteral("DefaultTrigger"));
  connect(trigger, &QAbstractButton::clicked, this, [this] { defaultPopoverOpen.set(!defaultPopoverOpen.get()); });
  m_refreshers.append([trigger] { trigger->update(); });
  return trigger;
}

// The chosen values as chips (scrolling past 18), "None selected" when there are none.
QWidget* ParamOptionsModal::multiSelectBox(QWidget* parent) {
  auto* box = new ClickBox([this] { defaultPopoverOpen.set(!defaultPopoverOpen.get()); },
                           [this] { return defaultPopoverOpen.get(); }, parent);
  box->setObjectName(QStringLiteral("DefaultTrigger"));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(8);
  auto* chipsHost = new QWidget(box);
  auto* chipsLayout = stack(chipsHost, 0);
  row->addWidget(chipsHost, 1);
  row->addWidget(new PickerParts::SymbolLabel(QStringLiteral("chevron.down"), 8,
                                              [] { return ThemeHolder::shared().palette->textMuted2; }, box),
                 0, Qt::AlignTop);
  auto fill = [this, chipsHost, chipsLayout, shown = std::make_shared<QStringList>(QStringList{QStringLiteral("\x01")})] {
    const QStringList values = current().defaultValue;
    if (values == *shown) return;
    *shown = values;
    ParamFormParts::clearLayoutLater(chipsLayout);
    if (values.isEmpty()) {
      auto* none = new QLabel(QStringLiteral("None selected"), chipsHost);
      ParamFormParts::styleLabel(none, 12.5, QFont::Normal, [] { return ThemeHolder::shared().palette->textFaint; });
      chipsLayout->addWidget(none);
    } else if (values.size() <= 18) {
      chipsLayout->addWidget(new ParamFormParts::FlowChips(values, {}, chipsHost));
    } else {
      auto* scroll = new QScrollArea(chipsHost);
      scroll->setFrameShape(QFrame::NoFrame);
      scroll->setWidgetResizable(true);
      scroll->setMaximumHeight(150);
      scroll->viewport()->setAutoFillBackground(false);
      scroll->setWidget(new ParamFormParts::FlowChips(values, {}));
      chipsLayout->addWidget(scroll);
    }
  };
  fill();
  m_refreshers.append(fill);
  defaultPopoverOpen.subscribe(box, [box](bool) { box->update(); });
  return box;
}

}  // namespace Wendrift
