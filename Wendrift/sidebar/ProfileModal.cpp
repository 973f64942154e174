#include "sidebar/ProfileModal.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

#include <WendriftKit/TextUtilities.h>

#include "connections/FormPieces.h"
#include <WendriftKit/NameSearch.h>
#include "model/AppModel.h"
#include "onboarding/AppDefaultConnectionLabel.h"
#include "ui/theme/KitFont.h"
#include "ui/ModalScaffold.h"
#include "ui/PlainInputField.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemedInputField.h"

namespace Wendrift {

namespace {

class Swatch : public QAbstractButton {
 public:
  Swatch(std::uint32_t hex, std::function<bool()> selected, QWidget* parent)
      : QAbstractButton(parent), m_hex(hex), m_selected(std::move(selected)) {
    setFixedSize(28, 28);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("#%1").arg(hex, 6, 16, QLatin1Char('0')));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colorFromHex(m_hex));
    p.drawEllipse(QRectF(rect()).adjusted(3, 3, -3, -3));
    if (m_selected()) {
      // The ring is the palette's text colour, so it reads on every swatch.
      p.setBrush(Qt::NoBrush);
      p.setOpacity(0.9);
      p.setPen(QPen(pal().text, 2));
      p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
  }

 private:
  std::uint32_t m_hex;
  std::function<bool()> m_selected;
};

// The default-connection field: its label and a chevron in the themed chrome.
class ChoiceButton : public QAbstractButton {
 public:
  using QAbstractButton::QAbstractButton;
  // A plain button has no size of its own: this one fills its chrome.
  QSize sizeHint() const override { return {200, 34}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(systemFont(13 * ThemeHolder::shared().fontScale.get()));
    p.setPen(pal().textHi);
    p.drawText(rect().adjusted(10, 0, -26, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
    const double side = symbolSide(9);
    paintSymbol(p, QRectF(width() - 10 - side, (height() - side) / 2, side, side), QStringLiteral("chevron.down"), side,
                pal().textMuted2);
  }
};

QLabel* caption(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  styleLabel(label, 11, QFont::DemiBold, pal().textMuted);
  return label;
}

}  // namespace

ProfileModal::ProfileModal(AppModel& model, std::optional<Profile> existing,
                           std::function<void(const QString&, std::uint32_t, const std::optional<QString>&)> onSave,
                           std::function<void()> onClose, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_existing(std::move(existing)),
      m_onSave(std::move(onSave)),
      m_onClose(std::move(onClose)),
      m_name(m_existing ? m_existing->name : QString()),
      m_selectedHex(m_existing ? m_existing->accentHex : kSwatches[0]),
      m_defaultConnection(m_existing ? m_existing->defaultConnection : std::nullopt) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);

  auto* nameBlock = new QVBoxLayout;
  nameBlock->setSpacing(6);
  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(caption(QStringLiteral("Name"), content));
  nameRow->addStretch(1);
  m_counter = new QLabel(content);
  nameRow->addWidget(m_counter);
  nameBlock->addLayout(nameRow);
  PlainInputField::Options options;
  options.placeholder = QStringLiteral("Profile name");
  options.maxLength = 24;
  options.onEdited = [this] { refresh(); };
  m_field = new PlainInputField(Binding<QString>::to(m_name), options);
  connect(m_field, &QLineEdit::returnPressed, this, [this] { save(); });
  m_field->setAccessibleName(QStringLiteral("Profile name"));
  auto* fieldRow = new QWidget;
  auto* fieldLayout = new QHBoxLayout(fieldRow);
  fieldLayout->setContentsMargins(10, 0, 10, 0);
  fieldLayout->addWidget(m_field);
  auto* chrome = new ThemedInputField(fieldRow, 8, false, content);
  chrome->setFixedHeight(34);
  nameBlock->addWidget(chrome);
  column->addLayout(nameBlock);

  auto* colorBlock = new QVBoxLayout;
  colorBlock->setSpacing(7);
  colorBlock->addWidget(caption(QStringLiteral("Color"), content));
  auto* swatches = new QHBoxLayout;
  swatches->setSpacing(6);
  for (std::uint32_t hex : kSwatches) {
    auto* swatch = new Swatch(hex, [this, hex] { return m_selectedHex == hex; }, content);
    connect(swatch, &QAbstractButton::clicked, this, [this, hex] { selectSwatch(hex); });
    swatches->addWidget(swatch);
    m_swatches.append(swatch);
  }
  swatches->addStretch(1);
  colorBlock->addLayout(swatches);
  column->addLayout(colorBlock);

