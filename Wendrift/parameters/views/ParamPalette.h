#pragma once
#include <QHash>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

#include <WendriftKit/Task.h>

#include "records/DocumentParameter.h"
#include "ui/Binding.h"

class QAbstractButton;
class QScrollArea;
class QShortcut;
class QVBoxLayout;

namespace Wendrift {

class AppModel;

// The palette of a document's parameters: one row per parameter with the card's editor bound to
// a staged copy, seeded when shown from the live values (after loading those the tab's engine
// keeps) and the defaults; "Save" (Ctrl+S) applies the staged values, "Save & Run" (Ctrl+Return)
// applies them and runs the document; any other close drops them. Main thread only.
class ParamPalette : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 560;
  ParamPalette(AppModel& model, QString tabID, std::function<void()> dismiss, QWidget* parent = nullptr);
  ~ParamPalette() override;

  // Loads the engine's live values, then seeds the staged copy.
  void seed();
  void commit(bool run);

  const QHash<QString, QStringList>& staged() const { return m_staged; }
  Binding<QStringList> stagedListBinding(const QString& name);
  Binding<QString> stagedTextBinding(const QString& name);
  Binding<bool> stagedBoolBinding(const QString& name);
  // The row editors by parameter id, as built.
  QWidget* editor(const QString& id) const { return m_editors.value(id); }
  QAbstractButton* saveButton() const { return m_save; }
  QAbstractButton* saveAndRunButton() const { return m_saveRun; }
  bool showsEmptyState() const;
  // The staged values as the seeding leaves them; for seeding after the load.
  void seedFromStore();

 private:
  void rebuild();
  QWidget* makeEditor(const DocumentParameter& param, QWidget* parent);
  AppModel& m_model;
  QString m_tabID;
  std::function<void()> m_dismiss;
  QHash<QString, QStringList> m_staged;
  QList<DocumentParameter> m_builtFrom;
  QWidget* m_empty;
  QScrollArea* m_scroll;
  QWidget* m_rows;
  QVBoxLayout* m_rowsLayout;
  QWidget* m_footerRule;
  QWidget* m_footer;
  QAbstractButton* m_save;
  QAbstractButton* m_saveRun;
  QShortcut* m_saveKey;
  QShortcut* m_runKey;
  QHash<QString, QWidget*> m_editors;
  QHash<QString, std::function<void()>> m_syncs;
  std::optional<WendriftKit::ScopedTask> m_seeding;
  bool m_rebuildQueued = false;
};

}  // namespace Wendrift
