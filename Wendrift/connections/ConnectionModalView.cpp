#include "connections/ConnectionModalView.h"

#include <QApplication>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "connections/FormPieces.h"
#include "connections/GlowDot.h"
#include "editor/SQLEditor.h"
#include "platform/Prompter.h"
#include "ui/Badge.h"
#include "ui/CharCountBadge.h"
#include "ui/DisabledHelpTracker.h"
#include "ui/theme/KitFont.h"
#include "ui/ModalCloseButton.h"
#include "ui/ModalScaffold.h"
#include "ui/OverflowText.h"
#include "ui/PlainInputField.h"
#include "ui/SectionHeader.h"
#include "ui/SymbolButton.h"
#include "ui/SymbolIcon.h"
#include "ui/Text.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"
#include "ui/ThemedInputField.h"
#include "ui/ValidatedField.h"

namespace Wendrift {

namespace {


// A rounded box in the highlight colour (a fill and an outline at the given opacities), with an
// optional symbol centred on it: the header's icon tile and the URI row's frame.
class HighlightBox : public QWidget {
 public:
  HighlightBox(double radius, double fill, double stroke, QString symbol, QWidget* parent = nullptr)
      : QWidget(parent), m_radius(radius), m_fill(fill), m_stroke(stroke), m_symbol(std::move(symbol)) {
    onThemeChange(this, [this] { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QColor highlight = ThemeHolder::shared().highlightColor();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    p.fillPath(shape, withAlpha(highlight, m_fill));
    p.setPen(QPen(withAlpha(highlight, m_stroke), 1));
    p.drawPath(shape);
    if (!m_symbol.isEmpty()) paintSymbol(p, QRectF(rect()), m_symbol, symbolSide(14), highlight);
  }

 private:
  double m_radius;
  double m_fill;
  double m_stroke;
  QString m_symbol;
};

// One line of text cut in the middle to the label's width.
class MiddleElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;
  void setFullText(const QString& text) {
    m_full = text;
    setToolTip(text);
    update();
  }
  QSize minimumSizeHint() const override { return QSize(40, QLabel::minimumSizeHint().height()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(m_full, Qt::ElideMiddle, width()));
  }

 private:
  QString m_full;
};

// A plain circle, the idle test dot.
class PlainDot : public QWidget {
 public:
  explicit PlainDot(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(16, 16); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(pal().textFaint);
    p.drawEllipse(QRectF(4, 4, 8, 8));
  }
};

// The advanced block's disclosure row: chevron, "ADVANCED", a rule, the subtitle.
class DisclosureRow : public QAbstractButton {
 public:
  DisclosureRow(std::function<bool()> open, QWidget* parent) : QAbstractButton(parent), m_open(std::move(open)) {
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(22);
    setAccessibleName(QStringLiteral("Advanced"));
    onThemeChange(this, [this] { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Palette& palette = pal();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double mid = height() / 2.0;
    const double side = symbolSide(10);
    p.save();
    p.translate(side / 2, mid);
    if (m_open()) p.rotate(90);
    paintSymbol(p, QRectF(-side / 2, -side / 2, side, side), QStringLiteral("chevron.right"), side, palette.textMuted2);
    p.restore();
    double x = side + 8;
    QFont titleFont = systemFont(10.5 * scale(), QFont::DemiBold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    p.setFont(titleFont);
    p.setPen(palette.textMuted);
    const QString title = QStringLiteral("ADVANCED");
    const double titleWidth = QFontMetricsF(titleFont).horizontalAdvance(title);
    p.drawText(QRectF(x, 0, titleWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, title);
    x += titleWidth + 8;
    const QFont subFont = systemFont(10 * scale());
    const QString sub = QStringLiteral("Session defaults · run on connect");
    const double subWidth = QFontMetricsF(subFont).horizontalAdvance(sub);
    const double ruleEnd = width() - subWidth - 8;
    if (ruleEnd > x) p.fillRect(QRectF(x, mid, ruleEnd - x, 1), palette.border);
    p.setFont(subFont);
    p.setPen(palette.textFaint2);
    p.drawText(QRectF(width() - subWidth - 1, 0, subWidth + 1, height()), Qt::AlignVCenter | Qt::AlignRight, sub);
  }

 private:
  std::function<bool()> m_open;
};

void styleEditor(QPlainTextEdit* editor, double size) {
  editor->setFrameShape(QFrame::NoFrame);
  editor->setFont(ThemeHolder::shared().monoFont(size));
  QPalette p = editor->palette();
  p.setColor(QPalette::Text, pal().textHi);
  p.setColor(QPalette::Base, Qt::transparent);
  editor->setPalette(p);
  editor->viewport()->setAutoFillBackground(false);
}

// A form field of the editor: monospaced or not, its count shown, 34 high.
ValidatedField::Options fieldOptions(const QString& label, int limit, bool mono) {
  ValidatedField::Options options;
  options.label = label;
  options.limit = limit;
  options.mono = mono;
  options.showCount = true;
  options.fieldHeight = 34;
  return options;
}

// A row of the security card: the title over its explanation, then the row's controls.
QHBoxLayout* labelledRow(const QString& title, const QString& explanation, int spacing,
                         QLabel** explanationLabel = nullptr) {
  auto* row = new QHBoxLayout;
  row->setSpacing(spacing);
  row->addWidget(makeLabelColumn(title, explanation, explanationLabel), 1);
  return row;
}

OverflowText::Options errorTextOptions() {
  OverflowText::Options options;
  options.font = systemFont(11.5 * scale());
  options.color = pal().error;
  options.truncation = Qt::ElideRight;
  options.revealDelay = 0.15;
  options.trailingCopy = true;
  options.copyAlwaysVisible = true;
  return options;
}

}  // namespace

ConnectionModalView::ConnectionModalView(ConnectionModal modal, QWidget* parent)
    : QWidget(parent), m_modal(std::make_unique<ConnectionModal>(std::move(modal))) {
  m_modal->onChange = [this] { refresh(); };
  m_initialTexts = currentTexts();

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(22);
  column->addWidget(buildConnectionSection());
  column->addWidget(buildSecuritySection());
  column->addWidget(buildAdvanced());

  auto* scaffold = new ModalScaffold(m_modal->title(), 520, [this] { if (m_modal->onClose) m_modal->onClose(); },
                                     content, buildFooter(), buildHeader(), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scaffold);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  onThemeChange(this, [this] { refresh(); });
  refresh();
}

ConnectionModalView::~ConnectionModalView() {
  // A field holding the focus would lose it while the children go, after the value they report
  // to is gone (a crash when the editor closed with the focus in the password): it loses it now.
  if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) focused->clearFocus();
  // A test still running is cancelled and its result dropped.
  m_modal->testTask.cancel();
  m_modal->onChange = nullptr;
}

QStringList ConnectionModalView::currentTexts() const {
  const ConnectionModal& m = *m_modal;
  return {m.name, m.host, m.port, m.database, m.user, m.password, m.rootCA, m.setupSQL,
          QString::number(int(m.sslMode)), QString::number(m.maxConnections)};
}

bool ConnectionModalView::holdsEdits() const { return currentTexts() != m_initialTexts; }

ValidatedField* ConnectionModalView::field(const QString& key) const { return m_fields.value(key); }

PlainInputField* ConnectionModalView::passwordInput() const { return m_modal->showPassword ? m_clear : m_secure; }

QAbstractButton* ConnectionModalView::chooseFileButton() const { return m_chooseButton; }

QWidget* ConnectionModalView::buildHeader() {
  auto* header = new QWidget;
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 11, 16, 11);
  row->setSpacing(12);
  auto* tile = new HighlightBox(9, 0.12, 0.22, QStringLiteral("cylinder.split.1x2"), header);
  tile->setFixedSize(34, 34);
  row->addWidget(tile);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  m_title = Text::modalTitleStyle(new QLabel(m_modal->title(), header));
  m_subtitle = new QLabel(header);
  titles->addWidget(m_title);
  titles->addWidget(m_subtitle);
  row->addLayout(titles);
  row->addStretch(1);
  row->addWidget(new ModalCloseButton([this] { if (m_modal->onClose) m_modal->onClose(); }, header));
  return header;
}

QWidget* ConnectionModalView::buildConnectionSection() {
  auto* card = new SectionCard;
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(12);
  addAddressFields(*column, card);
  column->addLayout(passwordBlock(card));
  column->addWidget(uriRow(card));
  return makeSection(QStringLiteral("Connection"), card);
}

// The name, then host and port, then database and user, each field bound to its member of the draft.
void ConnectionModalView::addAddressFields(QVBoxLayout& column, QWidget* card) {
  struct Spec {
    const char* key;
    const char* label;
    QString ConnectionModal::*member;
    int limit;
    bool mono;
  };
  const Spec specs[] = {
      {"name", "Connection name", &ConnectionModal::name, 32, false},
      {"host", "Host", &ConnectionModal::host, 255, true},
      {"port", "Port", &ConnectionModal::port, 5, true},
      {"database", "Database", &ConnectionModal::database, 128, true},
      {"user", "User", &ConnectionModal::user, 128, true},
  };
  for (const Spec& spec : specs) {
    const QString key = QString::fromLatin1(spec.key);
    QString ConnectionModal::*member = spec.member;
    ValidatedField::Options options = fieldOptions(QString::fromLatin1(spec.label), spec.limit, spec.mono);
    options.onEdited = [this] {
      m_modal->resetTest();
      edited();
    };
    options.onBlur = [this, key] {
      m_modal->markTouched(key);
      refresh();
    };
    m_fields.insert(key, new ValidatedField(
                             Binding<QString>{[this, member] { return (*m_modal).*member; },
                                              [this, member](const QString& text) { (*m_modal).*member = text; }},
                             options, card));
  }
  column.addWidget(m_fields.value("name"));
  auto* hostRow = new QHBoxLayout;
  hostRow->setSpacing(12);
  hostRow->addWidget(m_fields.value("host"), 1, Qt::AlignTop);
  m_fields.value("port")->setFixedWidth(96);
  hostRow->addWidget(m_fields.value("port"), 0, Qt::AlignTop);
  column.addLayout(hostRow);
  auto* dbRow = new QHBoxLayout;
  dbRow->setSpacing(12);
  dbRow->addWidget(m_fields.value("database"), 1, Qt::AlignTop);
  dbRow->addWidget(m_fields.value("user"), 1, Qt::AlignTop);
  column.addLayout(dbRow);
}

// The password: two inputs (masked and clear) over the same text; the eye swaps them.
QVBoxLayout* ConnectionModalView::passwordBlock(QWidget* card) {
  auto* passwordBlock = new QVBoxLayout;
  passwordBlock->setSpacing(6);
  auto* passwordLabel = new QLabel(QStringLiteral("Password"), card);
  styleLabel(passwordLabel, 11, QFont::DemiBold, pal().textMuted);
  onThemeChange(passwordLabel, [passwordLabel] { styleLabel(passwordLabel, 11, QFont::DemiBold, pal().textMuted); });
  passwordBlock->addWidget(passwordLabel);
  auto* inputRow = new QWidget;
  auto* inputLayout = new QHBoxLayout(inputRow);
  inputLayout->setContentsMargins(10, 0, 0, 0);
  inputLayout->setSpacing(0);
  const Binding<QString> passwordBinding{[this] { return m_modal->password; },
                                         [this](const QString& text) { m_modal->password = text; }};
  const auto passwordOptions = [this](bool secure) {
    PlainInputField::Options options;
    options.isSecure = secure;
    options.maxLength = 1024;
    options.onEdited = [this] {
      m_modal->resetTest();
      edited();
    };
    options.onCharState = [this](int, bool editing) {
      if (m_modal->passwordFocused == editing) return;
      m_modal->passwordFocused = editing;
      refresh();
    };
    return options;
  };
  m_secure = new PlainInputField(passwordBinding, passwordOptions(true), inputRow);
  m_clear = new PlainInputField(passwordBinding, passwordOptions(false), inputRow);
  m_secure->setFixedHeight(20);
  m_clear->setFixedHeight(20);
  m_secure->setAccessibleName(QStringLiteral("Password"));
  m_clear->setAccessibleName(QStringLiteral("Password"));
  inputLayout->addWidget(m_secure, 1);
  inputLayout->addWidget(m_clear, 1);
  m_eye = new SymbolButton(QSize(28, 28), 12, [this] {
    return SymbolButton::Look{m_modal->showPassword ? QStringLiteral("eye.slash") : QStringLiteral("eye"),
                              pal().textMuted2, QColor(), 0};
  }, inputRow);
  connect(m_eye, &QAbstractButton::clicked, this, [this] {
    m_modal->showPassword = !m_modal->showPassword;
    passwordInput()->setText(m_modal->password);
    refresh();
  });
  inputLayout->addWidget(m_eye);
  auto* chrome = new ThemedInputField(inputRow, 8, false, card);
  chrome->setFixedHeight(34);
  passwordBlock->addWidget(chrome);
  m_passwordBadge = new CharCountBadge(0, 1024, card);
  // The counter shows only while the password is edited; its room stays, so the rows below never
  // move under a click.
  QSizePolicy badgePolicy = m_passwordBadge->sizePolicy();
  badgePolicy.setRetainSizeWhenHidden(true);
  m_passwordBadge->setSizePolicy(badgePolicy);
  passwordBlock->addWidget(m_passwordBadge);
  return passwordBlock;
}

// The URI with its copy button.
QWidget* ConnectionModalView::uriRow(QWidget* card) {
  auto* uriFrame = new HighlightBox(8, 0.06, 0.16, QString(), card);
  auto* uriRow = new QHBoxLayout(uriFrame);
  uriRow->setContentsMargins(10, 7, 10, 7);
  uriRow->setSpacing(8);
  uriRow->addWidget(new SectionHeader(QStringLiteral("URI"), pal().textFaint2, uriFrame));
  auto* uri = new MiddleElidedLabel(uriFrame);
  m_uri = uri;
  uriRow->addWidget(uri, 1);
  auto* copy = new SymbolButton(QSize(22, 22), 11, [this] {
    return m_modal->didCopyURI ? SymbolButton::Look{QStringLiteral("checkmark"), pal().successText, QColor(), 0}
                               : SymbolButton::Look{QStringLiteral("doc.on.doc"), pal().textMuted2, QColor(), 0};
  }, uriFrame);
  copy->setToolTip(QStringLiteral("Copy connection URI"));
  connect(copy, &QAbstractButton::clicked, this, [this] {
    QGuiApplication::clipboard()->setText(m_modal->connectionURI());
    m_modal->markCopied();
    refresh();
  });
  uriRow->addWidget(copy);
  return uriFrame;
}

QWidget* ConnectionModalView::buildSecuritySection() {
  auto* card = new SectionCard;
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(0);

  column->addLayout(sslModeRow(card));

  m_certificateDivider = makeFormDivider();
  column->addWidget(m_certificateDivider);
  column->addWidget(certificateBlock(card));

  column->addWidget(makeFormDivider());
  column->addLayout(poolSizeRow(card));
  return makeSection(QStringLiteral("Security & pooling"), card);
}

QHBoxLayout* ConnectionModalView::sslModeRow(QWidget* card) {
  auto* sslRow = labelledRow(QStringLiteral("SSL mode"), QString(), 12, &m_sslExplanation);
  QList<MenuPicker::Item> modes;
  for (SSLMode mode : {SSLMode::disable, SSLMode::require, SSLMode::verifyCA, SSLMode::verifyFull}) {
    modes.append({ConnectionModal::sslModeLabel(mode), int(mode)});
  }
  m_sslPicker = new MenuPicker(std::move(modes), card);
  m_sslPicker->setAccessibleName(QStringLiteral("SSL mode"));
  connect(m_sslPicker, &MenuPicker::picked, this, [this](int value) {
    m_modal->setSSLMode(SSLMode(value));
    edited();
  });
  sslRow->addWidget(m_sslPicker, 0, Qt::AlignVCenter);
  return sslRow;
}

// The root CA: its badge, choose and clear, the PEM editor with its placeholder and its error.
QWidget* ConnectionModalView::certificateBlock(QWidget* card) {
  m_certificateBlock = new QWidget(card);
  auto* certColumn = new QVBoxLayout(m_certificateBlock);
  certColumn->setContentsMargins(0, 0, 0, 0);
  certColumn->setSpacing(8);
  auto* certTitle = labelledRow(QStringLiteral("Root CA certificate"),
                                QStringLiteral("Optional — verify against this CA instead of the system trust store."), 8);
  m_loadedBadge = new QLabel(m_certificateBlock);
  m_loadedBadge->setContentsMargins(6, 2, 6, 2);
  certTitle->addWidget(m_loadedBadge, 0, Qt::AlignVCenter);
  m_chooseButton = new PillButton(QStringLiteral("Choose file…"), [] {
    PillButton::Look look = PillButton::outlined().small(10);
    look.radius = 7;
    return look;
  }, m_certificateBlock);
  connect(m_chooseButton, &QAbstractButton::clicked, this, [this] { chooseRootCAFile(); });
  certTitle->addWidget(m_chooseButton);
  m_clearButton = new PillButton(QStringLiteral("Clear"), [] { return PillButton::plain(pal().error).small(8); }, m_certificateBlock);
  connect(m_clearButton, &QAbstractButton::clicked, this, [this] {
    m_modal->clearRootCA();
    m_rootCAEditor->setPlainText(QString());
    edited();
  });
  certTitle->addWidget(m_clearButton);
  certColumn->addLayout(certTitle);
  m_rootCAEditor = new QPlainTextEdit;
  m_rootCAEditor->setAccessibleName(QStringLiteral("Root CA certificate"));
  m_rootCAEditor->setPlainText(m_modal->rootCA);
  m_rootCAEditor->document()->setDocumentMargin(6);
  connect(m_rootCAEditor, &QPlainTextEdit::textChanged, this, [this] {
    if (m_refreshing) return;
    const QString typed = m_rootCAEditor->toPlainText();
    if (typed == m_modal->rootCA) return;
    m_modal->setRootCAText(typed);
    if (m_modal->rootCA != typed) {
      // Refused (too large): the editor shows the previous text again.
      QSignalBlocker block(m_rootCAEditor);
      m_rootCAEditor->setPlainText(m_modal->rootCA);
    }
    edited();
  });
  auto* editorChrome = new ThemedInputField(m_rootCAEditor, 8, false, m_certificateBlock);
  editorChrome->setFixedHeight(74);
  m_rootCAPlaceholder = new QLabel(QStringLiteral("-----BEGIN CERTIFICATE----- …  (paste PEM here or choose a file)"), editorChrome);
  m_rootCAPlaceholder->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_rootCAPlaceholder->move(12, 10);
  certColumn->addWidget(editorChrome);
  m_rootCAError = new QLabel(m_certificateBlock);
  m_rootCAError->setWordWrap(true);
  certColumn->addWidget(m_rootCAError);
  return m_certificateBlock;
}

// "Max connections" with its stepper.
QHBoxLayout* ConnectionModalView::poolSizeRow(QWidget* card) {
  auto* poolRow = labelledRow(QStringLiteral("Max connections"),
                              QStringLiteral("Queries beyond this queue until a slot frees up."), 12);
  auto* stepper = new QWidget;
  auto* stepLayout = new QHBoxLayout(stepper);
  stepLayout->setContentsMargins(0, 0, 0, 0);
  stepLayout->setSpacing(0);
  // A step of the pool size: dimmed where the limit stops it.
  const auto stepButton = [this, stepper](const QString& symbol, const QString& name, bool (ConnectionModal::*can)() const,
                                          void (ConnectionModal::*step)()) {
    auto* button = new SymbolButton(QSize(30, 30), 11, [this, symbol, can] {
      return SymbolButton::Look{symbol, ((*m_modal).*can)() ? pal().textMid : pal().textFaint2, QColor(), 0};
    }, stepper);
    button->setAccessibleName(name);
    connect(button, &QAbstractButton::clicked, this, [this, step] {
      ((*m_modal).*step)();
      edited();
    });
    return button;
  };
  m_minus = stepButton(QStringLiteral("minus"), QStringLiteral("Fewer connections"), &ConnectionModal::canDecreasePool,
                       &ConnectionModal::decreasePool);
  m_poolValue = new QLabel(stepper);
  m_poolValue->setMinimumWidth(30);
  m_poolValue->setAlignment(Qt::AlignCenter);
  m_plus = stepButton(QStringLiteral("plus"), QStringLiteral("More connections"), &ConnectionModal::canIncreasePool,
                      &ConnectionModal::increasePool);
  stepLayout->addWidget(m_minus);
  stepLayout->addWidget(m_poolValue);
  stepLayout->addWidget(m_plus);
  auto* stepChrome = new ThemedInputField(stepper, 8, false, card);
  stepChrome->setFixedSize(94, 32);
  poolRow->addWidget(stepChrome, 0, Qt::AlignVCenter);
  return poolRow;
}

QWidget* ConnectionModalView::buildAdvanced() {
  auto* holder = new QWidget;
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  m_advancedToggle = new DisclosureRow([this] { return m_modal->advancedOpen; }, holder);
  connect(m_advancedToggle, &QAbstractButton::clicked, this, [this] {
    m_modal->advancedOpen = !m_modal->advancedOpen;
    refresh();
  });
  column->addWidget(m_advancedToggle);

  m_advancedBlock = new QWidget(holder);
  auto* block = new QVBoxLayout(m_advancedBlock);
  block->setContentsMargins(0, 0, 0, 0);
  block->setSpacing(12);

  auto* defaultsCard = new SectionCard;
  auto* defaults = new QVBoxLayout(defaultsCard);
  defaults->setContentsMargins(14, 14, 14, 14);
  defaults->setSpacing(12);
  auto* intro = new QLabel(QStringLiteral("Any field you fill in is applied to every new session on this connection. "
                                          "Leave a field blank to skip it."),
                           defaultsCard);
  intro->setWordWrap(true);
  styleLabel(intro, 11, QFont::Normal, pal().textMuted2);
  defaults->addWidget(intro);
  using Field = ConnectionModal::SessionField;
  struct Spec {
    Field field;
    const char* label;
    const char* placeholder;
    const char* info;
  };
  const Spec specs[] = {
      {Field::statementTimeout, "Statement timeout", "30s", "Maps to SET statement_timeout — cancels queries that run longer."},
      {Field::role, "Run as role", "login role", "Maps to SET ROLE — runs sessions as another role."},
      {Field::searchPath, "Schema search path", "public", "Maps to search_path — which schemas unqualified names resolve in."},
      {Field::applicationName, "Application name", "wendrift", "Maps to application_name — the label shown in pg_stat_activity."},
  };
  QHBoxLayout* row = nullptr;
  for (const Spec& spec : specs) {
    if (!row || row->count() == 2) {
      row = new QHBoxLayout;
      row->setSpacing(12);
      defaults->addLayout(row);
    }
    const Field which = spec.field;
    ValidatedField::Options options = fieldOptions(QString::fromUtf8(spec.label), 256, true);
    options.placeholder = QString::fromUtf8(spec.placeholder);
    options.info = QString::fromUtf8(spec.info);
    auto* f = new ValidatedField(Binding<QString>{[this, which] { return m_modal->sessionDefault(which); },
                                                  [this, which](const QString& text) {
                                                    m_modal->setSessionDefault(which, text);
                                                    edited();
                                                  }},
                                 options, defaultsCard);
    m_sessionFields.insert(int(which), f);
    row->addWidget(f, 1, Qt::AlignTop);
  }
  block->addWidget(defaultsCard);

  auto* sqlCard = new SectionCard;
  auto* sql = new QVBoxLayout(sqlCard);
  sql->setContentsMargins(14, 14, 14, 14);
  sql->setSpacing(8);
  auto* sqlHeader = new QHBoxLayout;
  sqlHeader->setSpacing(7);
  auto* runLabel = new QLabel(QStringLiteral("Run on connect"), sqlCard);
  styleLabel(runLabel, 11.5, QFont::Medium, pal().textMid);
  sqlHeader->addWidget(runLabel);
  sqlHeader->addWidget(new Badge(QStringLiteral("SQL"), ThemeHolder::shared().highlightColor(), sqlCard));
  sqlHeader->addStretch(1);
  m_setupCount = new CharCountBadge(0, 4096, sqlCard);
  sqlHeader->addWidget(m_setupCount);
  sql->addLayout(sqlHeader);
  SQLEditor::Options editorOptions;
  editorOptions.topInset = 6;
  editorOptions.maxLines = 9999;
  // Typing and pasting stop at 4096 characters; a longer text from the block or the store is an
  // outside replacement and stays whole.
  editorOptions.maxLength = 4096;
  editorOptions.truncatesAtLimit = true;
  m_setupEditor = new SQLEditor(std::move(editorOptions));
  m_setupEditor->setAccessibleName(QStringLiteral("Run on connect"));
  m_setupEditor->setText(m_modal->setupSQL);
  connect(m_setupEditor, &SQLEditor::textEdited, this, [this](const QString& text) {
    if (m_refreshing) return;
    m_modal->applyEditedSetupSQL(text);
    edited();
  });
  auto* sqlChrome = new ThemedInputField(m_setupEditor, 8, false, sqlCard);
  sqlChrome->setFixedHeight(92);
  sql->addWidget(sqlChrome);
  block->addWidget(sqlCard);
  column->addWidget(m_advancedBlock);
  return holder;
}

QWidget* ConnectionModalView::buildFooter() {
  auto* footer = new QWidget;
  footer->setFixedHeight(60);
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(18, 0, 18, 0);
  row->setSpacing(10);

  m_statusTest = new QWidget(footer);
  auto* testRow = new QHBoxLayout(m_statusTest);
  testRow->setContentsMargins(0, 0, 0, 0);
  testRow->setSpacing(7);
  m_idleDot = new PlainDot(m_statusTest);
  m_glow = new GlowDot(pal().amber, m_statusTest);
  m_testText = new QLabel(m_statusTest);
  m_testFailure = new OverflowText(QString(), errorTextOptions(), m_statusTest);
  testRow->addWidget(m_idleDot);
  testRow->addWidget(m_glow);
  testRow->addWidget(m_testText);
  testRow->addWidget(m_testFailure, 1);
  row->addWidget(m_statusTest, 1);
  m_saveError = new OverflowText(QString(), errorTextOptions(), footer);
  row->addWidget(m_saveError, 1);

  m_testButton = new PillButton(QStringLiteral("Test connection"), [] { return PillButton::outlined(); }, footer);
  connect(m_testButton, &QAbstractButton::clicked, this, [this] {
    m_modal->testConnection();
    refresh();
  });
  row->addWidget(m_testButton);
  m_saveButton = new PillButton(m_modal->existing ? QStringLiteral("Save") : QStringLiteral("Connect"), [] { return PillButton::accent(); }, footer);
  connect(m_saveButton, &QAbstractButton::clicked, this, [this] {
    // The answer lands later (refresh through onChange); a refused certificate is known at once.
    m_modal->save();
    refresh();
  });
  new DisabledHelpTracker(m_saveButton, m_modal->saveDisabledReason());
  row->addWidget(m_saveButton);
  return footer;
}

void ConnectionModalView::edited() { refresh(); }

void ConnectionModalView::chooseRootCAFile() {
  QPointer<ConnectionModalView> self(this);
  Prompter::chooseFile(this, QStringLiteral("Choose a root CA certificate (PEM)"),
                       QStringLiteral("Certificates (*.pem *.crt *.cer);;Text (*.txt);;All files (*)"),
                       [self](std::optional<QString> path) {
                         if (!self || !path) return;
                         self->m_modal->applyCertificateFile(ConnectionModal::readCertificateFile(*path));
                         self->refresh();
                       });
}

void ConnectionModalView::refresh() {
  m_refreshing = true;
  refreshConnectionSection();
  refreshSecuritySection();
  refreshAdvanced();
  refreshFooter();
  m_refreshing = false;
}

void ConnectionModalView::refreshConnectionSection() {
  ConnectionModal& m = *m_modal;
  const Palette& palette = pal();
  ThemeHolder& theme = ThemeHolder::shared();

  m_title->setText(m.title());
  m_subtitle->setText(m.subtitle());
  styleLabel(m_subtitle, 11, QFont::Normal, palette.textMuted2);
  for (auto it = m_fields.cbegin(); it != m_fields.cend(); ++it) {
    it.value()->setError(m.fieldError(it.key()));
    it.value()->input()->sync();
  }
  m_secure->setVisible(!m.showPassword);
  m_clear->setVisible(m.showPassword);
  m_secure->sync();
  m_clear->sync();
  m_eye->setToolTip(m.showPassword ? QStringLiteral("Hide password") : QStringLiteral("Show password"));
  m_eye->update();
  m_passwordBadge->setVisible(m.passwordFocused);
  m_passwordBadge->setCount(int(m.password.size()), 1024);
  static_cast<MiddleElidedLabel*>(m_uri)->setFullText(m.connectionURI());
  m_uri->setFont(theme.monoFont(11));
  {
    QPalette p = m_uri->palette();
    p.setColor(QPalette::WindowText, theme.highlightColor(&Palette::accentText));
    m_uri->setPalette(p);
  }
  for (QWidget* w : findChildren<SymbolButton*>()) w->update();
}

void ConnectionModalView::refreshSecuritySection() {
  ConnectionModal& m = *m_modal;
  const Palette& palette = pal();
  ThemeHolder& theme = ThemeHolder::shared();

  m_sslPicker->setCurrentValue(int(m.sslMode));
  m_sslExplanation->setText(ConnectionModal::sslModeExplanation(m.sslMode));
  const bool verifying = verifiesServer(m.sslMode);
  m_certificateDivider->setVisible(verifying);
  m_certificateBlock->setVisible(verifying);
  m_loadedBadge->setVisible(!m.rootCA.isEmpty());
  m_loadedBadge->setText(QStringLiteral("loaded · %1 bytes").arg(m.rootCA.toUtf8().size()));
  styleLabel(m_loadedBadge, 9.5, QFont::Medium, palette.successText);
  m_loadedBadge->setStyleSheet(QStringLiteral("background: %1; border-radius: 5px;")
                                   .arg(withAlpha(theme.highlightColor(), 0.1).name(QColor::HexArgb)));
  m_clearButton->setVisible(!m.rootCA.isEmpty());
  if (m_rootCAEditor->toPlainText() != m.rootCA) m_rootCAEditor->setPlainText(m.rootCA);
  styleEditor(m_rootCAEditor, 11);
  m_rootCAPlaceholder->setVisible(m.rootCA.isEmpty());
  m_rootCAPlaceholder->setFont(theme.monoFont(11));
  {
    QPalette p = m_rootCAPlaceholder->palette();
    p.setColor(QPalette::WindowText, palette.textFaint2);
    m_rootCAPlaceholder->setPalette(p);
  }
  m_rootCAError->setVisible(m.rootCAError.has_value());
  m_rootCAError->setText(m.rootCAError.value_or(QString()));
  styleLabel(m_rootCAError, 10, QFont::Normal, palette.error);
  m_minus->setEnabled(m.canDecreasePool());
  m_plus->setEnabled(m.canIncreasePool());
  m_poolValue->setText(QString::number(m.maxConnections));
  m_poolValue->setFont(theme.monoFont(13, QFont::Medium));
  {
    QPalette p = m_poolValue->palette();
    p.setColor(QPalette::WindowText, palette.textHi);
    m_poolValue->setPalette(p);
  }
}

void ConnectionModalView::refreshAdvanced() {
  ConnectionModal& m = *m_modal;
  m_advancedToggle->update();
  m_advancedBlock->setVisible(m.advancedOpen);
  for (ValidatedField* f : m_sessionFields) f->input()->sync();
  // A field edit rewrote the block: the editor takes it as an outside value (it has no focus
  // then; while it has, the text is the user's own and already equal).
  if (m_setupEditor->text() != m.setupSQL) m_setupEditor->setText(m.setupSQL);
  m_setupCount->setCount(int(m.setupSQL.size()), 4096);
}

// The footer: the save error replaces the test row while set.
void ConnectionModalView::refreshFooter() {
  ConnectionModal& m = *m_modal;
  const Palette& palette = pal();
  m_saveError->setVisible(m.saveError.has_value());
  m_statusTest->setVisible(!m.saveError.has_value());
  if (m.saveError) m_saveError->setText(*m.saveError);
  using TS = ConnectionModal::TestState;
  const bool idle = std::holds_alternative<TS::Idle>(m.test.value);
  m_idleDot->setVisible(idle);
  m_glow->setVisible(!idle);
  m_testFailure->setVisible(false);
  m_testText->setVisible(true);
  styleLabel(m_testText, 11.5, QFont::Normal, palette.textMuted);
  if (idle) {
    m_testText->setText(QStringLiteral("Not tested"));
  } else if (std::holds_alternative<TS::Testing>(m.test.value)) {
    m_glow->setColor(palette.amber);
    m_testText->setText(QStringLiteral("Testing connection…"));
  } else if (const auto* ok = std::get_if<TS::Ok>(&m.test.value)) {
    m_glow->setColor(palette.onlineDot);
    m_testText->setText(QStringLiteral("Connected · %1 ms").arg(ok->milliseconds));
    styleLabel(m_testText, 11.5, QFont::Normal, palette.successText);
  } else if (const auto* failed = std::get_if<TS::Failed>(&m.test.value)) {
    m_glow->setColor(palette.error);
    m_testText->setVisible(false);
    m_testFailure->setVisible(true);
    m_testFailure->setText(failed->message);
  }
  m_testButton->setEnabled(m.canTest());
  m_saveButton->setEnabled(m.canSave());
  if (auto* tracker = m_saveButton->findChild<DisabledHelpTracker*>()) tracker->setReason(m.saveDisabledReason());
  m_testButton->update();
  m_saveButton->update();
}

}  // namespace Wendrift
