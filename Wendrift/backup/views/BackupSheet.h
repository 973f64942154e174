#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <WendriftKit/Task.h>

#include "records/BackupPreview.h"

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace Wendrift {

class AppModel;
class PaintedButton;

// The backup sheet: local profiles to export to a file, or the profiles of a previewed file to
// add as fresh copies, with the chats option, progress, Cancel and the job's error.
class BackupSheet : public QWidget {
 public:
  struct ProfileRow {
    // Export: the profile's id; import: its index in the file in decimal.
    QString id;
    QString name;
    std::int64_t documentCount = 0;
    std::int64_t chatCount = 0;
    bool nameExistsLocally = false;
    bool included = true;
  };

  BackupSheet(AppModel& model, BackupSheetMode mode, std::function<void()> onClose, QWidget* parent = nullptr);
  ~BackupSheet() override;

  static constexpr double kWidth = 480;

  // "· 3 documents · 2 chats": the chats part only when chats are offered, on and the row has some.
  static QString countsText(const ProfileRow& row, bool chatsShown);
  // "3 of 10 documents"; the plural unless `total` is exactly 1.
  static QString progressText(std::int64_t done, std::int64_t total);

  // ---- State and actions, for the tests ----
  const std::vector<ProfileRow>& rows() const { return m_rows; }
  bool includeChats() const { return m_includeChats; }
  bool working() const { return m_working; }
  const std::optional<QString>& error() const { return m_error; }
  bool anyIncluded() const;
  bool anyRowHasChats() const;
  void toggleRow(int index);
  void toggleChats();
  void start();
  void cancelOrClose();
  PaintedButton* primaryButton() const { return m_primary; }

 private:
  // The sheet's parts, top to bottom.
  QWidget* sheetHeader(const QString& title, bool exporting, QLabel*& explanation);
  QWidget* chatsBlock(QWidget* content, bool exporting);
  QWidget* progressBlock(QWidget* content);
  QWidget* footerBar();
  void loadRows();
  void rebuildRows();
  void refresh();
  QString primaryLabel() const;
  void finish(std::optional<QString> error, bool close);
  static WendriftKit::Task<void> runExport(QPointer<BackupSheet> self, AppModel& model, QSet<QString> ids,
                                           bool chats);
  static WendriftKit::Task<void> runImport(QPointer<BackupSheet> self, AppModel& model, QByteArray data,
                                           QSet<QString> ids, bool chats);

  AppModel& m_model;
  BackupSheetMode m_mode;
  std::function<void()> m_onClose;
  std::vector<ProfileRow> m_rows;
  bool m_includeChats = false;
  std::optional<QString> m_error;
  bool m_working = false;
  std::optional<std::pair<std::int64_t, std::int64_t>> m_progress;
  std::optional<WendriftKit::Task<void>> m_task;

  QVBoxLayout* m_rowsColumn = nullptr;
  QWidget* m_chatsBlock = nullptr;
  PaintedButton* m_chatsOption = nullptr;
  QWidget* m_progressBlock = nullptr;
  QProgressBar* m_bar = nullptr;
  QLabel* m_progressLabel = nullptr;
  QLabel* m_errorLabel = nullptr;
  QLabel* m_emptyLabel = nullptr;
  PaintedButton* m_primary = nullptr;
  QWidget* m_scaffold = nullptr;
  std::vector<PaintedButton*> m_rowButtons;
};

}  // namespace Wendrift
