#pragma once
#include <QHash>
#include <QPointer>
#include <QPointF>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

#include <WendriftKit/Task.h>

#include "parameters/ParamChange.h"
#include "records/DocumentParameter.h"

class QLabel;
class QScrollArea;
class QStackedWidget;
class QVariantAnimation;

namespace Wendrift {

class AppModel;
class SpanningFlowGrid;
namespace ParamFormParts {
class PaintedButton;
}

// The handle of a card: the drag starts after 3 points of movement, measured in global
// coordinates; every move reports the translation since the press, the release ends it.
class CardDragHandle : public QWidget {
  Q_OBJECT
 public:
  CardDragHandle(std::function<void(QPointF)> onMove, std::function<void()> onEnd, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void(QPointF)> m_onMove;
  std::function<void()> m_onEnd;
  std::optional<QPointF> m_pressAt;
  bool m_dragging = false;
};

// One parameter as a card: the handle, the name (struck through when removed), the reload and
// options buttons, and the editor by type, which writes the tab's live value (text and numbers
// with the debounced re-run). A ghost card shows the change badge and the type's raw name
// instead. Main thread only.
class ParameterCard : public QWidget {
  Q_OBJECT
 public:
  ParameterCard(AppModel& model, QString tabID, DocumentParameter param, std::optional<ParamChange> change, bool ghost,
                std::function<void(QPointF)> onReorder, std::function<void()> onReorderEnd, QWidget* parent = nullptr);

  const DocumentParameter& parameter() const { return m_param; }
  bool ghost() const { return m_ghost; }
  std::optional<ParamChange> change() const { return m_change; }
  // Shows the tab's current value when it differs from what the editor shows.
  void syncValue();
  // The values the editor shows, as last synced.
  const QStringList& shownValues() const { return m_shown; }
  QWidget* editor() const { return m_editor; }
  QWidget* reloadButton() const { return m_reload; }
  QWidget* optionsButton() const { return m_options; }
  CardDragHandle* handle() const { return m_handle; }
  QLabel* nameLabel() const { return m_name; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* makeEditor();
  AppModel& m_model;
  QString m_tabID;
  DocumentParameter m_param;
  std::optional<ParamChange> m_change;
  bool m_ghost;
  QStringList m_shown;
  CardDragHandle* m_handle = nullptr;
  QLabel* m_name = nullptr;
  QWidget* m_reload = nullptr;
  QWidget* m_options = nullptr;
  QWidget* m_editor = nullptr;
  std::function<void()> m_sync;
};

// The parameters section of a document: the header (count, auto-run switch, "Add parameter"),
// the cards in a spanning grid with drag reordering and the ghost cards of a comparison, or the
// empty state. Shown, it loads the live values the tab's results engine keeps. Main thread only.
class ParametersPanel : public QWidget {
  Q_OBJECT
 public:
  ParametersPanel(AppModel& model, QString tabID, QWidget* parent = nullptr);
  ~ParametersPanel() override;

  void addParameter();
  void toggleAutoRun();
  // The drag of the card of `id` moved by `translation` / ended.
  void dragChanged(const QString& id, QPointF translation);
  void dragEnded();

  QList<ParameterCard*> cards() const;
  ParameterCard* card(const QString& id) const;
  bool showsEmptyState() const;
  QLabel* countBadge() const { return m_count; }
  ParamFormParts::PaintedButton* autoRunButton() const { return m_autoRun; }
  ParamFormParts::PaintedButton* addButton() const { return m_add; }
  std::optional<QString> draggingID() const { return m_draggingID; }
  std::optional<QStringList> dropOrder() const { return m_dropOrder; }
  QLabel* floatingCard() const { return m_floating; }
  // How many cards the panel has redrawn for value changes (a value change redraws its card only).
  int valueRedraws() const { return m_valueRedraws; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildHeader();
  QStackedWidget* buildBody();
  // Rebuilds on the tab's parameters, its versions or the compared version; restyles on auto-run.
  void observeStore();
  void restyleCount();
  void rebuild();
  void valuesChanged();
  void placeDropOrder();
  void grabFloating();
  AppModel& m_model;
  QString m_tabID;
  QLabel* m_count;
  ParamFormParts::PaintedButton* m_autoRun;
  ParamFormParts::PaintedButton* m_add;
  QStackedWidget* m_body;
  QWidget* m_empty;
  QScrollArea* m_scroll;
  QWidget* m_gridHost;
  SpanningFlowGrid* m_grid;
  QLabel* m_floating;
  QList<DocumentParameter> m_builtFrom;
  std::optional<ParameterChangeSet> m_builtChanges;
  std::optional<QString> m_draggingID;
  QPointF m_dragOffset;
  QHash<QString, QRect> m_dragFrames;
  std::optional<QStringList> m_dropOrder;
  std::optional<WendriftKit::ScopedTask> m_load;
  QList<QPointer<QVariantAnimation>> m_springs;
  bool m_rebuildQueued = false;
  bool m_valuesQueued = false;
  int m_valueRedraws = 0;
};

}  // namespace Wendrift
