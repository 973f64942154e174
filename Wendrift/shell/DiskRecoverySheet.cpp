#include "shell/DiskRecoverySheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "connections/FormPieces.h"
#include "query/views/StorageView.h"
#include "ui/ModalCloseButton.h"
#include "ui/PillButton.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

// The header's 40 × 40 tile: the drive symbol on a faint wash of the highlight colour.
class DriveTile : public QWidget {
 public:
  explicit DriveTile(QWidget* parent) : QWidget(parent) { setFixedSize(40, 40); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor highlight = ThemeHolder::shared().highlightColor();
    QColor fill = highlight;
    fill.setAlphaF(0.1);
    QColor stroke = highlight;
    stroke.setAlphaF(0.12 * 0.5);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 11, 11);
    p.fillPath(tile, fill);
    p.setPen(QPen(stroke, 1));
    p.drawPath(tile);
    const double side = symbolSide(17);
    paintSymbol(p, QRectF(rect()), QStringLiteral("internaldrive"), side, highlight);
  }
};

}  // namespace

DiskRecoverySheet::DiskRecoverySheet(AppModel& model, std::function<void()> onClose, QWidget* parent)
    : RoundedCard(parent) {
  setObjectName(QStringLiteral("DiskRecoverySheet"));
  const QMargins shadow = RoundedCard::shadowMargins();
  setFixedWidth(kWidth + shadow.left() + shadow.right());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);  // the card keeps its shadow's room as its own margins
  column->setSpacing(0);

  auto* header = new QWidget(this);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(18, 14, 18, 14);
  headerRow->setSpacing(13);
  headerRow->addWidget(new DriveTile(header), 0, Qt::AlignVCenter);
  auto* words = new QVBoxLayout;
  words->setSpacing(2);
  m_title = new QLabel(QStringLiteral("Free up disk space"), header);
  m_subtitle = new QLabel(QStringLiteral("Delete on-disk results to reclaim space \u2014 largest first."), header);
  m_subtitle->setWordWrap(true);
  words->addWidget(m_title);
  words->addWidget(m_subtitle);
  headerRow->addLayout(words, 1);
  headerRow->addSpacing(8);
  m_close = new ModalCloseButton(onClose, header);
  headerRow->addWidget(m_close, 0, Qt::AlignVCenter);
  column->addWidget(header);
  column->addWidget(makeDivider(1, 0, this));

  m_storage = new StorageView(model, false, this);
  m_storage->setObjectName(QStringLiteral("StorageView"));
  m_storage->setFixedHeight(kListHeight);
  column->addWidget(m_storage);
  column->addWidget(makeDivider(1, 0, this));

  auto* footer = new QWidget(this);
  footer->setFixedHeight(58);
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(18, 0, 18, 0);
  footerRow->addStretch(1);
  m_done = new PillButton(
      QStringLiteral("Done"),
      [] {
        ThemeHolder& theme = ThemeHolder::shared();
        PillButton::Look look = PillButton::primary(theme.highlightColor(&Palette::accent),
                                                    theme.highlightColor(&Palette::accent2), theme.textOnHighlight(), 1);
        look.padding = 18;
        look.height = 34;
        look.radius = 9;
        return look;
      },
      footer);
  connect(m_done, &QAbstractButton::clicked, this, [onClose] { onClose(); });
  footerRow->addWidget(m_done, 0, Qt::AlignVCenter);
  column->addWidget(footer);

  restyle();
  onThemeChange(this, [this] { restyle(); });
}

void DiskRecoverySheet::restyle() {
  const auto& holder = ThemeHolder::shared();
  const auto& palette = holder.palette.get();
  m_title->setFont(systemFont(16 * holder.fontScale.get(), QFont::Bold));
  m_title->setStyleSheet(QStringLiteral("color: %1;").arg(palette.text.name(QColor::HexArgb)));
  m_subtitle->setFont(systemFont(11.5 * holder.fontScale.get(), QFont::Normal));
  m_subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(palette.textMuted.name(QColor::HexArgb)));
}

}  // namespace Wendrift
