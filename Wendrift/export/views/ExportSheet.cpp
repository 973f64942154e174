#include "export/views/ExportSheet.h"

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include <WendriftKit/TextUtilities.h>

#include "connections/ConnectionsText.h"
#include "connections/FormPieces.h"
#include "export/ExportService.h"
#include "ui/PaintedButton.h"
#include "model/AppModel.h"
#include "ui/KitPaintingParts.h"
#include "ui/ModalCloseButton.h"
#include "ui/ModalScaffold.h"
#include "ui/PlainInputField.h"
#include "ui/SectionHeader.h"
#include "ui/SymbolIcon.h"
#include "ui/Text.h"
#include "ui/ThemeWatch.h"
#include "ui/ThemedInputField.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {

QColor sheetHighlight() { return ThemeHolder::shared().highlightColor(); }

bool isBlankName(const QString& name) { return WendriftKit::trimmedHorizontalWhiteSpace(name).isEmpty(); }

}  // namespace

// One result's row: selection box, label and sizes, name field with its extension.
struct ExportSheet::Row : QWidget {
  Row(ExportSheet& sheet, std::size_t index, QWidget* parent) : QWidget(parent), sheet(sheet), index(index) {
    setGraphicsEffect(opacity);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    box = new PaintedButton(QSize(18, 18), [this](QPainter& p, const QRectF& r, bool) {
      const bool on = item().included;
      const QColor fill = on ? sheetHighlight() : (pal().isLight ? QColor(0, 0, 0, 23) : QColor(255, 255, 255, 15));
      p.setPen(Qt::NoPen);
      p.setBrush(fill);
      p.drawPath(roundedPath(r, 5));
      strokeRounded(p, r.adjusted(0.5, 0.5, -0.5, -0.5), 5, on ? sheetHighlight() : pal().borderStrong);
      if (on) paintSymbol(p, r, QStringLiteral("checkmark"), symbolSide(10), ThemeHolder::shared().textOnHighlight());
    }, this);
    box->setFixedSize(18, 18);
    connect(box, &QAbstractButton::clicked, this, [this] {
      this->sheet.m_items[this->index].included = !item().included;
      this->sheet.refresh();
    });
    layout->addWidget(box);
    auto* labels = new QWidget(this);
    labels->setFixedWidth(132);
    auto* column = new QVBoxLayout(labels);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    label = new QLabel(labels);
    label->setTextFormat(Qt::PlainText);
    // The result's counts are exact: compact, without the tilde of the schema's estimates.
    sizes = new QLabel(ConnectionsText::compactCount(item().result.rows) + QStringLiteral(" rows · ") +
                           ConnectionsText::compactCount(item().result.cols) + QStringLiteral(" cols"),
                       labels);
    sizes->setWordWrap(true);
    column->addWidget(label);
    column->addWidget(sizes);
    layout->addWidget(labels);

    auto* fieldRow = new QWidget(this);
    auto* fieldLayout = new QHBoxLayout(fieldRow);
    fieldLayout->setContentsMargins(10, 0, 0, 0);
    fieldLayout->setSpacing(0);
    PlainInputField::Options options;
    options.placeholder = QStringLiteral("File name");
    options.maxLength = 256;
    options.mono = true;
    options.onEdited = [this] { this->sheet.refresh(); };
    field = new PlainInputField(Binding<QString>::to(sheet.m_items[index].name), options, fieldRow);
    field->setFixedHeight(18);
    field->setAccessibleName(QStringLiteral("File name"));
    fieldLayout->addWidget(field, 1);
    extension = new QLabel(fieldRow);
    extension->setContentsMargins(0, 0, 10, 0);
    fieldLayout->addWidget(extension);
    chrome = new ThemedInputField(fieldRow, 7, false, this);
    chrome->setFixedHeight(30);
    layout->addWidget(chrome, 1);
    auto restyle = [this] {
      label->setFont(systemFont(12 * scale(), QFont::DemiBold));
      QPalette p = label->palette();
      p.setColor(QPalette::WindowText, pal().textHi);
      label->setPalette(p);
      sizes->setFont(ThemeHolder::shared().monoFont(10, QFont::Normal));
      p.setColor(QPalette::WindowText, pal().textMuted2);
      sizes->setPalette(p);
      extension->setFont(ThemeHolder::shared().monoFont(11, QFont::Normal));
      p.setColor(QPalette::WindowText, pal().textFaint2);
      extension->setPalette(p);
      refresh();
    };
    onThemeChange(this, restyle);
    restyle();
  }
  const Item& item() const { return sheet.m_items[index]; }
  void refresh() {
    label->setText(QFontMetrics(label->font()).elidedText(item().result.label, Qt::ElideRight, 132));
    extension->setVisible(!sheet.oneWorkbookMode());
    extension->setText(QLatin1Char('.') + rawValue(sheet.m_format));
    chrome->setOverlayOutline(isBlankName(item().name) ? withAlpha(pal().error, 0.55) : QColor());
    // A row left out is drawn faded.
    opacity->setOpacity(item().included ? 1.0 : 0.55);
    update();
    box->update();
  }

