#include "backup/views/BackupSheet.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include <WendriftAI/ChatEngine.h>
#include <WendriftKit/IsCancellation.h>

#include "connections/FormPieces.h"
#include "export/ExportService.h"
#include "ui/PaintedButton.h"
#include "backup/BackupService.h"
#include "model/AppModel.h"
#include "platform/Prompter.h"
#include "ui/KitPaintingParts.h"
#include "ui/ModalCloseButton.h"
#include "ui/ModalScaffold.h"
#include "ui/SectionHeader.h"
#include "ui/SymbolIcon.h"
#include "ui/Text.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {
namespace {

QColor backupHighlight() { return ThemeHolder::shared().highlightColor(); }

void backupStyleLabel(QLabel* label, double size, QFont::Weight weight, const QColor& color) {
  label->setFont(systemFont(size * scale(), weight));
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, color);
  label->setPalette(p);
}

QString backupPlural(std::int64_t count, const char* word) {
  return QString::number(count) + QLatin1Char(' ') + QLatin1String(word) + (count == 1 ? QString() : QStringLiteral("s"));
}

void paintBackupCheckbox(QPainter& p, const QRectF& box, bool on) {
  paintSymbol(p, box, on ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square"), symbolSide(13),
              on ? backupHighlight() : pal().textMuted2);
}

QString backupErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const WendriftKit::UserFacingError& e) {
    return e.errorDescription().value_or(WendriftKit::UserFacingError::genericDescription());
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
}

}  // namespace

QString BackupSheet::countsText(const ProfileRow& row, bool chatsShown) {
  QString text = QStringLiteral("\u00B7 ") + backupPlural(row.documentCount, "document");
  if (chatsShown && row.chatCount > 0) text += QStringLiteral(" \u00B7 ") + backupPlural(row.chatCount, "chat");
  return text;
}

QString BackupSheet::progressText(std::int64_t done, std::int64_t total) {
  return QString::number(done) + QStringLiteral(" of ") + backupPlural(total, "document");
}

BackupSheet::BackupSheet(AppModel& model, BackupSheetMode mode, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), m_model(model), m_mode(std::move(mode)), m_onClose(std::move(onClose)) {
  const bool exporting = m_mode.isExport();
  const QString title = exporting ? QStringLiteral("Export backup") : QStringLiteral("Import backup");
  auto close = [this] { if (m_onClose) m_onClose(); };

  QLabel* explanation = nullptr;
  QWidget* header = sheetHeader(title, exporting, explanation);

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  column->addWidget(new SectionHeader(QStringLiteral("Profiles"), pal().textFaint2, content));
  auto* rowsHolder = new QWidget(content);
  m_rowsColumn = new QVBoxLayout(rowsHolder);
  m_rowsColumn->setContentsMargins(0, 0, 0, 0);
  m_rowsColumn->setSpacing(8);
  column->addWidget(rowsHolder);
  m_emptyLabel = new QLabel(QStringLiteral("No profiles in this file."), content);
  column->addWidget(m_emptyLabel);

  column->addWidget(chatsBlock(content, exporting));
  column->addWidget(progressBlock(content));
  m_errorLabel = new QLabel(content);
  m_errorLabel->setWordWrap(true);
  // A fixed width gives the wrapped text a definite height for the scaffold to measure.
  m_errorLabel->setFixedWidth(int(kWidth) - 40);
  m_errorLabel->setTextFormat(Qt::PlainText);
  column->addWidget(m_errorLabel);

  QWidget* footer = footerBar();

  auto* scaffold = new ModalScaffold(title, kWidth, close, content, footer, header, this);
  m_scaffold = scaffold;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scaffold);

  auto restyle = [this, explanation] {
    backupStyleLabel(explanation, 11, QFont::Normal, pal().textMuted2);
    backupStyleLabel(m_emptyLabel, 11.5, QFont::Normal, pal().textMuted2);
    backupStyleLabel(m_progressLabel, 11, QFont::Normal, pal().textMuted2);
    backupStyleLabel(m_errorLabel, 11.5, QFont::Normal, pal().error);
    m_bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 3px; background: %1; }"
                                        "QProgressBar::chunk { border-radius: 3px; background: %2; }")
                             .arg(withAlpha(pal().textMuted2, 0.2).name(QColor::HexArgb), backupHighlight().name()));
    refresh();
  };
  onThemeChange(this, restyle);
  loadRows();
  restyle();
}

