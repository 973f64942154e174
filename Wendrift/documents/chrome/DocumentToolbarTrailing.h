#pragma once

#include <QWidget>

#include "ui/SymbolButton.h"

namespace Wendrift {

class LoadingDots;
class ZoduTypingIndicator;

class AppModel;

// "fmt": formats the SQL of the tab's document in one undoable step; off while the tab reviews
// a suggestion or shows its diff. Main thread only.
class FormatSQLButton : public QAbstractButton {
  Q_OBJECT
 public:
  FormatSQLButton(AppModel& model, const QString& tabID, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {26, 26}; }
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AppModel& m_model;
  QString m_tabID;
};

// Whether this tab's results stay on disk across relaunches; a click stores the opposite as the
// tab's own choice. Main thread only.
class ResultsDiskToggle : public SymbolButton {
  Q_OBJECT
 public:
  ResultsDiskToggle(AppModel& model, const QString& tabID, QWidget* parent = nullptr);
  bool onDisk() const;
  void refresh();

 private:
  AppModel& m_model;
  QString m_tabID;
};

// The trailing group of a document's bottom-panel header: the caller's leading view, then the
// diff toggle, format, results-on-disk and export places. Main thread only.
class DocumentToolbarTrailing : public QWidget {
  Q_OBJECT
 public:
  DocumentToolbarTrailing(AppModel& model, const QString& tabID, QWidget* leading, QWidget* parent = nullptr);

 private:
  FormatSQLButton* m_format;
  ResultsDiskToggle* m_disk;
};

// The placeholder shown while a document's content loads: the typing indicator and the loading
// dots on `panelBg`. Main thread only.
class DocumentContentLoadingView : public QWidget {
  Q_OBJECT
 public:
  explicit DocumentContentLoadingView(QWidget* parent = nullptr);
  LoadingDots* dots() const { return m_dots; }
  ZoduTypingIndicator* indicator() const { return m_indicator; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  ZoduTypingIndicator* m_indicator;
  LoadingDots* m_dots;
};

}  // namespace Wendrift

namespace Wendrift {
// Formats every SQL cell of the tab's document (a query tab's one) as one undo step and saves
// the cells that changed; nothing while the document loads.
void formatSQLCells(AppModel& model, const QString& tabID);
}  // namespace Wendrift
