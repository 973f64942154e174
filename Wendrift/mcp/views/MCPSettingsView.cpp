#include "mcp/views/MCPSettingsView.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>

#include "assistant/AssistantToolsService.h"
#include "mcp/views/MCPSettingsRules.h"
#include "model/AppModel.h"
#include "model/ModelMCP.h"
#include "settings/SettingsService.h"
#include "ui/KitPaintingParts.h"
#include "ui/KitTiming.h"
#include "ui/SectionHeader.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {

const Palette& mcpPagePalette() { return ThemeHolder::shared().palette.get(); }
double mcpPageScale() { return ThemeHolder::shared().fontScale.get(); }

// A label whose font and colour follow the theme.
QLabel* mcpPageText(const QString& text, double size, QFont::Weight weight, QColor Palette::*colour, QWidget* parent,
                    bool wrap = false) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(wrap);
  const auto restyle = [label, size, weight, colour] {
    label->setFont(systemFont(size * mcpPageScale(), weight));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, mcpPagePalette().*colour);
    label->setPalette(p);
  };
  // Styled now, not only at the next theme change: on a dark palette the default text is unreadable.
  restyle();
  onThemeChange(label, restyle);
  return label;
}

// The card frame of the page: `modalBg` in a rounded rectangle of radius 12, outlined in `border`.
class MCPPageCard : public QWidget {
 public:
  explicit MCPPageCard(QWidget* parent) : QWidget(parent) { onThemeChange(this, [this] { update(); }); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(roundedPath(shape, 12), mcpPagePalette().modalBg);
    strokeRounded(painter, shape, 12, mcpPagePalette().border, 1);
  }
};