  ExportSheet& sheet;
  std::size_t index;
  PaintedButton* box;
  QLabel* label;
  QLabel* sizes;
  PlainInputField* field;
  QLabel* extension;
  ThemedInputField* chrome;
  QGraphicsOpacityEffect* opacity = new QGraphicsOpacityEffect(this);
};

ExportSheet::ExportSheet(AppModel& model, const QString& tabID, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), m_model(model), m_tabID(tabID), m_onClose(std::move(onClose)) {
  QWidget* header = sheetHeader();

  // The content: the form and the progress view.
  auto* content = new QWidget;
  auto* contentColumn = new QVBoxLayout(content);
  contentColumn->setContentsMargins(0, 0, 0, 0);
  contentColumn->addWidget(buildForm(content));
  contentColumn->addWidget(buildProgress(content));

  // The footers: the idle one and the one a running export shows.
  auto* footerBar = new QWidget;
  auto* footerColumn = new QVBoxLayout(footerBar);
  footerColumn->setContentsMargins(0, 0, 0, 0);
  footerColumn->addWidget(buildIdleFooter(footerBar));
  footerColumn->addWidget(buildRunningFooter(footerBar));

  auto* scaffold = new ModalScaffold(QStringLiteral("Export results"), kWidth, [this] { if (m_onClose) m_onClose(); },
                                     content, footerBar, header, this);
  m_scaffold = scaffold;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scaffold);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

  auto restyle = [this] {
    styleLabel(m_count, 11, QFont::Normal, pal().textMuted2);
    styleLabel(m_progressTitle, 14, QFont::DemiBold, pal().textHi);
    m_bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 3px; background: %1; }"
                                        "QProgressBar::chunk { border-radius: 3px; background: %2; }")
                             .arg(withAlpha(pal().textMuted2, 0.2).name(QColor::HexArgb), sheetHighlight().name()));
    update();
  };
  onThemeChange(this, restyle);
  restyle();
  m_model.service<ExportService>().runningExportByTab.subscribe(this, [this] { refreshProgress(); });
  load();
}

// The header: the badge, the title and the close button.
QWidget* ExportSheet::sheetHeader() {
  auto* header = new QWidget;
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(16, 11, 16, 11);
  headerRow->setSpacing(12);
  auto* badge = new PaintedButton(QSize(34, 34), [](QPainter& p, const QRectF& r, bool) {
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(sheetHighlight(), 0.12));
    p.drawPath(roundedPath(r, 9));
    strokeRounded(p, r.adjusted(0.5, 0.5, -0.5, -0.5), 9, withAlpha(sheetHighlight(), 0.22));
    paintSymbol(p, r, QStringLiteral("square.and.arrow.down"), symbolSide(14), sheetHighlight());
  }, header);
  badge->setFixedSize(34, 34);
  badge->setAttribute(Qt::WA_TransparentForMouseEvents);
  headerRow->addWidget(badge);
  auto* title = new QLabel(QStringLiteral("Export results"), header);
  Text::modalTitleStyle(title);
  headerRow->addWidget(title);
  headerRow->addStretch(1);
  headerRow->addWidget(new ModalCloseButton([this] { if (m_onClose) m_onClose(); }, header));
  return header;
}

