#include "settings/views/WhatsNewView.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QMovie>
#include <QPainter>
#include <QVBoxLayout>

#include "settings/views/SettingsBlocks.h"
#include "ui/KitPaintingParts.h"
#include "ui/KitTiming.h"
#include "ui/ScrollingColumn.h"
#include "ui/SymbolIcon.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

using SettingsBlocks::label;

namespace {

// Paints a rounded card behind its owner: `fill` (at `opacity`) under a `border` outline.
class NotesCardFrame : public QObject {
 public:
  NotesCardFrame(QWidget* owner, PaletteSlot fill, double opacity, double radius)
      : QObject(owner), m_fill(fill), m_opacity(opacity), m_radius(radius) {
    owner->installEventFilter(this);
    onThemeChange(owner, [owner] { owner->update(); });
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      auto* w = static_cast<QWidget*>(watched);
      QPainter p(w);
      p.setRenderHint(QPainter::Antialiasing);
      const QRectF box = QRectF(w->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
      QColor fill = pal().*m_fill;
      fill.setAlphaF(fill.alphaF() * m_opacity);
      p.fillPath(roundedPath(box, m_radius), fill);
      strokeRounded(p, box, m_radius, pal().border, 1);
    }
    return false;
  }

 private:
  PaletteSlot m_fill;
  double m_opacity;
  double m_radius;
};

QLabel* notesSectionLabel(const QString& text) {
  QLabel* l = label(text.toUpper(), 10.5, QFont::Bold, &Palette::textMuted);
  QFont f = l->font();
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
  l->setFont(f);
  return l;
}

// The "CURRENT" badge of the running version: bold, slightly spaced capitals on a capsule of the
// success colour.
class CurrentReleaseBadge final : public QWidget {
 public:
  CurrentReleaseBadge() {
    setObjectName(QStringLiteral("currentReleaseBadge"));
    setAccessibleName(kText);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    onThemeChange(this, [this] {
      updateGeometry();
      update();
    });
  }
  QSize sizeHint() const override {
    const QFontMetricsF metrics(badgeFont());
    return QSizeF(metrics.horizontalAdvance(kText) + 16, metrics.height() + 4).toSize();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    QColor fill = pal().successText;
    fill.setAlphaF(fill.alphaF() * 0.13);
    p.fillPath(roundedPath(box, box.height() / 2), fill);
    p.setFont(badgeFont());
    p.setPen(pal().successText);
    p.drawText(box, Qt::AlignCenter, kText);
  }

 private:
  static QFont badgeFont() {
    QFont font = systemFont(10 * scale(), QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    return font;
  }
  static inline const QString kText = QStringLiteral("CURRENT");
};

// "Show preview" / "Hide preview" in amber with a chevron that points down while closed and up
// while open.
class PreviewToggle final : public QAbstractButton {
 public:
  PreviewToggle(bool open, std::function<void()> toggle) : m_open(open) {
    setText(open ? QStringLiteral("Hide preview") : QStringLiteral("Show preview"));
    setObjectName(QStringLiteral("previewToggle"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, std::move(toggle));
    onThemeChange(this, [this] {
      updateGeometry();
      update();
    });
  }
  bool isOpen() const { return m_open; }
  QSize sizeHint() const override {
    const QFontMetricsF metrics(textFont());
    return QSizeF(metrics.horizontalAdvance(text()) + 4 + symbolSide(8), metrics.height() + 1).toSize();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor amber = pal().amber;
    const QFontMetricsF metrics(textFont());
    const double textWidth = metrics.horizontalAdvance(text());
    const QRectF textBox(0, 1, textWidth, height() - 1);
    p.setFont(textFont());
    p.setPen(amber);
    p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, text());
    const double side = symbolSide(8);
    const QRectF chevron(textWidth + 4, textBox.center().y() - side / 2, side, side);
    p.save();
    if (m_open) {
      p.translate(chevron.center());
      p.rotate(180);
      p.translate(-chevron.center());
    }
    paintSymbol(p, chevron, QStringLiteral("chevron.down"), side, amber);
    p.restore();
  }

