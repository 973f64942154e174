#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

#include <functional>

#include "ui/KitPaintingParts.h"

class QLineEdit;
class QStackedLayout;

namespace Wendrift {

class RevealFullTextModifier;
class SymbolButton;

// A one-line title renamed in place: a double click on it, or the pencil shown while hovered,
// turns it into a field; Return or leaving the field commits (trimmed, at most 32 characters,
// a blank edit keeps the old title), Escape cancels. Main thread only.
class EditableTitle : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    QFont font;
    QColor color;
    double maxWidth = 300;
  };
  EditableTitle(QString title, std::function<void(const QString&)> onCommit, Options options,
                QWidget* parent = nullptr);
  void setTitle(const QString& title);
  // The font and colour follow the theme: the owner hands in new ones after a change.
  void setLook(const QFont& font, const QColor& color);
  // With `on` true the control starts editing by itself (once per true), calling `onAutoBegin`.
  void setAutoBegin(bool on, std::function<void()> onAutoBegin);
  void beginEditing();
  void commit();
  void cancel();
  bool isEditing() const { return m_editing; }
  QString draft() const;
  void setDraft(const QString& text);
  QLineEdit* field() const { return m_field; }
  SymbolButton* pencil() const { return m_pencil; }
  // Shows the whole title when the pointer rests on a cut one.
  RevealFullTextModifier* reveal() const { return m_reveal; }
  QSize sizeHint() const override;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void applyState();
  void makeReveal();
  QString m_title;
  std::function<void(const QString&)> m_onCommit;
  Options m_options;
  bool m_editing = false;
  bool m_hovering = false;
  QLineEdit* m_field;
  SymbolButton* m_pencil;
  RevealFullTextModifier* m_reveal = nullptr;
  // The title as last drawn and what it was drawn from.
  KeptPainting m_kept;
  QString m_keptTitle;
  QFont m_keptFont;
  QColor m_keptColor;
  double m_keptMaxWidth = -1;
};

}  // namespace Wendrift
