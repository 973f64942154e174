#pragma once
#include <QAbstractButton>
#include <QColor>
#include <QDateTime>
#include <QLineEdit>
#include <QWidget>

#include <functional>

class QPainter;
class QScrollArea;
class QVBoxLayout;

// Pieces the date, range and zone pickers share: the current moment, the input frame, the
// unframed entry, the search row and the list row with its check mark. Main thread only.
namespace Wendrift::PickerParts {

// The current moment on the kit's clock (tests set a manual one).
QDateTime now();

// A label's text colour.
void setTextColour(QWidget* label, const QColor& color);

// A borderless vertical list in a scroll area that lets the popup's fill show through: rows go
// into `rows` before its closing stretch (insertRow).
struct ScrollList {
  QScrollArea* scroll;
  QWidget* list;
  QVBoxLayout* rows;
  void insertRow(QWidget* row) const;
};
ScrollList makeScrollList(QWidget* parent, const QMargins& inset, int spacing);

// The input look: a rounded rectangle filled `inputBg`, outlined `outline` `width` wide.
void paintInputFrame(QPainter& painter, const QRectF& rect, double radius, const QColor& outline, double width);

// A one-line entry without chrome of its own: transparent, `textHi` on the caller's frame,
// the given font; it follows the theme.
class PlainEntry : public QLineEdit {
  Q_OBJECT
 public:
  PlainEntry(std::function<QFont()> font, QWidget* parent = nullptr);
  // Focus in and out, for the frame's outline.
  std::function<void(bool)> onFocus;

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void restyle();
  std::function<QFont()> m_font;
};

// The search row of a picker list: a magnifying glass, the entry and, while the raw text is not
// empty, a clear button ("Clear"). Framed as an input when `framed`.
class SearchRow : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    QString placeholder;
    double fontSize = 12.5;  // × font scale
    int height = 36;
    int inset = 11;
    bool framed = false;
    std::function<QColor()> glassColor;
  };
  SearchRow(Options options, std::function<void(const QString&)> onSearch, QWidget* parent = nullptr);

  PlainEntry* entry() const { return m_entry; }
  QAbstractButton* clearButton() const { return m_clear; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Options m_options;
  PlainEntry* m_entry;
  QAbstractButton* m_clear;
};

// A one-point line in `border`, across (horizontal) or down (vertical).
class Divider : public QWidget {
  Q_OBJECT
 public:
  explicit Divider(Qt::Orientation orientation, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A symbol drawn at the size of text of `pointSize` (not scaled), taking no input.
class SymbolLabel : public QWidget {
  Q_OBJECT
 public:
  SymbolLabel(QString name, double pointSize, std::function<QColor()> color, QWidget* parent = nullptr);
  void setSymbol(const QString& name);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_name;
  double m_point;
  std::function<QColor()> m_color;
};

// A full-width button filled with the highlight colour (at 0.4 while disabled), its semibold
// label in the text colour for the highlight.
class FilledButton : public QAbstractButton {
  Q_OBJECT
 public:
  FilledButton(const QString& text, int height, double radius, double fontSize, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  double m_radius;
  double m_fontSize;
};

// One row of a picker list: a title (semibold when marked), an optional faint second line, an
// optional trailing mono text, and the check mark while marked, on a rounded highlight tint at
// 0.12 while marked. The whole row takes clicks.
class PickRow : public QAbstractButton {
  Q_OBJECT
 public:
  struct Content {
    QString title;
    QString subtitle;
    std::function<QString()> trailing;  // read at each paint (offsets change with time)
    int height = 38;
    int inset = 9;
  };
  PickRow(Content content, bool marked, QWidget* parent = nullptr);

  bool marked() const { return m_marked; }
  const Content& content() const { return m_content; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Content m_content;
  bool m_marked;
};

}  // namespace Wendrift::PickerParts
