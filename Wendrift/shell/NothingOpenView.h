#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

#include "onboarding/ZoduEmptyScene.h"

namespace Wendrift {

class AppModel;

// The colours of the empty state, one set per palette.
struct EmptyStateTheme {
  enum class Kind { space, slate, cream, snow };
  Kind kind = Kind::space;
  QColor fg;           // headline and ghost-button text
  QColor muted;        // the guidance sentence
  QColor dim;          // the word "or" and the ghost button's shortcut hint
  QColor ghostBg;      // fill of the ghost button
  QColor ghostBorder;  // outline of the ghost button

  // "slate" → slate, "warm" → cream, "snow" → snow, any other id → space.
  static const EmptyStateTheme& forPalette(const QString& paletteID);
  // space → space, slate → city, cream → desert, snow → ice.
  ZoduEmptyScene::Kind sceneKind() const;
};

// One of the two large buttons of the empty state: a title, a shortcut hint in the editor font,
// a rounded fill with an optional outline and shadow; lifted by a point while hovered, and
// brightened too when it has a shadow.
class EmptyStateButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit EmptyStateButton(const QString& title, const QString& shortcut, QWidget* parent = nullptr);
  QString shortcutHint;
  QColor fg, shortcutColor, fill;
  std::optional<QColor> stroke, shadow;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void paintButton(QPainter& painter);
  bool m_hover = false;
  // The button as last painted, and what it was painted from: the scene behind it repaints it
  // with every frame that passes under it, where its shadow's fills and its text would cost
  // more than a copy. The look is compared field by field: a text key made of it at every frame
  // cost more than the copy.
  struct Look {
    QSize size;
    qreal ratio = 0;
    bool hover = false, focus = false;
    QColor fg, shortcutColor, fill;
    std::optional<QColor> stroke, shadow;
    QString text, shortcutHint;
    double fontScale = 0;
    QColor highlight;
    bool operator==(const Look&) const = default;
  };
  QImage m_painted;
  std::optional<Look> m_paintedFrom;
};

// What a text widget of the empty state painted once looks from, but for its own states
// (`states`: pressed, focused, hovered, as the widget tells them).
struct EmptyStateLook {
  QSize size;
  qreal ratio = 0;
  QString text;
  QFont font;
  QString styleSheet;
  qint64 palette = 0;
  bool enabled = false;
  unsigned states = 0;
  bool operator==(const EmptyStateLook&) const = default;
};

// A widget's look painted once into an image and copied after, made again on the next turn
// once what it is made from changes (painted its own way until then): every frame of the scene
// that passes under a text would lay out and draw it again. Main thread only.
class EmptyStatePaintedOnce {
 public:
  // `from` tells what `widget`'s look is made from.
  EmptyStatePaintedOnce(QWidget& widget, std::function<EmptyStateLook()> from) : m_widget(widget), m_from(std::move(from)) {}
  // Paints the widget: the image, or by `plain` while it is not made for the widget's look.
  void paint(const std::function<void()>& plain);

 private:
  void remake();
  QWidget& m_widget;
  std::function<EmptyStateLook()> m_from;
  QImage m_painted;
  std::optional<EmptyStateLook> m_paintedFrom;
  bool m_painting = false;
  bool m_remakePending = false;
};

// What a widget painted once with `text` looks from, with its own `states`.
EmptyStateLook emptyStateLookOf(const QWidget& widget, const QString& text, unsigned states = 0);

// A text widget of the empty state painted once: made again when its size, text, font, style,
// palette or what `lookFrom` adds change. Looks as `Base` does.
template <class Base>
class EmptyStatePainted : public Base {
 public:
  explicit EmptyStatePainted(const QString& text, QWidget* parent = nullptr)
      : Base(text, parent), m_once(*this, [this] { return lookFrom(); }) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    m_once.paint([&] { Base::paintEvent(event); });
  }
  virtual EmptyStateLook lookFrom() const { return emptyStateLookOf(*this, this->text()); }

 private:
  EmptyStatePaintedOnce m_once;
};

// A text of the empty state, painted once. Looks as a QLabel does.
class EmptyStateLabel : public EmptyStatePainted<QLabel> {
  Q_OBJECT
 public:
  using EmptyStatePainted::EmptyStatePainted;
};

// The empty state's link to the schema browser, painted once (made again also when it is
// pressed, focused or hovered). Looks as a flat QPushButton does.
class EmptyStateLink : public EmptyStatePainted<QPushButton> {
  Q_OBJECT
 public:
  using EmptyStatePainted::EmptyStatePainted;

 protected:
  EmptyStateLook lookFrom() const override;
};

// The empty state of a window's content area: "Nothing open", a sentence of guidance, New Query,
// New Notebook and a link that opens the schema browser. Colours follow the palette. Main thread
// only.
class NothingOpenView : public QWidget {
  Q_OBJECT
 public:
  explicit NothingOpenView(AppModel& model, QWidget* parent = nullptr);

  EmptyStateButton* newQueryButton() const { return m_newQuery; }
  QAbstractButton* schemaLink() const { return m_schema; }
  EmptyStateTheme::Kind themeKind() const { return m_kind; }
  ZoduEmptyScene* scene() const { return m_scene; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void restyle();
  AppModel& m_model;
  ZoduEmptyScene* m_scene;
  EmptyStateLabel* m_headline;
  EmptyStateLabel* m_sentence;
  EmptyStateLabel* m_or;
  EmptyStateButton* m_newQuery;
  EmptyStateButton* m_newNotebook;
  QAbstractButton* m_schema;
  EmptyStateTheme::Kind m_kind = EmptyStateTheme::Kind::space;
};

// The three actions of the empty state, one model call each; the empty state's new tabs do not
// start in inline rename.
void emptyStateNewQuery(AppModel& model);
void emptyStateNewNotebook(AppModel& model);
void emptyStateBrowseSchema(AppModel& model);

}  // namespace Wendrift
