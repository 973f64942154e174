#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/Binding.h"

class QLabel;
class QPushButton;

namespace Wendrift {

class AppModel;
class DocumentToastBanner;
class DocumentToolbar;
class VResizeHandle;
class WindowState;

// The frame of one open document: the toolbar (and, when another window owns the document, the
// view-only banner with "Take over"), the caller's editor area with the tab's toast over its
// bottom, and the caller's bottom area, whose top edge drags its height. A view-only document's
// editor area and toolbar are disabled, so they take neither clicks nor keys nor focus, and the
// editor area is dimmed by a veil over it; the bottom area stays live. Main thread only.
class DocumentScaffold : public QWidget {
  Q_OBJECT
 public:
  // How much of the editor area shows through while another window owns the document.
  static constexpr double kViewOnlyOpacity = 0.7;

  DocumentScaffold(AppModel& model, const QString& tabID, bool isNotebook, Binding<bool> panelOpen, QWidget* content,
                   QWidget* toolbox, WindowState* window, QWidget* parent = nullptr);

  bool isViewOnly() const;
  double bottomHeight() const;
  // The height the bottom area has now: bottomHeight() while open, 45 while closed.
  double bottomAreaHeight() const;
  QString bannerText() const;
  QPushButton* takeOverButton() const { return m_takeOver; }
  DocumentToolbar* toolbar() const { return m_toolbar; }
  QWidget* content() const { return m_content; }
  QWidget* toolbox() const { return m_toolbox; }

  void takeOver();
  void bottomDragBegan();
  void bottomDragChanged(double offset);
  // The caller calls this after its open state changed (not for the initial value).
  void panelOpenChanged(bool open);
  // Rereads the model (owner, runs, heights).
  void refresh();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void layoutEditorArea();
  AppModel& m_model;
  QString m_tabID;
  bool m_isNotebook;
  Binding<bool> m_panelOpen;
  QPointer<WindowState> m_window;
  double m_dragStartHeight = 260;
  bool m_lastOpen = false;
  DocumentToolbar* m_toolbar;
  QWidget* m_banner;
  QLabel* m_bannerText;
  QPushButton* m_takeOver;
  QWidget* m_editorArea;
  QWidget* m_content;
  QWidget* m_veil;
  DocumentToastBanner* m_toast;
  QWidget* m_bottomArea;
  QWidget* m_toolbox;
  VResizeHandle* m_handle;
};

}  // namespace Wendrift