// The page's text buttons: the outlined chips (copy, reveal, regenerate, plain or destructive) and
// the client picker's tabs (filled and outlined while current).
class MCPPageButton : public QAbstractButton {
 public:
  enum class Look { chip, destructiveChip, tab };
  MCPPageButton(const QString& text, Look look, QWidget* parent) : QAbstractButton(parent), m_look(look) {
    setText(text);
    setCheckable(look == Look::tab);
    setCursor(Qt::PointingHandCursor);
    const auto restyle = [this] {
      setFont(systemFont(11.5 * mcpPageScale(), m_look == Look::tab ? QFont::DemiBold : QFont::Medium));
      updateGeometry();
      update();
    };
    restyle();
    onThemeChange(this, restyle);
  }
  QSize sizeHint() const override {
    return {fontMetrics().horizontalAdvance(text()) + (m_look == Look::tab ? 24 : 22), m_look == Look::tab ? 24 : 28};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Palette& palette = mcpPagePalette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor ink = palette.textMid;
    if (m_look == Look::tab) {
      if (isChecked()) {
        painter.fillPath(roundedPath(shape, 6), palette.modalBg);
        strokeRounded(painter, shape, 6, palette.border, 1);
      }
      ink = isChecked() ? palette.textHi : palette.textMuted2;
    } else {
      const bool destructive = m_look == Look::destructiveChip;
      QColor line = destructive ? palette.error : palette.borderStrong;
      if (destructive) line.setAlphaF(0.4f);
      strokeRounded(painter, shape, 7, line, 1);
      if (destructive) ink = palette.error;
    }
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  Look m_look;
};

// The server switch: a capsule with a knob, tinted with the highlight colour when on.
class MCPSwitch : public QAbstractButton {
 public:
  explicit MCPSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(38, 22);
    setAccessibleName(QStringLiteral("Enable MCP server"));
    onThemeChange(this, [this] { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Palette& palette = mcpPagePalette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(roundedPath(track, track.height() / 2),
                     isChecked() ? ThemeHolder::shared().highlightColor(&Palette::accent) : palette.borderStrong);
    const double knob = track.height() - 4;
    const QRectF circle(isChecked() ? track.right() - 2 - knob : track.left() + 2, track.top() + 2, knob, knob);
    painter.setBrush(Qt::white);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(circle);
  }
};

// A filled rounded block (the snippet, the picker's track) in black or white at an opacity.
class MCPTintedBlock : public QWidget {
 public:
  MCPTintedBlock(double radius, double lightAlpha, double darkAlpha, bool outlined, QWidget* parent)
      : QWidget(parent), m_radius(radius), m_light(lightAlpha), m_dark(darkAlpha), m_outlined(outlined) {
    onThemeChange(this, [this] { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Palette& palette = mcpPagePalette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(roundedPath(shape, m_radius), palette.tint(m_light, m_dark));
    if (m_outlined) strokeRounded(painter, shape, m_radius, palette.panelBorder, 1);
  }

 private:
  double m_radius, m_light, m_dark;
  bool m_outlined;
};

class MCPDot : public QWidget {
 public:
  explicit MCPDot(QWidget* parent) : QWidget(parent) { setFixedSize(7, 7); }
  QColor colour;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(rect()));
  }
};

QWidget* mcpRule(QWidget* parent, bool vertical) {
  auto* rule = new QWidget(parent);
  if (vertical)
    rule->setFixedSize(1, 12);
  else
    rule->setFixedHeight(1);
  rule->setAutoFillBackground(true);
  const auto restyle = [rule, vertical] {
    QColor colour = mcpPagePalette().border;
    if (!vertical) colour.setAlphaF(0.7f);
    QPalette p = rule->palette();
    p.setColor(QPalette::Window, colour);
    rule->setPalette(p);
  };
  restyle();
  onThemeChange(rule, restyle);
  return rule;
}

}  // namespace

MCPSettingsView::MCPSettingsView(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(24);

  page->addLayout(headerTexts());
  page->addWidget(serverCard());
  page->addLayout(howItWorks());
  page->addLayout(clientSetup());
  page->addLayout(accessToken());
  page->addStretch(1);

  connectActions();
  followChanges();
}

// The title and what the page is for.
QVBoxLayout* MCPSettingsView::headerTexts() {
  auto* header = new QVBoxLayout;
  header->setSpacing(4);
  header->addWidget(mcpPageText(QStringLiteral("MCP server"), 18, QFont::DemiBold, &Palette::textHi, this));
  header->addWidget(mcpPageText(QStringLiteral("Let external agents use the assistant’s tools over localhost."), 12,
                                QFont::Normal, &Palette::textMuted2, this));
  return header;
}

// The server card: the switch, then the status, the URL and the clients.
QWidget* MCPSettingsView::serverCard() {
  auto* server = new MCPPageCard(this);
  auto* serverColumn = new QVBoxLayout(server);
  serverColumn->setContentsMargins(0, 0, 0, 0);
  serverColumn->setSpacing(0);
  auto* enableRow = new QHBoxLayout;
  enableRow->setContentsMargins(16, 14, 16, 14);
  enableRow->setSpacing(20);
  auto* enableTexts = new QVBoxLayout;
  enableTexts->setSpacing(3);
  enableTexts->addWidget(mcpPageText(QStringLiteral("Enable MCP server"), 14, QFont::DemiBold, &Palette::textHi, server));
  enableTexts->addWidget(mcpPageText(QStringLiteral("Localhost only and token-protected. Agents get the assistant’s "
                                                    "tools with the same per-connection permissions."),
                                     12.5, QFont::Normal, &Palette::textMuted2, server, true));
  enableRow->addLayout(enableTexts, 1);
  enableRow->addSpacing(8);
  m_switch = new MCPSwitch(server);
  enableRow->addWidget(m_switch, 0, Qt::AlignVCenter);
  serverColumn->addLayout(enableRow);
  serverColumn->addWidget(mcpRule(server, false));
  auto* strip = new MCPTintedBlock(0, 0.03, 0.02, false, server);
  auto* stripRow = new QHBoxLayout(strip);
  stripRow->setContentsMargins(16, 9, 16, 9);
  stripRow->setSpacing(12);
  auto* statusBox = new QHBoxLayout;
  statusBox->setSpacing(6);
  m_dot = new MCPDot(strip);
  statusBox->addWidget(m_dot, 0, Qt::AlignVCenter);
  m_status = mcpPageText(QString(), 12.5, QFont::DemiBold, &Palette::textMuted2, strip);
  statusBox->addWidget(m_status);
  stripRow->addLayout(statusBox);
  stripRow->addWidget(mcpRule(strip, true));
  m_url = new QLabel(strip);
  m_url->setTextInteractionFlags(Qt::TextSelectableByMouse);
  stripRow->addWidget(m_url);
  stripRow->addWidget(mcpRule(strip, true));
  m_clients = mcpPageText(QString(), 12.5, QFont::Normal, &Palette::textMuted2, strip);
  stripRow->addWidget(m_clients);
  stripRow->addStretch(1);
  serverColumn->addWidget(strip);
  return server;
}

// "How it works": three facts side by side.
QVBoxLayout* MCPSettingsView::howItWorks() {
  auto* how = new QVBoxLayout;
  how->setSpacing(11);
  how->addWidget(new SectionHeader(QStringLiteral("How it works"), mcpPagePalette().textFaint2, this));
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(10);
  const std::pair<const char*, const char*> facts[] = {
      {"Its own profile", "Agents see only the “MCP” profile — every editor and notebook they create lands there."},
      {"Tagged in Activity", "Every agent run shows up tagged MCP, so you can audit or stop it."},
      {"Your permissions", "Approvals still apply; passwords and results never leave the app."},
  };
  int column = 0;
  for (const auto& [title, description] : facts) {
    auto* cell = new MCPPageCard(this);
    cell->setMinimumHeight(74);
    auto* cellColumn = new QVBoxLayout(cell);
    cellColumn->setContentsMargins(13, 13, 13, 13);
    cellColumn->setSpacing(4);
    cellColumn->addWidget(mcpPageText(QString::fromUtf8(title), 13.5, QFont::DemiBold, &Palette::textHi, cell));
    cellColumn->addWidget(
        mcpPageText(QString::fromUtf8(description), 12.5, QFont::Normal, &Palette::textMuted2, cell, true));
    cellColumn->addStretch(1);
    grid->addWidget(cell, 0, column);
    grid->setColumnStretch(column, 1);
    ++column;
  }
  how->addLayout(grid);
  return how;
}

// "Client setup": the client picker and the snippet to paste.
QVBoxLayout* MCPSettingsView::clientSetup() {
  auto* setup = new QVBoxLayout;
  setup->setSpacing(11);
  auto* setupHeading = new QHBoxLayout;
  setupHeading->addWidget(new SectionHeader(QStringLiteral("Client setup"), mcpPagePalette().textFaint2, this));
  setupHeading->addStretch(1);
  auto* picker = new MCPTintedBlock(8, 0.075, 0.05, false, this);
  auto* pickerRow = new QHBoxLayout(picker);
  pickerRow->setContentsMargins(3, 3, 3, 3);
  pickerRow->setSpacing(3);
  m_claudeTab = new MCPPageButton(QStringLiteral("Claude Code"), MCPPageButton::Look::tab, picker);
  m_otherTab = new MCPPageButton(QStringLiteral("Other clients"), MCPPageButton::Look::tab, picker);
  pickerRow->addWidget(m_claudeTab);
  pickerRow->addWidget(m_otherTab);
  setupHeading->addWidget(picker);
  setup->addLayout(setupHeading);
  auto* snippetCard = new MCPPageCard(this);
  auto* snippetColumn = new QVBoxLayout(snippetCard);
  snippetColumn->setContentsMargins(14, 14, 14, 14);
  snippetColumn->setSpacing(11);
  auto* captionRow = new QHBoxLayout;
  captionRow->setSpacing(16);
  m_caption = mcpPageText(QString(), 12.5, QFont::Normal, &Palette::textMuted2, snippetCard);
  captionRow->addWidget(m_caption, 1);
  captionRow->addSpacing(8);
  m_copy = new MCPPageButton(QStringLiteral("Copy"), MCPPageButton::Look::chip, snippetCard);
  captionRow->addWidget(m_copy);
  snippetColumn->addLayout(captionRow);
  auto* snippetBlock = new MCPTintedBlock(9, 0.06, 0.04, true, snippetCard);
  auto* snippetBlockLayout = new QVBoxLayout(snippetBlock);
  snippetBlockLayout->setContentsMargins(12, 12, 12, 12);
  m_snippet = new QLabel(snippetBlock);
  m_snippet->setTextFormat(Qt::PlainText);
  m_snippet->setWordWrap(true);
  // Not selectable: once revealed, a selection would put the token on the clipboard unmarked.
  m_snippet->setTextInteractionFlags(Qt::NoTextInteraction);
  snippetBlockLayout->addWidget(m_snippet);
  snippetColumn->addWidget(snippetBlock);
  setup->addWidget(snippetCard);
  return setup;
}

// "Access token", with the confirmation of a regeneration.
QVBoxLayout* MCPSettingsView::accessToken() {
  auto* access = new QVBoxLayout;
  access->setSpacing(9);
  access->addWidget(new SectionHeader(QStringLiteral("Access token"), mcpPagePalette().textFaint2, this));
  auto* tokenCard = new MCPPageCard(this);
  auto* tokenRow = new QHBoxLayout(tokenCard);
  tokenRow->setContentsMargins(14, 14, 14, 14);
  tokenRow->setSpacing(16);
  auto* tokenTexts = new QVBoxLayout;
  tokenTexts->setSpacing(5);
  m_token = new QLabel(tokenCard);
  m_token->setTextFormat(Qt::PlainText);
  m_token->setTextInteractionFlags(Qt::NoTextInteraction);
  tokenTexts->addWidget(m_token);
  tokenTexts->addWidget(mcpPageText(QStringLiteral("Sent as a Bearer header by every client."), 12.5, QFont::Normal,
                                    &Palette::textMuted2, tokenCard));
  tokenRow->addLayout(tokenTexts, 1);
  tokenRow->addSpacing(8);
  m_reveal = new MCPPageButton(QStringLiteral("Reveal"), MCPPageButton::Look::chip, tokenCard);
  m_regenerate = new MCPPageButton(QStringLiteral("Regenerate…"), MCPPageButton::Look::destructiveChip, tokenCard);
  tokenRow->addWidget(m_reveal);
  tokenRow->addWidget(m_regenerate);
  access->addWidget(tokenCard);
  m_tokenProblem = mcpPageText(QString(), 12.5, QFont::Medium, &Palette::error, this, true);
  access->addWidget(m_tokenProblem);
  // The confirmation stands with the token it replaces.
  m_confirm = new MCPPageCard(this);
  auto* confirmColumn = new QVBoxLayout(m_confirm);
  confirmColumn->setContentsMargins(14, 14, 14, 14);
  confirmColumn->setSpacing(6);
  confirmColumn->addWidget(
      mcpPageText(QStringLiteral("Regenerate access token?"), 13.5, QFont::DemiBold, &Palette::textHi, m_confirm));
  confirmColumn->addWidget(mcpPageText(
      QStringLiteral("Every configured client stops working until you update it with the new token."), 12.5,
      QFont::Normal, &Palette::textMuted2, m_confirm, true));
  auto* confirmButtons = new QHBoxLayout;
  confirmButtons->addStretch(1);
  m_cancelRegenerate = new MCPPageButton(QStringLiteral("Cancel"), MCPPageButton::Look::chip, m_confirm);
  m_confirmRegenerate = new MCPPageButton(QStringLiteral("Regenerate"), MCPPageButton::Look::destructiveChip, m_confirm);
  confirmButtons->addWidget(m_cancelRegenerate);
  confirmButtons->addWidget(m_confirmRegenerate);
  confirmColumn->addLayout(confirmButtons);
  m_confirm->hide();
  access->addWidget(m_confirm);
  access->addWidget(mcpPageText(
      QStringLiteral("Regenerating disconnects all configured clients until they’re updated with the new token."),
      12.5, QFont::Normal, &Palette::textMuted2, this, true));
  return access;
}

void MCPSettingsView::connectActions() {
  connect(m_switch, &QAbstractButton::clicked, this,
          [this](bool on) { m_model.service<ModelMCP>().setMCPEnabled(on); });
  connect(m_copy, &QAbstractButton::clicked, this, [this] { copySnippet(); });
  connect(m_reveal, &QAbstractButton::clicked, this, [this] {
    m_revealToken = !m_revealToken;
    refresh();
  });
  connect(m_regenerate, &QAbstractButton::clicked, this, [this] {
    m_confirm->show();
    refresh();
  });
  connect(m_cancelRegenerate, &QAbstractButton::clicked, this, [this] { m_confirm->hide(); });
  connect(m_confirmRegenerate, &QAbstractButton::clicked, this, [this] {
    m_confirm->hide();
    regenerateToken();
  });
  connect(m_claudeTab, &QAbstractButton::clicked, this, [this] { chooseClient(ClientTab::claude); });
  connect(m_otherTab, &QAbstractButton::clicked, this, [this] { chooseClient(ClientTab::other); });
}

void MCPSettingsView::followChanges() {
  const auto later = [this] { KitTiming::nextTurnOnce(this, m_refreshQueued, [this] { refresh(); }); };
  SettingsService& settings = m_model.settingsService();
  settings.mcpEnabled.subscribe(this, later);
  settings.mcpPort.subscribe(this, later);
  m_model.service<ModelMCP>().mcpServerStatus.subscribe(this, later);
  m_model.assistantToolsService().mcpSessions.subscribe(this, later);
  m_model.service<ModelMCP>().tokenStoreError.subscribe(this, later);
  onThemeChange(this, [this] { restyle(); });
  // The URL, the snippet and the token take their mono fonts and colours now, not only at the
  // next theme change.
  restyle();
}

void MCPSettingsView::restyle() {
  ThemeHolder& theme = ThemeHolder::shared();
  const Palette& palette = theme.palette.get();
  m_url->setFont(theme.monoFont(12));
  m_snippet->setFont(theme.monoFont(12));
  m_token->setFont(theme.monoFont(13));
  for (auto [label, colour] : {std::pair{m_url, palette.textMuted2}, std::pair{m_snippet, palette.textBody},
                               std::pair{m_token, palette.textBody}}) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
  }
  refresh();
}

