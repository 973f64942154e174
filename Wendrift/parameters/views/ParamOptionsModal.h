#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

#include "parameters/ParamOptionsDraft.h"
#include "records/DocumentParameter.h"
#include "ui/Binding.h"

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace Wendrift {

class AppModel;
class CharCountBadge;
class ClipNoticeState;
class DisabledHelpTracker;
class ModalScaffold;
class SQLEditor;
namespace ParamFormParts {
class FieldFrame;
class PaintedButton;
}  // namespace ParamFormParts

// The options of one parameter, edited on a working copy (ParamOptionsDraft): NAME, TYPE, the
// SOURCE of a select's options (a list, or a query with its test, cache lifetime and time-out),
// the TIME ZONE and COLUMN TYPE of dates, the DEFAULT VALUE, and Delete, Cancel and Done. Only
// Done writes the copy back and only Delete removes the parameter; the query test is the one
// thing that writes at once (the tab's option cache). Closing while a test runs waits for it to
// stop ("Cancelling…"). Main thread only.
class ParamOptionsModal : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 400;
  ParamOptionsModal(AppModel& model, QString tabID, DocumentParameter param, std::function<void()> onClose,
                    QWidget* parent = nullptr);
  ~ParamOptionsModal() override;

  // The parameter shown: the working copy.
  const DocumentParameter& current() const;
  const std::optional<ParamOptionsDraft>& draft() const { return m_editor; }
  // Whether the working copy differs from the stored parameter: a click on the backdrop then
  // keeps the modal (Escape, Cancel and close still close it).
  bool holdsEdits() const;

  void setNameText(const QString& text);
  void selectType(ParamType type);
  void selectSource(ParamConfig::OptionSource source);
  void setOptionListText(const QString& text);
  void setQueryText(const QString& text);
  void runTest();
  void formatQuery();
  void setQueryTimeout(std::int64_t seconds);
  void setLifetimeText(const QString& text);
  void toggleNeverExpires();
  void pickZone(const QString& zone);
  void setBindMode(ParamConfig::DateBindMode mode);
  Binding<QString> defaultTextBinding();
  Binding<bool> defaultBoolBinding();
  Binding<QStringList> defaultListBinding();
  void close();
  void save();
  void deleteParameter();
  void clearTestResult();

  bool testing() const { return m_testing; }
  bool cancelling() const { return m_cancelling; }
  std::optional<std::int64_t> testCount() const { return m_testCount; }
  std::optional<std::int64_t> testMs() const { return m_testMs; }
  const std::optional<QString>& testError() const { return m_testError; }
  const std::optional<WendriftKit::Task<void>>& testTask() const { return m_testTask; }
  const QString& nameText() const { return m_nameText; }
  // Done's block: the name (mend of the empty or taken name) or the untested query.
  std::optional<QString> nameBlock() const;
  bool saveBlocked() const;
  bool doneEnabled() const;

  QLineEdit* nameField() const { return m_nameField; }
  QLabel* nameErrorLabel() const { return m_nameError; }
  QAbstractButton* doneButton() const;
  QAbstractButton* testButton() const;
  QLabel* testResultLabel() const { return m_testResult; }
  QString testButtonText() const;
  QPlainTextEdit* optionListEditor() const { return m_optionList; }
  ClipNoticeState* clip() const { return m_clip; }
  WendriftKit::Observable<bool> typePopoverOpen{false};
  WendriftKit::Observable<bool> defaultPopoverOpen{false};
  WendriftKit::Observable<bool> tzPopoverOpen{false};

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void edit(const std::function<void(DocumentParameter&)>& change);
  void rebuildSections();
  void refreshState();
  void finishTest(std::optional<std::int64_t> count, std::optional<QString> error, std::int64_t ms);
  void finishClose();
  // The editor's parts, top to bottom; the sections between type and footer follow the type.
  QWidget* nameSection(QWidget* content);
  QWidget* typeSection(QWidget* content);
  QWidget* footerBar();
  QWidget* sourceSection();
  // The source section's parts.
  void addOptionList(QVBoxLayout& column, QWidget* section);
  SQLEditor* optionQueryEditor(QWidget* section);
  QHBoxLayout* queryTestRow(QWidget* section);
  QWidget* cacheBlock(QWidget* section);
  QWidget* timeoutBlock(QWidget* section);
  QWidget* dateSections();
  QWidget* defaultSection();
  QWidget* defaultEditor(QWidget* parent);
  // The default's editor by type.
  QWidget* numberDefault(QWidget* parent);
  QWidget* booleanDefault(QWidget* parent);
  QWidget* selectDefault(bool multi, QWidget* parent);
  QWidget* singleSelectTrigger(QWidget* parent);
  QWidget* multiSelectBox(QWidget* parent);
  friend WendriftKit::Task<void> runModalTest(QPointer<ParamOptionsModal> modal, AppModel* model,
                                              DocumentParameter param, QString tabID);
  friend WendriftKit::Task<void> closeAfterTest(QPointer<ParamOptionsModal> modal, WendriftKit::Task<void> test);

  AppModel& m_model;
  QString m_tabID;
  DocumentParameter m_param;
  std::function<void()> m_onClose;
  std::optional<ParamOptionsDraft> m_editor;
  std::optional<std::int64_t> m_testCount;
  std::optional<std::int64_t> m_testMs;
  std::optional<QString> m_testError;
  bool m_testing = false;
  std::optional<WendriftKit::Task<void>> m_testTask;
  bool m_cancelling = false;
  bool m_keepTestRunning = false;
  int m_fmtTick = 0;
  QString m_nameText;
  ClipNoticeState* m_clip;
  ModalScaffold* m_scaffold = nullptr;
  QLineEdit* m_nameField = nullptr;
  ParamFormParts::FieldFrame* m_nameFrame = nullptr;
  QLabel* m_nameError = nullptr;
  CharCountBadge* m_nameCount = nullptr;
  ParamFormParts::PaintedButton* m_typeTrigger = nullptr;
  QWidget* m_sections = nullptr;
  QVBoxLayout* m_sectionsLayout = nullptr;
  QPlainTextEdit* m_optionList = nullptr;
  QLabel* m_optionPlaceholder = nullptr;
  SQLEditor* m_query = nullptr;
  ParamFormParts::PaintedButton* m_test = nullptr;
  ParamFormParts::PaintedButton* m_format = nullptr;
  QLabel* m_testResult = nullptr;
  ParamFormParts::PaintedButton* m_done = nullptr;
  ParamFormParts::PaintedButton* m_cancel = nullptr;
  DisabledHelpTracker* m_doneHelp = nullptr;
  QList<std::function<void()>> m_refreshers;
};

}  // namespace Wendrift