// The header: the tile, the title over what the sheet does, and the close button.
QWidget* BackupSheet::sheetHeader(const QString& title, bool exporting, QLabel*& explanation) {
  auto* header = new QWidget;
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(16, 11, 16, 11);
  headerRow->setSpacing(12);
  const QString symbol = exporting ? QStringLiteral("square.and.arrow.up") : QStringLiteral("square.and.arrow.down");
  auto* tile = new PaintedButton(QSize(34, 34), [symbol](QPainter& p, const QRectF& r, bool) {
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(backupHighlight(), 0.12));
    p.drawPath(roundedPath(r, 9));
    strokeRounded(p, r.adjusted(0.5, 0.5, -0.5, -0.5), 9, withAlpha(backupHighlight(), 0.22));
    paintSymbol(p, r, symbol, symbolSide(14), backupHighlight());
  }, header);
  tile->setFixedSize(34, 34);
  tile->setAttribute(Qt::WA_TransparentForMouseEvents);
  headerRow->addWidget(tile, 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  auto* titleLabel = new QLabel(title, header);
  Text::modalTitleStyle(titleLabel);
  explanation = new QLabel(
      exporting ? QStringLiteral("Your notebooks and query editors as JSON \u2014 in full, with parameters and version "
                                 "history. Connections, settings, passwords, and results never leave this computer.")
                : QStringLiteral("Selected profiles are added as fresh copies \u2014 nothing already here is replaced "
                                 "or merged (a same-named profile just gets a second copy)."),
      header);
  explanation->setWordWrap(true);
  titles->addWidget(titleLabel);
  titles->addWidget(explanation);
  headerRow->addLayout(titles, 1);
  headerRow->addSpacing(8);
  headerRow->addWidget(new ModalCloseButton([this] { if (m_onClose) m_onClose(); }, header), 0, Qt::AlignTop);
  return header;
}

// "Also include": the chats option.
QWidget* BackupSheet::chatsBlock(QWidget* content, bool exporting) {
  m_chatsBlock = new QWidget(content);
  auto* chatsColumn = new QVBoxLayout(m_chatsBlock);
  chatsColumn->setContentsMargins(0, 4, 0, 0);
  chatsColumn->setSpacing(14);
  chatsColumn->addWidget(new SectionHeader(QStringLiteral("Also include"), pal().textFaint2, m_chatsBlock));
  const QString chatsNote = exporting ? QStringLiteral("Include each document's chats and their messages")
                                      : QStringLiteral("Bring each document's chats and their messages along");
  m_chatsOption = new PaintedButton(QSize(kWidth - 40, 34), [this, chatsNote](QPainter& p, const QRectF& r, bool) {
    paintBackupCheckbox(p, QRectF(r.left(), r.center().y() - 8, 16, 16), m_includeChats);
    p.setFont(systemFont(12.5 * scale(), QFont::Medium));
    p.setPen(pal().textHi);
    p.drawText(QRectF(r.left() + 25, r.top(), r.width() - 25, r.height() / 2 + 1), Qt::AlignLeft | Qt::AlignBottom,
               QStringLiteral("Chats"));
    p.setFont(systemFont(10.5 * scale(), QFont::Normal));
    p.setPen(pal().textMuted2);
    p.drawText(QRectF(r.left() + 25, r.center().y() + 1, r.width() - 25, r.height() / 2), Qt::AlignLeft | Qt::AlignTop,
               chatsNote);
  }, m_chatsBlock);
  m_chatsOption->setFixedHeight(34);
  connect(m_chatsOption, &QAbstractButton::clicked, this, [this] { toggleChats(); });
  chatsColumn->addWidget(m_chatsOption);
  return m_chatsBlock;
}