// The form: the format cards, the Excel layout pills and the list of results with their names.
QWidget* ExportSheet::buildForm(QWidget* content) {
  m_form = new QWidget(content);
  auto* form = new QVBoxLayout(m_form);
  form->setContentsMargins(0, 0, 0, 0);
  form->setSpacing(14);
  form->addWidget(new SectionHeader(QStringLiteral("Format"), pal().textFaint2, m_form));
  form->addLayout(formatCards());
  form->addWidget(layoutPills());
  form->addLayout(resultsHeader());
  m_list = new QVBoxLayout;
  m_list->setSpacing(8);
  form->addLayout(m_list);
  return m_form;
}

QHBoxLayout* ExportSheet::formatCards() {
  auto* cards = new QHBoxLayout;
  cards->setSpacing(10);
  auto makeCard = [this](ExportFormat value, const QString& text) {
    auto* card = new PaintedButton(QSize(200, 52), [this, value, text](QPainter& p, const QRectF& r, bool) {
      const bool selected = m_format == value;
      p.setPen(Qt::NoPen);
      p.setBrush(selected ? withAlpha(sheetHighlight(), 0.08)
                          : (pal().isLight ? QColor::fromRgbF(0, 0, 0, 0.045) : QColor::fromRgbF(1, 1, 1, 0.03)));
      p.drawPath(roundedPath(r, 9));
      strokeRounded(p, r.adjusted(0.5, 0.5, -0.5, -0.5), 9, selected ? withAlpha(sheetHighlight(), 0.55) : pal().panelBorder);
      const double side = symbolSide(13);
      paintSymbol(p, QRectF(12, r.center().y() - side / 2, side, side), QStringLiteral("tablecells"), side,
                  selected ? sheetHighlight() : pal().textMuted2);
      p.setFont(systemFont(12.5 * scale(), QFont::DemiBold));
      p.setPen(pal().textHi);
      p.drawText(r.adjusted(12 + side + 10, 0, -12, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
    }, m_form);
    card->setFixedHeight(52);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    card->setAccessibleName(text);
    connect(card, &QAbstractButton::clicked, this, [this, value] { setFormat(value); });
    return card;
  };
  m_csvCard = makeCard(ExportFormat::csv, QStringLiteral("CSV"));
  m_excelCard = makeCard(ExportFormat::xlsx, QStringLiteral("Excel"));
  cards->addWidget(m_csvCard, 1);
  cards->addWidget(m_excelCard, 1);
  return cards;
}

QWidget* ExportSheet::layoutPills() {
  m_layoutRow = new QWidget(m_form);
  auto* pills = new QHBoxLayout(m_layoutRow);
  pills->setContentsMargins(0, 0, 0, 0);
  pills->setSpacing(10);
  auto makePill = [this](ExcelLayout value, const QString& text) {
    auto* pill = new PaintedButton(QSize(200, 30), [this, value, text](QPainter& p, const QRectF& r, bool) {
      const bool selected = m_layout == value;
      p.setPen(Qt::NoPen);
      p.setBrush(selected ? withAlpha(sheetHighlight(), 0.06) : QColor(Qt::transparent));
      p.drawPath(roundedPath(r, 7));
      strokeRounded(p, r.adjusted(0.5, 0.5, -0.5, -0.5), 7, selected ? withAlpha(sheetHighlight(), 0.4) : pal().panelBorder);
      const QColor mark = selected ? sheetHighlight() : pal().textMuted2;
      const QRectF circle(10, r.center().y() - 5.5, 11, 11);
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(mark, 1.2));
      p.drawEllipse(circle.adjusted(0.6, 0.6, -0.6, -0.6));
      if (selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(mark);
        p.drawEllipse(circle.adjusted(3, 3, -3, -3));
      }
      p.setFont(systemFont(11.5 * scale(), QFont::Medium));
      p.setPen(pal().textHi);
      p.drawText(r.adjusted(10 + 11 + 7, 0, -10, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
    }, m_layoutRow);
    pill->setFixedHeight(30);
    pill->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    pill->setAccessibleName(text);
    connect(pill, &QAbstractButton::clicked, this, [this, value] { setLayout(value); });
    return pill;
  };
  m_oneWorkbookPill = makePill(ExcelLayout::oneWorkbook, QStringLiteral("One workbook"));
  m_separatePill = makePill(ExcelLayout::separateFiles, QStringLiteral("Separate files"));
  pills->addWidget(m_oneWorkbookPill, 1);
  pills->addWidget(m_separatePill, 1);
  return m_layoutRow;
}

// "Results & file names" with "Select all" and "None".
QHBoxLayout* ExportSheet::resultsHeader() {
  auto* listHeader = new QHBoxLayout;
  listHeader->setContentsMargins(0, 4, 0, 0);
  m_listHeader = new SectionHeader(QStringLiteral("Results & file names"), pal().textFaint2, m_form);
  listHeader->addWidget(m_listHeader);
  listHeader->addStretch(1);
  m_selectAll = makeTextButton(QStringLiteral("Select all"), [] { return systemFont(11 * scale(), QFont::DemiBold); },
                               [] { return sheetHighlight(); }, m_form);
  connect(m_selectAll, &QAbstractButton::clicked, this, [this] { setAllIncluded(true); });
  m_selectNone = makeTextButton(QStringLiteral("None"), [] { return systemFont(11 * scale(), QFont::DemiBold); },
                                [] { return pal().textMuted2; }, m_form);
  connect(m_selectNone, &QAbstractButton::clicked, this, [this] { setAllIncluded(false); });
  listHeader->addWidget(m_selectAll);
  listHeader->addWidget(m_selectNone);
  return listHeader;
}

QWidget* ExportSheet::buildProgress(QWidget* content) {
  m_progress = new QWidget(content);
  auto* progress = new QVBoxLayout(m_progress);
  progress->setContentsMargins(0, 6, 0, 6);
  progress->setSpacing(14);
  auto* progressRow = new QHBoxLayout;
  progressRow->setSpacing(10);
  auto* symbol = new PaintedButton(QSize(18, 18), [](QPainter& p, const QRectF& r, bool) {
    paintSymbol(p, r, QStringLiteral("square.and.arrow.down"), symbolSide(14), sheetHighlight());
  }, m_progress);
  symbol->setFixedSize(18, 18);
  symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
  progressRow->addWidget(symbol);
  m_progressTitle = new QLabel(QStringLiteral("Exporting…"), m_progress);
  progressRow->addWidget(m_progressTitle);
  progressRow->addStretch(1);
  progress->addLayout(progressRow);
  m_bar = new QProgressBar(m_progress);
  m_bar->setTextVisible(false);
  m_bar->setFixedHeight(6);
  progress->addWidget(m_bar);
  return m_progress;
}

QWidget* ExportSheet::buildIdleFooter(QWidget* footerBar) {
  m_footer = new QWidget(footerBar);
  auto* idle = new QHBoxLayout(m_footer);
  idle->setContentsMargins(16, 12, 16, 12);
  idle->setSpacing(8);
  m_count = new QLabel(m_footer);
  idle->addWidget(m_count);
  idle->addStretch(1);
  auto* cancel = makeTextButton(QStringLiteral("Cancel"), [] { return systemFont(12.5 * scale()); },
                                [] { return pal().textMuted; }, m_footer);
  connect(cancel, &QAbstractButton::clicked, this, [this] { if (m_onClose) m_onClose(); });
  idle->addWidget(cancel);
  m_export = makeFooterPill([] {
    const ThemeHolder& t = ThemeHolder::shared();
    return FooterPillLook{QStringLiteral("square.and.arrow.down"), QStringLiteral("Export"), t.textOnHighlight(),
                          t.highlightColor(), QColor(), 14, true};
  }, m_footer);
  m_export->setAccessibleName(QStringLiteral("Export"));
  connect(m_export, &QAbstractButton::clicked, this, [this] { exportSelected(); });
  idle->addWidget(m_export);
  return m_footer;
}

QWidget* ExportSheet::buildRunningFooter(QWidget* footerBar) {
  m_runningFooter = new QWidget(footerBar);
  auto* running = new QHBoxLayout(m_runningFooter);
  running->setContentsMargins(16, 12, 16, 12);
  running->setSpacing(10);
  running->addStretch(1);
  m_cancelRunning = makeFooterPill([] {
    return FooterPillLook{{}, QStringLiteral("Cancel"), pal().error, withAlpha(pal().error, 0.12),
                          withAlpha(pal().error, 0.4), 13, true};
  }, m_runningFooter);
  connect(m_cancelRunning, &QAbstractButton::clicked, this, [this] {
    if (m_activeJobID) m_model.service<ExportService>().cancelExport(*m_activeJobID);
    if (m_onClose) m_onClose();
  });
  running->addWidget(m_cancelRunning);
  m_continue = makeFooterPill([] {
    const ThemeHolder& t = ThemeHolder::shared();
    return FooterPillLook{{}, QStringLiteral("Continue in background"), t.textOnHighlight(), t.highlightColor(),
                          QColor(), 14, false};
  }, m_runningFooter);
  connect(m_continue, &QAbstractButton::clicked, this, [this] { if (m_onClose) m_onClose(); });
  running->addWidget(m_continue);
  return m_runningFooter;
}

void ExportSheet::load() {
  m_items.clear();
  const QList<ExportableResult> results = m_model.service<ExportService>().exportableResults(m_tabID);
  m_items.reserve(std::size_t(results.size()));
  for (const ExportableResult& result : results) m_items.push_back({result, true, result.defaultName});
  buildRows();
  const auto running = m_model.service<ExportService>().runningExportByTab->constFind(m_tabID);
  m_activeJobID = running == m_model.service<ExportService>().runningExportByTab->cend() ? std::nullopt : std::optional<QString>(running->jobID);
  refresh();
  refreshProgress();
}

void ExportSheet::buildRows() {
  for (Row* row : m_rows) delete row;
  m_rows.clear();
  for (std::size_t i = 0; i < m_items.size(); ++i) {
    auto* row = new Row(*this, i, m_form);
    m_list->addWidget(row);
    m_rows.push_back(row);
  }
}

bool ExportSheet::canExport() const {
  bool any = false;
  for (const Item& item : m_items) {
    if (!item.included) continue;
    any = true;
    if (isBlankName(item.name)) return false;
  }
  return any;
}

QString ExportSheet::listHeaderText() const {
  return oneWorkbookMode() ? QStringLiteral("Results & sheet names") : QStringLiteral("Results & file names");
}

void ExportSheet::setFormat(ExportFormat format) {
  m_format = format;
  refresh();
}

void ExportSheet::setLayout(ExcelLayout layout) {
  m_layout = layout;
  refresh();
}

void ExportSheet::setAllIncluded(bool included) {
  for (Item& item : m_items) item.included = included;
  refresh();
}

void ExportSheet::refresh() {
  const bool running = m_activeJobID.has_value();
  m_form->setVisible(!running);
  m_footer->setVisible(!running);
  m_progress->setVisible(running);
  m_runningFooter->setVisible(running);
  m_layoutRow->setVisible(m_format == ExportFormat::xlsx);
  m_listHeader->setText(SectionHeader::captionText(listHeaderText()));
  std::size_t selected = 0;
  for (const Item& item : m_items) selected += item.included ? 1 : 0;
  m_count->setText(QString::number(selected) + QStringLiteral(" of ") + QString::number(m_items.size()) +
                   QStringLiteral(" selected"));
  const bool can = canExport();
  m_export->setEnabled(can);
  m_export->setToolTip(can ? QString() : QStringLiteral("Every selected result needs a file name"));
  for (Row* row : m_rows) row->refresh();
  // The body sits in the scaffold's scroll area, whose layout requests stop there: a row shown or
  // hidden (the Excel layout row, the form and the progress) asks the scaffold to measure again.
  if (m_scaffold) QCoreApplication::postEvent(m_scaffold, new QEvent(QEvent::LayoutRequest));
  for (QWidget* w : {static_cast<QWidget*>(m_csvCard), static_cast<QWidget*>(m_excelCard),
                     static_cast<QWidget*>(m_oneWorkbookPill), static_cast<QWidget*>(m_separatePill)}) {
    w->update();
  }
  update();
}

void ExportSheet::refreshProgress() {
  if (!m_activeJobID) return;
  const auto& running = m_model.service<ExportService>().runningExportByTab.get();
  const auto state = running.constFind(m_tabID);
  const bool present = state != running.cend();
  m_progressTitle->setText(present && state->cancelling ? QStringLiteral("Cancelling export…") : QStringLiteral("Exporting…"));
  const std::optional<double> fraction = present ? state->fraction() : std::nullopt;
  if (fraction) {
    m_bar->setRange(0, 1000);
    m_bar->setValue(int(*fraction * 1000));
  } else {
    m_bar->setRange(0, 0);
  }
  m_cancelRunning->setEnabled(!(present && state->cancelling));
  // The job ended: the sheet has nothing more to show.
  if (!present && !m_closing) {
    m_closing = true;
    QMetaObject::invokeMethod(this, [this] { if (m_onClose) m_onClose(); }, Qt::QueuedConnection);
  }
}

void ExportSheet::enterRunning(const QString& jobID) {
  m_activeJobID = jobID;
  refresh();
  refreshProgress();
}

void ExportSheet::exportSelected() {
  if (!canExport() || m_starting) return;
  QList<ExportChoice> choices;
  for (const Item& item : m_items) {
    if (item.included) choices.append({item.result, item.name});
  }
  m_error.reset();
  m_starting = true;
  (void)runStart(QPointer<ExportSheet>(this), m_tabID, choices, m_format, m_layout);
}

WendriftKit::Task<void> ExportSheet::runStart(QPointer<ExportSheet> self, QString tabID, QList<ExportChoice> choices,
                                              ExportFormat format, ExcelLayout layout) {
  ExportService& service = self->m_model.service<ExportService>();
  const std::optional<QString> jobID = co_await service.startExport(tabID, choices, format, layout);
  if (!self) co_return;
  self->m_starting = false;
  if (jobID) self->enterRunning(*jobID);
}

PaintedButton* ExportSheet::formatCard(ExportFormat format) const {
  return format == ExportFormat::csv ? m_csvCard : m_excelCard;
}
PaintedButton* ExportSheet::layoutPill(ExcelLayout layout) const {
  return layout == ExcelLayout::oneWorkbook ? m_oneWorkbookPill : m_separatePill;
}
PlainInputField* ExportSheet::nameField(int row) const { return m_rows.at(std::size_t(row))->field; }
PaintedButton* ExportSheet::selectionBox(int row) const { return m_rows.at(std::size_t(row))->box; }
QLabel* ExportSheet::extensionLabel(int row) const { return m_rows.at(std::size_t(row))->extension; }

}  // namespace Wendrift