  auto* connBlock = new QVBoxLayout;
  connBlock->setSpacing(6);
  connBlock->addWidget(caption(QStringLiteral("Default connection"), content));
  m_connectionButton = new ChoiceButton;
  m_connectionButton->setCursor(Qt::PointingHandCursor);
  connect(m_connectionButton, &QAbstractButton::clicked, this, [this] { showConnectionPicker(); });
  auto* connChrome = new ThemedInputField(m_connectionButton, 8, false, content);
  connChrome->setFixedHeight(34);
  connBlock->addWidget(connChrome);
  column->addLayout(connBlock);

  auto* footer = new QWidget;
  footer->setFixedHeight(60);
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(18, 0, 18, 0);
  footerRow->setSpacing(8);
  footerRow->addStretch(1);
  auto* cancel = new PillButton(QStringLiteral("Cancel"), [] { return PillButton::plain(pal().textMuted, QFont::Normal); }, footer);
  connect(cancel, &QAbstractButton::clicked, this, [this] { if (m_onClose) m_onClose(); });
  footerRow->addWidget(cancel);
  m_primary = new PillButton(m_existing ? QStringLiteral("Save") : QStringLiteral("Create"), [this] {
    const QColor fill = colorFromHex(m_selectedHex);
    return PillButton::primary(fill, fill, textOnColor(fill), 0.5);
  }, footer);
  connect(m_primary, &QAbstractButton::clicked, this, [this] { save(); });
  footerRow->addWidget(m_primary);

  auto* scaffold = new ModalScaffold(m_existing ? QStringLiteral("Edit profile") : QStringLiteral("New profile"), 420,
                                     [this] { if (m_onClose) m_onClose(); }, content, footer, nullptr, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scaffold);
  // The scaffold centres its card in the whole layer and fits the body to the layer's height;
  // sized to its own hint instead, it would shrink its body to that hint.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  refresh();
}

QString ProfileModal::connectionLabel() const {
  if (m_defaultConnection) {
    for (const Connection& c : m_model.connectionsService().connections.get()) {
      if (c.id == *m_defaultConnection) return c.name;
    }
  }
  return appDefaultConnectionLabel(m_model);
}

void ProfileModal::setDefaultConnection(const std::optional<QString>& connectionID) {
  m_defaultConnection = connectionID;
  refresh();
}

void ProfileModal::selectSwatch(std::uint32_t hex) {
  m_selectedHex = hex;
  refresh();
}

void ProfileModal::showConnectionPicker() {
  if (m_connectionPicker) return;
  SearchPopup::Options options;
  options.placeholder = QStringLiteral("Search connections");
  options.emptyText = QStringLiteral("No connections found");
  options.width = 260;
  options.rowHeight = 32;
  options.maxListHeight = 240;
  options.items = [this](const QString& search) {
    QList<SearchPopup::Item> items;
    // The app default is offered only while nothing is searched.
    if (search.isEmpty()) items.append({QString(), appDefaultConnectionLabel(m_model), !m_defaultConnection});
    for (const Connection& c : m_model.connectionsService().connections.get()) {
      if (WendriftKit::searchMatches(c.name, search)) items.append({c.id, c.name, m_defaultConnection == c.id});
    }
    return items;
  };
  options.onPick = [this](const QString& id) {
    setDefaultConnection(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
  };
  m_connectionPicker = SearchPopup::show(m_connectionButton, std::move(options));
}

bool ProfileModal::holdsEdits() const {
  const QString name = m_existing ? m_existing->name : QString();
  const std::uint32_t hex = m_existing ? m_existing->accentHex : kSwatches[0];
  const std::optional<QString> conn = m_existing ? m_existing->defaultConnection : std::nullopt;
  return m_name != name || m_selectedHex != hex || m_defaultConnection != conn;
}

void ProfileModal::save() {
  const QString trimmed = WendriftKit::trimmedHorizontalWhiteSpace(m_name);
  if (trimmed.isEmpty()) return;
  if (m_onSave) m_onSave(trimmed, m_selectedHex, m_defaultConnection);
}

void ProfileModal::refresh() {
  m_counter->setText(QStringLiteral("%1/24").arg(WendriftKit::graphemeCount(m_name)));
  styleLabel(m_counter, 10, QFont::Normal, pal().textFaint2);
  m_connectionButton->setText(connectionLabel());
  m_connectionButton->update();
  for (QAbstractButton* swatch : m_swatches) swatch->update();
  m_primary->setEnabled(!WendriftKit::trimmedHorizontalWhiteSpace(m_name).isEmpty());
  m_primary->update();
}

}  // namespace Wendrift
