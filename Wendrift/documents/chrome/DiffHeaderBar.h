#pragma once

#include <QAbstractButton>
#include <QWidget>

namespace Wendrift {

class AppModel;

// The two-segment control between unified ("Inline") and side-by-side diffs; it writes
// the settings' `diffStyleSplit` and persists the settings only when the choice changes.
class DiffStylePicker : public QWidget {
  Q_OBJECT
 public:
  explicit DiffStylePicker(AppModel& model, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // Presses a segment: true for "Side by side".
  void choose(bool split);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QRectF segmentRect(int segment) const;
  AppModel& m_model;
};

// The texts the header shows for a tab, read from the document store.
struct DiffHeaderTexts {
  QString baseLabel;  // "Diff vs v3", empty without a base
  bool showCounts = false;
  QString additions;  // "+5"
  QString deletions;  // "−0"
  QString summary;    // the change phrases joined by " · ", or "No changes", or empty
};
DiffHeaderTexts diffHeaderTexts(AppModel& model, const QString& tabID);

// The row heading a comparison: which version it is against, the line counts, the other changes
// and the style picker. Redrawn when the tab's document, versions or the theme change.
class DiffHeaderBar : public QWidget {
  Q_OBJECT
 public:
  DiffHeaderBar(AppModel& model, const QString& tabID, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {600, 32}; }
  DiffHeaderTexts texts() const { return diffHeaderTexts(m_model, m_tabID); }
  DiffStylePicker* picker() const { return m_picker; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  AppModel& m_model;
  QString m_tabID;
  DiffStylePicker* m_picker;
};

// The toolbar button between a tab's editor and its comparison; invisible while the tab has no
// version.
struct DiffToggleLook {
  bool visible = false;
  bool isOn = false;
  QString symbol;
  QString toolTip;
};
DiffToggleLook diffToggleLook(AppModel& model, const QString& tabID);
// Switches the tab between editor and comparison; entering it with parameters changed against
// the base opens the bottom panel on the parameters.
void toggleDiffView(AppModel& model, const QString& tabID);
// Whether the tab's parameters differ from its base version's (none when the base has none).
bool hasParameterChanges(AppModel& model, const QString& tabID);

class DiffViewToggle : public QAbstractButton {
  Q_OBJECT
 public:
  DiffViewToggle(AppModel& model, const QString& tabID, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {26, 26}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  AppModel& m_model;
  QString m_tabID;
};

}  // namespace Wendrift