 private:
  static QFont textFont() { return systemFont(11 * scale(), QFont::DemiBold); }
  bool m_open;
};

}  // namespace

GIFView::GIFView(const QString& path, QWidget* parent) : QLabel(parent) {
  m_movie = new QMovie(path, QByteArray(), this);
  m_movie->setScaledSize(QSize());
  setAlignment(Qt::AlignCenter);
  setScaledContents(false);
  setMovie(m_movie);
  m_movie->start();
}

WhatsNewView::WhatsNewView(std::vector<ReleaseNote> notes, QWidget* parent) : QWidget(parent), m_notes(std::move(notes)) {
  m_layout = new QVBoxLayout(this);
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(20);
  rebuild();
}

void WhatsNewView::toggleExpanded(const QString& title) {
  if (!m_expanded.remove(title)) m_expanded.insert(title);
  KitTiming::nextTurnOnce(this, m_queued, [this] { rebuild(); });
}

void WhatsNewView::rebuild() {
  clearLayout(m_layout);
  if (m_notes.empty()) {
    m_layout->addWidget(label(QStringLiteral("No release notes yet."), 12.5, QFont::Normal, &Palette::textMuted2));
    m_layout->addStretch(1);
    return;
  }
  for (const ReleaseNote& note : m_notes) {
    auto* card = new QWidget;
    card->setMaximumWidth(720);
    new NotesCardFrame(card, &Palette::modalBg, 1, 12);
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(22, 20, 22, 20);
    col->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(SettingsBlocks::monoLabel(note.version, 15, QFont::Bold, &Palette::textHi));
    if (note.isCurrent) header->addWidget(new CurrentReleaseBadge);
    header->addStretch(1);
    header->addWidget(label(note.date, 11.5, QFont::Normal, &Palette::textMuted2));
    col->addLayout(header);
    if (!note.features.empty()) {
      col->addSpacing(14);
      col->addWidget(notesSectionLabel(QStringLiteral("Features")));
      col->addSpacing(8);
      for (const ReleaseNote::Feature& feature : note.features) {
        auto* box = new QWidget;
        new NotesCardFrame(box, &Palette::bodyBg, 0.4, 10);
        auto* f = new QVBoxLayout(box);
        f->setContentsMargins(13, 11, 13, 11);
        auto* top = new QHBoxLayout;
        top->addWidget(label(QStringLiteral("\u2726"), 13, QFont::Normal, &Palette::amber), 0, Qt::AlignTop);
        auto* words = new QVBoxLayout;
        words->setSpacing(3);
        words->addWidget(label(feature.title, 13, QFont::DemiBold, &Palette::textHi));
        QLabel* description = label(feature.description, 12, QFont::Normal, &Palette::textMuted2);
        description->setWordWrap(true);
        words->addWidget(description);
        top->addLayout(words, 1);
        const bool open = m_expanded.contains(feature.title);
        if (feature.hasMedia()) {
          top->addWidget(new PreviewToggle(open, [this, title = feature.title] { toggleExpanded(title); }), 0,
                         Qt::AlignTop);
        }
        f->addLayout(top);
        if (open && feature.mediaURL) {
          auto* gif = new GIFView(*feature.mediaURL);
          gif->setFixedHeight(220);
          f->addWidget(gif);
        }
        col->addWidget(box);
        col->addSpacing(8);
      }
    }
    if (!note.fixes.isEmpty()) {
      col->addSpacing(note.features.empty() ? 14 : 8);
      col->addWidget(notesSectionLabel(QStringLiteral("Bug fixes")));
      col->addSpacing(8);
      for (const QString& fix : note.fixes) {
        auto* row = new QHBoxLayout;
        row->setSpacing(9);
        row->addWidget(label(QStringLiteral("\u2022"), 12.5, QFont::Normal, &Palette::textFaint), 0, Qt::AlignTop);
        QLabel* text = label(fix, 12.5, QFont::Normal, &Palette::textBody);
        text->setWordWrap(true);
        row->addWidget(text, 1);
        col->addLayout(row);
        col->addSpacing(6);
      }
    }
    // A row of its own, so that the card's wrapped texts are measured at the card's own width (at
    // most 720) rather than the page's.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(card, 1);
    row->addStretch(0);
    m_layout->addLayout(row);
  }
  m_layout->addStretch(1);
}

}  // namespace Wendrift
