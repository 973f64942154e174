#include "connections/ConnectionMenu.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

#include "model/AppModel.h"
#include "ui/KitFont.h"
#include "ui/ScrollingColumn.h"
#include "ui/SymbolIcon.h"
#include "ui/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

QColor slotColor(const char* slot) {
  const auto& palette = ThemeHolder::shared().palette.get();
  const QString name = QString::fromLatin1(slot);
  if (name == u"onlineDot") return palette.onlineDot;
  if (name == u"error") return palette.error;
  return palette.textFaint;
}

// One row: status dot, name, "PG" badge, and a check on the current connection.
class ConnectionRowButton : public QPushButton {
 public:
  ConnectionRowButton(QString name, QColor dot, bool checked, QWidget* parent)
      : QPushButton(parent), m_name(std::move(name)), m_dot(dot), m_checked(checked) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(28);
    setAccessibleName(m_name);
  }
  QSize sizeHint() const override { return {240, 28}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& palette = ThemeHolder::shared().palette.get();
    const double scale = ThemeHolder::shared().fontScale.get();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(palette.isLight ? QColor(0, 0, 0, 15) : QColor(255, 255, 255, 12));
      painter.drawRoundedRect(QRectF(rect()).adjusted(4, 1, -4, -1), 6, 6);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_dot);
    painter.drawEllipse(QRectF(12, height() / 2.0 - 3.5, 7, 7));
    painter.setPen(palette.textHi);
    const QFont font = systemFont(12 * scale, QFont::Medium);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const double nameWidth = std::min(metrics.horizontalAdvance(m_name), double(width() - 90));
    painter.drawText(QRectF(26, 0, nameWidth, height()), Qt::AlignVCenter,
                     metrics.elidedText(m_name, Qt::ElideRight, nameWidth));
    const QFont badge = systemFont(8.5 * scale, QFont::Bold);
    painter.setFont(badge);
    const QRectF badgeRect(26 + nameWidth + 6, height() / 2.0 - 7, QFontMetricsF(badge).horizontalAdvance("PG") + 10, 14);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.isLight ? QColor(0, 0, 0, 23) : QColor(255, 255, 255, 15));
    painter.drawRoundedRect(badgeRect, 4, 4);
    painter.setPen(palette.textMuted2);
    painter.drawText(badgeRect, Qt::AlignCenter, QStringLiteral("PG"));
    if (m_checked) {
      paintSymbol(painter, QRectF(width() - 28, 0, 16, height()), QStringLiteral("checkmark"), symbolSide(11),
                  ThemeHolder::shared().highlightColor());
    }
  }

 private:
  QString m_name;
  QColor m_dot;
  bool m_checked;
};

}  // namespace

ConnectionMenu::ConnectionMenu(AppModel& model, std::optional<QString> selected,
                               std::optional<std::function<void(const QString&)>> onSelect,
                               std::function<void()> onDone, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_selected(std::move(selected)),
      m_onSelect(std::move(onSelect)),
      m_onDone(std::move(onDone)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 8, 6, 8);
  layout->setSpacing(4);
  auto* field = new QLineEdit(this);
  field->setPlaceholderText(QStringLiteral("Search connections"));
  field->setFrame(false);
  connect(field, &QLineEdit::textChanged, this, [this](const QString& text) { setSearch(text); });
  m_field = field;
  layout->addWidget(field);
  m_rows = new QWidget(this);
  auto* rows = new QVBoxLayout(m_rows);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  layout->addWidget(m_rows);
  // The connections editor comes with its own views; until then the entry opens the
  // Connections tab's editor sheet through the model.
  auto* create = new QPushButton(QStringLiteral("New connection"), this);
  create->setFlat(true);
  create->setCursor(Qt::PointingHandCursor);
  connect(create, &QPushButton::clicked, this, [this] {
    m_model.connectionSheet.set(ConnectionSheet{QUuid::createUuid().toString(QUuid::WithoutBraces), std::nullopt});
    if (m_onDone) m_onDone();
  });
  layout->addWidget(create);
  m_model.connections.subscribe(this, [this] { rebuild(); });
  m_model.healthByConnection.subscribe(this, [this] { rebuild(); });
  onThemeChange(this, [this] { update(); });
  rebuild();
}

std::optional<QString> ConnectionMenu::checkedID() const {
  if (m_selected) return m_selected;
  const auto tabID = m_model.activeTabID();
  if (!tabID) return std::nullopt;
  const auto connection = m_model.connection(*tabID);
  return connection ? std::optional(connection->id) : std::nullopt;
}

QStringList ConnectionMenu::shownNames() const {
  QStringList names;
  for (const auto& connection : m_model.connections.get()) {
    if (m_search.isEmpty() || connection.name.contains(m_search, Qt::CaseInsensitive)) names << connection.name;
  }
  return names;
}

void ConnectionMenu::setSearch(const QString& text) {
  if (m_search == text) return;
  m_search = text;
  rebuild();
}

void ConnectionMenu::choose(const QString& connectionID) {
  if (m_onSelect && *m_onSelect) {
    (*m_onSelect)(connectionID);
  } else {
    m_model.selectConnectionForActiveTab(connectionID);
  }
  if (m_onDone) m_onDone();
}

void ConnectionMenu::rebuild() {
  auto* layout = static_cast<QVBoxLayout*>(m_rows->layout());
  clearLayout(layout);
  const auto checked = checkedID();
  int shown = 0;
  for (const auto& connection : m_model.connections.get()) {
    if (!m_search.isEmpty() && !connection.name.contains(m_search, Qt::CaseInsensitive)) continue;
    const auto health = m_model.healthByConnection->constFind(connection.id);
    const std::optional<ConnectionHealth> value =
        health == m_model.healthByConnection->cend() ? std::nullopt : std::optional(*health);
    auto* row = new ConnectionRowButton(connection.name, slotColor(ConnectionHealth::dotColorSlot(value)),
                                        checked == connection.id, m_rows);
    connect(row, &QPushButton::clicked, this, [this, id = connection.id] { choose(id); });
    layout->addWidget(row);
    ++shown;
  }
  if (shown == 0) {
    auto* none = new QLabel(QStringLiteral("No connections found"), m_rows);
    none->setAlignment(Qt::AlignCenter);
    none->setStyleSheet(QStringLiteral("color: %1;").arg(ThemeHolder::shared().palette->textMuted.name()));
    layout->addWidget(none);
  }
}

}  // namespace Wendrift