QWidget* BackupSheet::progressBlock(QWidget* content) {
  m_progressBlock = new QWidget(content);
  auto* progressColumn = new QVBoxLayout(m_progressBlock);
  progressColumn->setContentsMargins(0, 4, 0, 0);
  progressColumn->setSpacing(6);
  m_bar = new QProgressBar(m_progressBlock);
  m_bar->setTextVisible(false);
  m_bar->setFixedHeight(6);
  m_progressLabel = new QLabel(m_progressBlock);
  progressColumn->addWidget(m_bar);
  progressColumn->addWidget(m_progressLabel);
  return m_progressBlock;
}

// The footer: Cancel and the primary action.
QWidget* BackupSheet::footerBar() {
  auto* footer = new QWidget;
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(16, 11, 16, 11);
  footerRow->addStretch(1);
  auto* cancel = makeTextButton(QStringLiteral("Cancel"), [] { return systemFont(12 * scale(), QFont::Medium); },
                                [] { return pal().textMuted2; }, footer);
  connect(cancel, &QAbstractButton::clicked, this, [this] { cancelOrClose(); });
  footerRow->addWidget(cancel);
  m_primary = makeFooterPill([this] {
    const ThemeHolder& t = ThemeHolder::shared();
    const bool ready = anyIncluded() && !m_working;
    return FooterPillLook{{}, primaryLabel(), t.textOnHighlight(),
                          ready ? t.highlightColor() : withAlpha(t.highlightColor(), 0.4), QColor(), 14, false};
  }, footer);
  connect(m_primary, &QAbstractButton::clicked, this, [this] { start(); });
  footerRow->addWidget(m_primary);
  return footer;
}

BackupSheet::~BackupSheet() = default;

bool BackupSheet::anyIncluded() const {
  return std::any_of(m_rows.cbegin(), m_rows.cend(), [](const ProfileRow& row) { return row.included; });
}

bool BackupSheet::anyRowHasChats() const {
  return std::any_of(m_rows.cbegin(), m_rows.cend(), [](const ProfileRow& row) { return row.chatCount > 0; });
}

void BackupSheet::loadRows() {
  m_rows.clear();
  if (const auto* file = std::get_if<BackupSheetMode::ImportFile>(&m_mode.value)) {
    for (const BackupPreview::ProfileInfo& info : file->preview.profiles) {
      m_rows.push_back(ProfileRow{info.id, info.name, info.documentCount, info.chatCount, info.existsLocally, true});
    }
    m_includeChats = anyRowHasChats();
  } else {
    for (const Profile& profile : m_model.profiles.get()) {
      ProfileRow row{profile.id, profile.name, 0, 0, false, true};
      for (const SessionTab& tab : m_model.tabsByProfile->value(profile.id)) {
        if (!isDocument(tab.kind)) continue;
        ++row.documentCount;
        row.chatCount += m_model.chatEngine().chatsForTab(tab.id).size();
      }
      m_rows.push_back(std::move(row));
    }
  }
  rebuildRows();
}

