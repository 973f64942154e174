#include "assistant/views/ModelPickerPopup.h"

#include <QAbstractButton>
#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <WendriftKit/NameSearch.h>
#include <WendriftKit/TextUtilities.h>

#include "account/QuorvaneSession.h"
#include "assistant/ProviderStore.h"
#include "model/AppModel.h"
#include "ui/ClockedSpring.h"
#include "ui/KitTiming.h"
#include "ui/PopupListParts.h"
#include "ui/SymbolIcon.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

using WendriftAI::ModelRef;

namespace {

constexpr int kPickerListMostHeight = 340;

QColor pickerTint(double lightAlpha, double darkAlpha) {
  const bool light = pal().isLight;
  QColor c = light ? QColor(Qt::black) : QColor(Qt::white);
  c.setAlphaF(float(light ? lightAlpha : darkAlpha));
  return c;
}

// One model: provider label over the model id, the check disc on the selected row.
class ModelPickerRow : public QAbstractButton {
 public:
  ModelPickerRow(QString label, QString modelID, bool selected, QColor accent, QWidget* parent)
      : QAbstractButton(parent), m_label(std::move(label)), m_modelID(std::move(modelID)), m_selected(selected),
        m_accent(accent) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
  }
  QSize sizeHint() const override {
    const double text = QFontMetricsF(labelFont()).height() + 1 + QFontMetricsF(idFont()).height();
    return QSize(300, int(std::ceil(std::max(text, 20.0) + 14)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_selected) {
      QColor tint = m_accent;
      tint.setAlphaF(0.12f);
      painter.fillRect(rect(), tint);
    } else if (underMouse()) {
      painter.fillRect(rect(), pickerTint(0.075, 0.05));
    }
    const QRectF box = QRectF(rect()).adjusted(12, 7, -12, -7);
    double right = box.right();
    if (m_selected) {
      const QRectF disc(right - 20, box.center().y() - 10, 20, 20);
      painter.setPen(Qt::NoPen);
      painter.setBrush(m_accent);
      painter.drawEllipse(disc);
      paintSymbol(painter, disc.adjusted(5, 5, -5, -5), QStringLiteral("checkmark"), symbolSide(10), textOnColor(m_accent));
      right = disc.left() - 8;
    }
    const double width = std::max(0.0, right - box.left());
    const QFontMetricsF top(labelFont());
    const QFontMetricsF bottom(idFont());
    const double y = box.center().y() - (top.height() + 1 + bottom.height()) / 2;
    painter.setFont(labelFont());
    painter.setPen(pal().textHi);
    painter.drawText(QRectF(box.left(), y, width, top.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     top.elidedText(m_label, Qt::ElideRight, width));
    painter.setFont(idFont());
    painter.setPen(pal().textMuted);
    painter.drawText(QRectF(box.left(), y + top.height() + 1, width, bottom.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     bottom.elidedText(m_modelID, Qt::ElideRight, width));
  }

 private:
  static QFont labelFont() { return systemFont(12.5 * scale(), QFont::DemiBold); }
  static QFont idFont() { return ThemeHolder::shared().monoFont(10.5); }
  QString m_label;
  QString m_modelID;
  bool m_selected;
  QColor m_accent;
};

// A capsule of segments, the selected one on an accent pill. Clicks go to `onChoose`.
class PickerSegments : public QWidget {
 public:
  struct Segment {
    QString id;
    QString label;
  };
  PickerSegments(QList<Segment> segments, QColor accent, std::function<void(const QString&)> onChoose, QWidget* parent)
      : QWidget(parent), m_segments(std::move(segments)), m_accent(accent), m_onChoose(std::move(onChoose)),
        m_pill(new ClockedSpring(kPillResponse, kPillDamping, 0, this)) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_pill->onStep = [this](double at) {
      setProperty("pillPosition", at);
      update();
    };
  }
  // The pill slides from the segment it was on; the first choice, or one after none, puts it there.
  void setSelected(const QString& id) {
    const bool hadPill = selectedIndex() >= 0;
    m_selected = id;
    const int index = selectedIndex();
    if (index >= 0) m_pill->setTarget(index, hadPill);
    setProperty("pillPosition", m_pill->value());
    update();
  }
  QSize sizeHint() const override {
    double width = 6;
    for (const Segment& s : m_segments) width += segmentWidth(s);
    return QSize(int(std::ceil(width)), int(std::ceil(QFontMetricsF(font(true)).height() + 10 + 6)));
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    double x = 3;
    for (const Segment& s : m_segments) {
      const double w = segmentWidth(s);
      if (event->position().x() >= x && event->position().x() < x + w) {
        if (m_onChoose) m_onChoose(s.id);
        return;
      }
      x += w;
    }
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF all = QRectF(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(pickerTint(0.09, 0.06));
    painter.drawRoundedRect(all, all.height() / 2, all.height() / 2);
    QList<QRectF> segs;
    double x = 3;
    for (const Segment& s : m_segments) {
      segs.append(QRectF(x, 3, segmentWidth(s), all.height() - 6));
      x += segs.last().width();
    }
    if (selectedIndex() >= 0 && !segs.isEmpty()) {
      // Between two segments the pill takes its place and width from both, in proportion.
      const double at = std::clamp(m_pill->value(), 0.0, double(segs.size() - 1));
      const int from = std::min(int(at), int(segs.size()) - 1);
      const int to = std::min(from + 1, int(segs.size()) - 1);
      const double t = at - from;
      const QRectF a = segs[from];
      const QRectF b = segs[to];
      const QRectF pill(a.left() + (b.left() - a.left()) * t, a.top(), a.width() + (b.width() - a.width()) * t,
                        a.height());
      painter.setBrush(m_accent);
      painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    }
    for (qsizetype i = 0; i < m_segments.size(); ++i) {
      const Segment& s = m_segments[i];
      const QRectF seg = segs[i];
      const bool selected = s.id == m_selected;
      painter.setFont(font(selected));
      painter.setPen(selected ? textOnColor(m_accent) : pal().textMid);
      painter.drawText(seg, Qt::AlignCenter, s.label);
    }
  }

 private:
  static QFont font(bool selected) { return systemFont(12 * scale(), selected ? QFont::DemiBold : QFont::Normal); }
  static double segmentWidth(const Segment& s) { return QFontMetricsF(font(true)).horizontalAdvance(s.label) + 24; }
  int selectedIndex() const {
    for (qsizetype i = 0; i < m_segments.size(); ++i)
      if (m_segments[i].id == m_selected) return int(i);
    return -1;
  }
  static constexpr double kPillResponse = 0.3;
  static constexpr double kPillDamping = 0.8;
  QList<Segment> m_segments;
  QColor m_accent;
  std::function<void(const QString&)> m_onChoose;
  QString m_selected;
  ClockedSpring* m_pill;
};

WendriftKit::Task<void> retryModelLoad(QuorvaneSession& session) {
  co_await session.refreshAccount();
  co_await session.refreshModels();
}

QLabel* pickerLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

void colourLabel(QLabel* label, const QColor& colour, const QFont& font) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  label->setFont(font);
}

}  // namespace

ModelPickerPopup::ModelPickerPopup(AppModel& model, Setup setup, QWidget* parent)
    : QWidget(parent), m_model(model), m_setup(std::move(setup)) {
  if (!m_setup.accent.isValid()) m_setup.accent = ThemeHolder::shared().highlightColor(&Palette::accent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  m_search = new QLineEdit(this);
  m_search->setPlaceholderText(QStringLiteral("Search models"));
  m_search->setFrame(false);
  m_glass = addPopupSearchRow(column, m_search);
  column->addWidget(m_dividers.emplace_back(makeDividerLine(this)));

  const PopupList list = addPopupList(column, QMargins(0, 4, 0, 4), 0);
  m_scroll = list.scroll;
  m_list = list.body;
  m_listLayout = list.rows;

  m_placeholder = pickerLabel(QString(), this);
  m_placeholder->setWordWrap(true);
  m_placeholder->setContentsMargins(14, 18, 14, 18);
  column->addWidget(m_placeholder);

  m_errorBlock = new QWidget(this);
  auto* error = new QVBoxLayout(m_errorBlock);
  error->setContentsMargins(14, 16, 14, 16);
  error->setSpacing(8);
  m_errorText = pickerLabel(QString(), m_errorBlock);
  m_errorText->setWordWrap(true);
  error->addWidget(m_errorText);
  auto* retryButton = new QLabel(QStringLiteral("<a href=\"retry\" style=\"text-decoration:none\">Retry</a>"), m_errorBlock);
  retryButton->setObjectName(QStringLiteral("ModelPickerRetry"));
  retryButton->setTextFormat(Qt::RichText);
  retryButton->setCursor(Qt::PointingHandCursor);
  connect(retryButton, &QLabel::linkActivated, this, [this] {
    QuorvaneSession& session = m_model.service<QuorvaneSession>();
    // The refreshes are the session's own; the popup only watches their outcome.
    (void)retryModelLoad(session);
  });
  error->addWidget(retryButton);
  column->addWidget(m_errorBlock);

  buildReasoning();

  connect(m_search, &QLineEdit::textChanged, this, [this] { rebuildList(); });
  const auto queue = [this] { KitTiming::nextTurnOnce(this, m_rebuildQueued, [this] { rebuildList(); }); };
  QuorvaneSession& session = m_model.service<QuorvaneSession>();
  session.models.subscribe(this, queue);
  session.modelsError.subscribe(this, queue);
  session.modelsLoadFailed.subscribe(this, queue);
  if (auto* store = m_model.services().find<ProviderStore>()) {
    store->builtInProvider.subscribe(this, queue);
  }
  onThemeChange(this, [this] {
    restyle();
    rebuildList();
  });
  restyle();
  rebuildList();
  QTimer::singleShot(0, m_search, [search = m_search] { search->setFocus(Qt::PopupFocusReason); });
}

std::optional<QString> ModelPickerPopup::inferredProviderLabel(const QString& modelID) {
  static const struct {
    std::initializer_list<const char*> prefixes;
    const char* label;
  } kVendors[] = {
      {{"claude"}, "Anthropic"},
      {{"gpt", "o1", "o3", "o4", "chatgpt"}, "OpenAI"},
      {{"deepseek"}, "DeepSeek"},
      {{"gemini", "gemma"}, "Google"},
      {{"grok"}, "xAI"},
      {{"llama"}, "Meta"},
      {{"mistral", "mixtral", "magistral"}, "Mistral"},
      {{"qwen"}, "Alibaba"},
  };
  const QString id = modelID.toLower();
  for (const auto& vendor : kVendors) {
    for (const char* prefix : vendor.prefixes) {
      if (id.startsWith(QLatin1String(prefix))) return QString::fromLatin1(vendor.label);
    }
  }
  return std::nullopt;
}

QString ModelPickerPopup::providerLabel(const ModelRef& ref, const QList<QuorvaneKit::QuorvaneModel>& catalogue,
                                        const std::optional<QString>& providerName) {
  for (const auto& entry : catalogue) {
    if (entry.id != ref.model) continue;
    if (entry.providerLabel && !entry.providerLabel->isEmpty()) return *entry.providerLabel;
    break;
  }
  if (auto inferred = inferredProviderLabel(ref.model)) return *inferred;
  if (providerName) return *providerName;
  return ref.providerID;
}

QList<ModelRef> ModelPickerPopup::filteredModels(const QList<ModelRef>& models, const QString& search,
                                                 const std::function<QString(const ModelRef&)>& label) {
  const QString query = WendriftKit::trimmedSpacesAndTabs(search);
  if (query.isEmpty()) return models;
  QList<ModelRef> kept;
  for (const ModelRef& ref : models) {
    if (WendriftKit::searchMatches(ref.model, query) || WendriftKit::searchMatches(label(ref), query)) kept.append(ref);
  }
  return kept;
}

QString ModelPickerPopup::effortLabel(const QString& level) {
  if (level == QLatin1String("low")) return QStringLiteral("Low");
  if (level == QLatin1String("medium")) return QStringLiteral("Balanced");
  if (level == QLatin1String("high")) return QStringLiteral("High");
  QString out = level.toLower();
  bool start = true;
  for (QChar& c : out) {
    if (c.isSpace()) {
      start = true;
    } else if (start) {
      c = c.toUpper();
      start = false;
    }
  }
  return out;
}

WendriftAI::ChatReasoning ModelPickerPopup::reasoningChoice(const QuorvaneKit::ReasoningCapability& cap, bool thinkingOn,
                                                            const QString& effort) {
  WendriftAI::ChatReasoning choice;
  if (cap.toggleable) choice.enabled = thinkingOn;
  if (!cap.levels.isEmpty()) choice.effort = effort;
  return choice;
}

QString ModelPickerPopup::labelFor(const ModelRef& ref) const {
  std::optional<QString> name;
  if (const auto* store = m_model.services().find<ProviderStore>()) {
    if (const auto provider = store->provider(ref.providerID)) name = provider->name;
  }
  return providerLabel(ref, m_model.service<QuorvaneSession>().models.get(), name);
}

QString ModelPickerPopup::placeholderText() const {
  if (m_errorBlock->isVisibleTo(this)) return m_errorText->text();
  return m_placeholder->isVisibleTo(this) ? m_placeholder->text() : QString();
}

void ModelPickerPopup::rebuildList() {
  while (QLayoutItem* item = m_listLayout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  const auto* store = m_model.services().find<ProviderStore>();
  const QList<ModelRef> all = store ? store->allModels() : QList<ModelRef>{};
  m_shown = filteredModels(all, m_search->text(), [this](const ModelRef& ref) { return labelFor(ref); });
  for (const ModelRef& ref : m_shown) {
    const bool selected = m_setup.currentRef && *m_setup.currentRef == ref;
    auto* row = new ModelPickerRow(labelFor(ref), ref.model, selected, m_setup.accent, m_list);
    connect(row, &QAbstractButton::clicked, this, [this, ref] {
      if (m_setup.onSelect) m_setup.onSelect(ref);
    });
    m_listLayout->addWidget(row);
    row->show();
  }
  const QuorvaneSession& session = m_model.service<QuorvaneSession>();
  const bool empty = m_shown.isEmpty();
  const bool showError = empty && m_search->text().isEmpty() && session.modelsError.get().has_value();
  m_scroll->setVisible(!empty);
  m_placeholder->setVisible(empty && !showError);
  m_errorBlock->setVisible(showError);
  if (empty && !showError) {
    m_placeholder->setText(m_search->text().isEmpty()
                               ? QStringLiteral("No models available yet.")
                               : QStringLiteral("No models match \u201C") + m_search->text() + QStringLiteral("\u201D"));
  }
  if (showError) {
    m_errorText->setText(session.modelsLoadFailed.get()
                             ? QStringLiteral("Can\u2019t reach Wendrift \u2014 check your connection.")
                             : QStringLiteral("Something went wrong \u2014 can\u2019t load models. (") +
                                   session.modelsError.get()->shortCode() + QLatin1Char(')'));
  }
  m_list->adjustSize();
  const int content = m_listLayout->sizeHint().height();
  m_scroll->setFixedHeight(std::min(content, kPickerListMostHeight));
  m_scroll->setVerticalScrollBarPolicy(content > kPickerListMostHeight ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  adjustSize();
}

void ModelPickerPopup::buildReasoning() {
  if (!m_setup.reasoningCap) return;
  const QuorvaneKit::ReasoningCapability& cap = *m_setup.reasoningCap;
  if (!cap.toggleable && cap.levels.isEmpty()) return;
  syncReasoningState();
  auto* column = static_cast<QVBoxLayout*>(layout());
  column->addWidget(m_dividers.emplace_back(makeDividerLine(this)));
  m_reasoningBox = new QWidget(this);
  auto* rows = new QVBoxLayout(m_reasoningBox);
  rows->setContentsMargins(12, 11, 12, 11);
  rows->setSpacing(9);
  const auto addRow = [&](const QString& title, QWidget* control) {
    auto* row = new QWidget(m_reasoningBox);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    auto* label = pickerLabel(title.toUpper(), row);
    label->setObjectName(QStringLiteral("ReasoningLabel"));
    line->addWidget(label);
    line->addStretch(1);
    line->addSpacing(12);
    control->setParent(row);
    line->addWidget(control);
    rows->addWidget(row);
    return row;
  };
  if (cap.toggleable) {
    auto* thinking = new PickerSegments({{QStringLiteral("off"), QStringLiteral("Off")}, {QStringLiteral("on"), QStringLiteral("On")}},
                                        m_setup.accent, [this](const QString& id) { chooseThinking(id == QLatin1String("on")); },
                                        nullptr);
    thinking->setObjectName(QStringLiteral("ThinkingSegments"));
    thinking->setSelected(m_thinkingOn ? QStringLiteral("on") : QStringLiteral("off"));
    addRow(QStringLiteral("Thinking"), thinking);
  }
  if (!cap.levels.isEmpty()) {
    QList<PickerSegments::Segment> segments;
    for (const QString& level : cap.levels) segments.append({level, effortLabel(level)});
    auto* effort = new PickerSegments(segments, m_setup.accent, [this](const QString& id) { chooseEffort(id); }, nullptr);
    effort->setObjectName(QStringLiteral("EffortSegments"));
    effort->setSelected(m_effort);
    m_effortRow = addRow(QStringLiteral("Effort"), effort);
  }
  column->addWidget(m_reasoningBox);
  restyle();
}

void ModelPickerPopup::syncReasoningState() {
  const QuorvaneKit::ReasoningCapability& cap = *m_setup.reasoningCap;
  const auto& current = m_setup.currentReasoning;
  m_thinkingOn = current && current->enabled ? *current->enabled : cap.defaultEnabled;
  m_effort = current && current->effort && cap.levels.contains(*current->effort) ? *current->effort : cap.defaultLevel;
}

void ModelPickerPopup::chooseThinking(bool on) {
  if (!m_setup.reasoningCap || !m_setup.reasoningCap->toggleable) return;
  m_thinkingOn = on;
  if (auto* seg = findChild<PickerSegments*>(QStringLiteral("ThinkingSegments")))
    seg->setSelected(on ? QStringLiteral("on") : QStringLiteral("off"));
  restyle();
  commitReasoning();
}

void ModelPickerPopup::chooseEffort(const QString& level) {
  if (!m_setup.reasoningCap || m_setup.reasoningCap->levels.isEmpty()) return;
  // A dimmed effort row takes no clicks while thinking is off.
  if (m_setup.reasoningCap->toggleable && !m_thinkingOn) return;
  m_effort = level;
  if (auto* seg = findChild<PickerSegments*>(QStringLiteral("EffortSegments"))) seg->setSelected(level);
  commitReasoning();
}

void ModelPickerPopup::commitReasoning() {
  if (m_setup.onSetReasoning) m_setup.onSetReasoning(reasoningChoice(*m_setup.reasoningCap, m_thinkingOn, m_effort));
}

void ModelPickerPopup::restyle() {
  const Palette& colours = pal();
  m_search->setFont(systemFont(12.5 * scale()));
  QPalette palette = m_search->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, colours.textHi);
  palette.setColor(QPalette::PlaceholderText, colours.textMuted);
  m_search->setPalette(palette);
  tintSearchGlass(m_glass, colours.textMuted);
  for (QWidget* divider : m_dividers) tintDividerLine(divider, colours.border);
  colourLabel(m_placeholder, colours.textMuted, systemFont(12 * scale()));
  colourLabel(m_errorText, colours.textMuted, systemFont(12 * scale()));
  if (auto* retry = findChild<QLabel*>(QStringLiteral("ModelPickerRetry"))) {
    retry->setFont(systemFont(11 * scale(), QFont::Medium));
    QPalette link = retry->palette();
    link.setColor(QPalette::Link, m_setup.accent);
    retry->setPalette(link);
    retry->setText(QStringLiteral("<a href=\"retry\" style=\"text-decoration:none; color:%1\">Retry</a>")
                       .arg(m_setup.accent.name()));
  }
  for (QLabel* label : findChildren<QLabel*>(QStringLiteral("ReasoningLabel"))) {
    QFont font = systemFont(10.5 * scale(), QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    colourLabel(label, colours.textMuted, font);
  }
  if (m_effortRow) {
    const bool dimmed = m_setup.reasoningCap->toggleable && !m_thinkingOn;
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_effortRow->graphicsEffect());
    if (!effect) {
      effect = new QGraphicsOpacityEffect(m_effortRow);
      m_effortRow->setGraphicsEffect(effect);
    }
    effect->setOpacity(dimmed ? 0.4 : 1.0);
  }
}

}  // namespace Wendrift