void MCPSettingsView::refresh() {
  ModelMCP& mcp = m_model.service<ModelMCP>();
  const bool enabled = m_model.settingsService().mcpEnabled.get();
  const Palette& palette = mcpPagePalette();
  m_switch->setChecked(enabled);
  const MCPSettingsRules::Status status = MCPSettingsRules::status(enabled, m_model.service<ModelMCP>().mcpServerStatus.get());
  m_status->setText(status.label);
  auto* dot = static_cast<MCPDot*>(m_dot);
  QColor labelColour = palette.textMuted2;
  switch (status.kind) {
    case MCPSettingsRules::StatusKind::failed:
      dot->colour = palette.error;
      labelColour = palette.error;
      break;
    case MCPSettingsRules::StatusKind::running:
      dot->colour = palette.onlineDot;
      labelColour = palette.successText;
      break;
    case MCPSettingsRules::StatusKind::stopped:
      dot->colour = palette.textFaint2;
      break;
  }
  dot->update();
  QPalette statusPalette = m_status->palette();
  statusPalette.setColor(QPalette::WindowText, labelColour);
  m_status->setPalette(statusPalette);
  m_url->setText(MCPSettingsRules::serverURL(m_model.settingsService().mcpPort.get()));
  m_clients->setText(MCPSettingsRules::clientsLabel(enabled, m_model.assistantToolsService().mcpSessions->size()));

  m_claudeTab->setChecked(m_client == ClientTab::claude);
  m_otherTab->setChecked(m_client == ClientTab::other);
  m_caption->setText(m_client == ClientTab::claude ? QStringLiteral("Run this once in a terminal.")
                                                   : QStringLiteral("Add this to the client’s MCP servers config."));
  // The snippet shows the token as its row does: masked the same way until Reveal.
  const QString token = mcp.mcpToken();
  const QString shownToken = m_revealToken ? token : MCPSettingsRules::maskedToken(token);
  QString snippet = m_client == ClientTab::claude ? mcp.mcpCLICommand() : mcp.mcpJSONConfig();
  if (!m_revealToken && !token.isEmpty()) snippet.replace(token, shownToken);
  m_snippet->setText(snippet);
  m_copy->setText(m_snippetCopied ? QStringLiteral("Copied") : QStringLiteral("Copy"));
  m_token->setText(shownToken);
  m_reveal->setText(m_revealToken ? QStringLiteral("Hide") : QStringLiteral("Reveal"));
  const QString problem = m_regenerationProblem.value_or(mcp.tokenStoreError.get().value_or(QString()));
  m_tokenProblem->setText(problem);
  m_tokenProblem->setVisible(!problem.isEmpty());
  for (QAbstractButton* button : {m_copy, m_reveal}) button->updateGeometry();
}

void MCPSettingsView::copySnippet() {
  ModelMCP& mcp = m_model.service<ModelMCP>();
  const QString snippet = m_client == ClientTab::claude ? mcp.mcpCLICommand() : mcp.mcpJSONConfig();
  if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    // The snippet holds the token: clipboard managers that honour the hint keep it out of their
    // history.
    auto* data = new QMimeData;
    data->setText(snippet);
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    clipboard->setMimeData(data);
  }
  m_snippetCopied = true;
  std::erase_if(m_copyResets, [](const WendriftKit::ScopedTask& task) { return !task.isRunning(); });
  m_copyResets.emplace_back(KitTiming::after(kCopiedFor, this, [this] {
    m_snippetCopied = false;
    refresh();
  }));
  refresh();
}

void MCPSettingsView::regenerateToken() {
  m_regenerationProblem = m_model.service<ModelMCP>().regenerateMCPToken();
  m_revealToken = false;
  refresh();
}

void MCPSettingsView::chooseClient(ClientTab tab) {
  m_client = tab;
  m_snippetCopied = false;
  refresh();
}

QWidget* makeMCPSettingsPage(AppModel& model, QWidget* parent) { return new MCPSettingsView(model, parent); }

}  // namespace Wendrift