void BackupSheet::rebuildRows() {
  for (PaintedButton* button : m_rowButtons) button->deleteLater();
  m_rowButtons.clear();
  for (int i = 0; i < int(m_rows.size()); ++i) {
    auto* button = new PaintedButton(QSize(int(kWidth) - 40, 34), [this, i](QPainter& p, const QRectF& r, bool) {
      const ProfileRow& row = m_rows[std::size_t(i)];
      const QRectF card = r.adjusted(0.5, 0.5, -0.5, -0.5);
      p.setPen(Qt::NoPen);
      p.setBrush(row.included ? withAlpha(backupHighlight(), 0.06)
                              : (pal().isLight ? QColor(0, 0, 0, 11) : QColor(255, 255, 255, 8)));
      p.drawPath(roundedPath(card, 8));
      strokeRounded(p, card, 8, row.included ? withAlpha(backupHighlight(), 0.4) : pal().panelBorder);
      double x = r.left() + 11;
      paintBackupCheckbox(p, QRectF(x, r.center().y() - 8, 16, 16), row.included);
      x += 16 + 9;
      const QFont nameFont = systemFont(12.5 * scale(), QFont::Medium);
      const QFont countFont = systemFont(11 * scale(), QFont::Normal);
      const QString counts = countsText(row, (m_mode.isExport() || anyRowHasChats()) && m_includeChats);
      const double countsWidth = QFontMetricsF(countFont).horizontalAdvance(counts);
      const double tagWidth = row.nameExistsLocally ? 90 : 0;
      const double nameRoom = std::max(20.0, r.right() - 11 - x - countsWidth - 9 - tagWidth);
      p.setFont(nameFont);
      p.setPen(pal().textHi);
      const QString name = QFontMetricsF(nameFont).elidedText(row.name, Qt::ElideRight, nameRoom);
      p.drawText(QRectF(x, r.top(), nameRoom, r.height()), Qt::AlignLeft | Qt::AlignVCenter, name);
      x += QFontMetricsF(nameFont).horizontalAdvance(name) + 9;
      p.setFont(countFont);
      p.setPen(pal().textMuted2);
      p.drawText(QRectF(x, r.top(), countsWidth + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter, counts);
      x += countsWidth + 9;
      if (row.nameExistsLocally) {
        const QFont tagFont = systemFont(10.5 * scale(), QFont::DemiBold);
        const QString tag = QStringLiteral("adds a copy");
        const double w = QFontMetricsF(tagFont).horizontalAdvance(tag) + 12;
        const double h = QFontMetricsF(tagFont).height() + 4;
        const QRectF capsule(x, r.center().y() - h / 2, w, h);
        p.setPen(Qt::NoPen);
        p.setBrush(pal().isLight ? QColor(0, 0, 0, 23) : QColor(255, 255, 255, 15));
        p.drawPath(roundedPath(capsule, h / 2));
        p.setFont(tagFont);
        p.setPen(pal().textMuted2);
        p.drawText(capsule, Qt::AlignCenter, tag);
      }
    });
    button->setFixedHeight(34);
    button->setAccessibleName(m_rows[std::size_t(i)].name);
    connect(button, &QAbstractButton::clicked, this, [this, i] { toggleRow(i); });
    m_rowsColumn->addWidget(button);
    m_rowButtons.push_back(button);
  }
  refresh();
}

QString BackupSheet::primaryLabel() const {
  if (m_mode.isExport()) return m_working ? QStringLiteral("Exporting\u2026") : QStringLiteral("Export\u2026");
  return m_working ? QStringLiteral("Importing\u2026") : QStringLiteral("Import");
}

void BackupSheet::refresh() {
  m_emptyLabel->setVisible(m_rows.empty());
  m_chatsBlock->setVisible(m_mode.isExport() || anyRowHasChats());
  m_progressBlock->setVisible(m_working && m_progress.has_value());
  if (m_progress) {
    m_bar->setMaximum(int(std::clamp<std::int64_t>(std::max<std::int64_t>(m_progress->second, 1), 1, INT32_MAX)));
    m_bar->setValue(int(std::min<std::int64_t>(m_progress->first, m_bar->maximum())));
    m_progressLabel->setText(progressText(m_progress->first, m_progress->second));
  }
  m_errorLabel->setVisible(m_error.has_value());
  m_errorLabel->setText(m_error.value_or(QString()));
  // A wrapped label's minimum size is taken at a narrower width than it has, which would give the
  // body a scroll bar; its height at its own width is what it needs.
  m_errorLabel->setFixedHeight(m_error ? m_errorLabel->heightForWidth(m_errorLabel->width()) : 0);
  m_primary->setEnabled(!m_working && anyIncluded());
  // The pill fits its label, which changes while a job runs.
  const QFontMetricsF metrics(systemFont(12.5 * scale(), QFont::DemiBold));
  m_primary->setFixedWidth(int(std::ceil(metrics.horizontalAdvance(primaryLabel()) + 28)));
  m_primary->update();
  // The body sits in the scaffold's scroll area, where layout requests stop: a block shown or
  // hidden asks the scaffold to measure again.
  if (m_scaffold) QCoreApplication::postEvent(m_scaffold, new QEvent(QEvent::LayoutRequest));
  m_chatsOption->update();
  for (PaintedButton* button : m_rowButtons) button->update();
}

void BackupSheet::toggleRow(int index) {
  if (index < 0 || index >= int(m_rows.size())) return;
  m_rows[std::size_t(index)].included = !m_rows[std::size_t(index)].included;
  refresh();
}

void BackupSheet::toggleChats() {
  m_includeChats = !m_includeChats;
  refresh();
}

void BackupSheet::cancelOrClose() {
  if (m_working) {
    if (m_task) m_task->cancel();
    return;
  }
  if (m_onClose) m_onClose();
}

void BackupSheet::start() {
  if (m_working || !anyIncluded()) return;
  m_error.reset();
  m_progress.reset();
  m_working = true;
  QSet<QString> ids;
  for (const ProfileRow& row : m_rows) {
    if (row.included) ids.insert(row.id);
  }
  const bool chats = m_includeChats && (m_mode.isExport() || anyRowHasChats());
  refresh();
  if (const auto* file = std::get_if<BackupSheetMode::ImportFile>(&m_mode.value)) {
    m_task.emplace(runImport(this, m_model, file->data, std::move(ids), chats));
  } else {
    m_task.emplace(runExport(this, m_model, std::move(ids), chats));
  }
}

void BackupSheet::finish(std::optional<QString> error, bool close) {
  m_task.reset();
  m_error = std::move(error);
  if (close && m_onClose) m_onClose();
  m_working = false;
  refresh();
}

// The jobs outlive a closed sheet: an import still adds its profiles, an export still asks where
// to save. A failure told after the sheet closed goes to the model's import error.
WendriftKit::Task<void> BackupSheet::runExport(QPointer<BackupSheet> self, AppModel& model, QSet<QString> ids,
                                               bool chats) {
  QPointer<AppModel> owner(&model);
  std::optional<QString> failure;
  bool close = false;
  try {
    auto onProgress = [self](std::int64_t done, std::int64_t total) {
      if (!self) return;
      self->m_progress = std::pair(done, total);
      self->refresh();
    };
    const QByteArray bytes =
        co_await model.service<BackupService>().exportBackup(std::move(ids), chats, std::move(onProgress));
    const std::optional<QString> path =
        co_await Prompter::chooseSaveFile(self, QStringLiteral("Save Backup"), QStringLiteral("Backups (*.json)"),
                                          QStringLiteral("Wendrift backup.json"));
    if (path) {
      std::optional<QString> ledger;
      if (owner) ledger = owner->service<ExportService>().leftoverLedger();
      co_await BackupService::saveBackupFile(bytes, *path, std::move(ledger));
      close = true;
    }
  } catch (...) {
    if (!WendriftKit::isCancellation(std::current_exception())) failure = backupErrorText(std::current_exception());
  }
  if (self) {
    self->finish(failure, close);
  } else if (failure && owner) {
    owner->service<BackupService>().backupImportError.set(failure);
  }
}

WendriftKit::Task<void> BackupSheet::runImport(QPointer<BackupSheet> self, AppModel& model, QByteArray data,
                                               QSet<QString> ids, bool chats) {
  QPointer<AppModel> owner(&model);
  std::optional<QString> failure;
  try {
    auto onProgress = [self](std::int64_t done, std::int64_t total) {
      if (!self) return;
      self->m_progress = std::pair(done, total);
      self->refresh();
    };
    co_await model.service<BackupService>().importBackup(std::move(data), std::move(ids), chats,
                                                         std::move(onProgress));
  } catch (...) {
    if (!WendriftKit::isCancellation(std::current_exception())) failure = backupErrorText(std::current_exception());
  }
  if (self) {
    self->finish(failure, !failure);
  } else if (failure && owner) {
    owner->service<BackupService>().backupImportError.set(failure);
  }
}

}  // namespace Wendrift
