// The connection editor's view on screen (offscreen): the SQL run on connect and the scrim.

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QTemporaryDir>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QScrollArea>
#include <QTest>

#include "../../model/tests/ModelTestSupport.h"
#include "connections/ConnectionModalView.h"
#include "ui/ValidatedField.h"
#include "connections/ConnectionSheetPresenter.h"
#include "connections/FormPieces.h"
#include "editor/SQLEditor.h"
#include "platform/Prompter.h"
#include "model/AppModel.h"
#include "shell/windows/WindowState.h"
#include "ui/CenteredPanelController.h"
#include "ui/OverflowText.h"
#include "ui/PlainInputField.h"

namespace Wendrift {
namespace {

using namespace ModelTest;

void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

TEST(ConnectionModalViewSetupSQL, PastingStopsAt4096AndALongerStoredTextStaysWhole) {
  {
    ConnectionModal modal = ConnectionModal::make(std::nullopt, {}, {});
    modal.advancedOpen = true;
    ConnectionModalView view(std::move(modal));
    view.resize(640, 1200);
    view.show();
    settle();
    SQLEditor* editor = view.setupSQLEditor();
    editor->setFocus();
    QApplication::clipboard()->setText(QString(5000, QLatin1Char('x')));
    editor->paste();
    settle();
    EXPECT_EQ(editor->text().size(), 4096);
    EXPECT_EQ(view.modal().setupSQL, editor->text());
    // At the limit a typed character goes nowhere.
    QTest::keyClick(editor, Qt::Key_Y);
    EXPECT_EQ(view.modal().setupSQL.size(), 4096);
    EXPECT_FALSE(view.modal().setupSQL.contains('y'));
  }
  {
    Connection stored;
    stored.id = QStringLiteral("c");
    stored.name = QStringLiteral("Stored");
    stored.host = QStringLiteral("localhost");
    stored.port = QStringLiteral("5432");
    stored.database = QStringLiteral("postgres");
    stored.user = QStringLiteral("me");
    stored.setupSQL = QStringLiteral("SELECT 1;\n") + QString(5000, QLatin1Char('-'));
    ConnectionModalView view(ConnectionModal::make(stored, {}, {}));
    view.resize(640, 1200);
    view.show();
    settle();
    EXPECT_EQ(view.setupSQLEditor()->text(), stored.setupSQL);
    // A field edit rewrites the block over the long text and the editor shows all of it.
    view.modal().setSessionDefault(ConnectionModal::SessionField::role, QStringLiteral("admin"));
    view.refresh();
    EXPECT_EQ(view.setupSQLEditor()->text(), view.modal().setupSQL);
    EXPECT_TRUE(view.modal().setupSQL.endsWith(stored.setupSQL));
    EXPECT_EQ(view.modal().sessionDefaults.role, QStringLiteral("admin"));
  }
}

QLabel* loadedBadge(QWidget& view) {
  for (QLabel* label : view.findChildren<QLabel*>()) {
    if (label->text().startsWith(QStringLiteral("loaded · "))) return label;
  }
  return nullptr;
}

TEST(ConnectionModalViewSecurity, TheModeMenuPicksShowsTheCertificateBlockAndCountsItsBytes) {
  ConnectionModal modal = ConnectionModal::make(std::nullopt, {}, {});
  modal.test.value = ConnectionModal::TestState::Ok{12};
  // Three characters, five UTF-8 bytes.
  modal.rootCA = QStringLiteral("é€");
  ConnectionModalView view(std::move(modal));
  view.resize(640, 1200);
  view.show();
  settle();
  MenuPicker* picker = view.sslModePicker();
  EXPECT_EQ(picker->currentValue(), int(SSLMode::require));
  EXPECT_FALSE(view.chooseFileButton()->isVisible());

  QTest::mouseClick(picker, Qt::LeftButton);
  settle();
  ASSERT_NE(picker->menu(), nullptr);
  QStringList labels;
  QString checked;
  for (QAction* action : picker->menu()->actions()) {
    labels << action->text();
    if (action->isChecked()) checked = action->text();
  }
  EXPECT_EQ(labels, (QStringList{"Disable", "Require", "Verify CA", "Verify Full"}));
  EXPECT_EQ(checked, QStringLiteral("Require"));
  picker->menu()->actions().at(2)->trigger();
  picker->menu()->close();
  settle();
  EXPECT_EQ(view.modal().sslMode, SSLMode::verifyCA);
  EXPECT_EQ(picker->currentValue(), int(SSLMode::verifyCA));
  EXPECT_TRUE(std::holds_alternative<ConnectionModal::TestState::Idle>(view.modal().test.value));
  EXPECT_TRUE(view.chooseFileButton()->isVisible());
  ASSERT_NE(loadedBadge(view), nullptr);
  EXPECT_EQ(loadedBadge(view)->text(), QStringLiteral("loaded · 5 bytes"));

  // Back to a mode that does not verify: the block goes, the text stays.
  QTest::mouseClick(picker, Qt::LeftButton);
  settle();
  ASSERT_NE(picker->menu(), nullptr);
  picker->menu()->actions().at(1)->trigger();
  picker->menu()->close();
  settle();
  EXPECT_FALSE(view.chooseFileButton()->isVisible());
  EXPECT_EQ(view.modal().rootCA, QStringLiteral("é€"));
}

TEST(ConnectionModalViewSecurity, ACancelledChooserChangesNothingAndAChosenFileLoads) {
  const QString pem = QStringLiteral("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
  ConnectionModal modal = ConnectionModal::make(std::nullopt, {}, {});
  modal.sslMode = SSLMode::verifyFull;
  modal.rootCA = pem;
  modal.rootCAError = QStringLiteral("kept");
  modal.test.value = ConnectionModal::TestState::Ok{3};
  ConnectionModalView view(std::move(modal));
  view.resize(640, 1200);
  view.show();
  settle();
  Prompter::answerNextChooseFile(std::nullopt);
  QTest::mouseClick(view.chooseFileButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(view.modal().rootCA, pem);
  EXPECT_EQ(view.modal().rootCAError, QStringLiteral("kept"));
  EXPECT_TRUE(std::holds_alternative<ConnectionModal::TestState::Ok>(view.modal().test.value));

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("ca.pem"));
  const QString other = QStringLiteral("# bundle\n-----BEGIN CERTIFICATE-----\nMIIC\n-----END CERTIFICATE-----\n");
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(other.toUtf8());
  }
  Prompter::answerNextChooseFile(path);
  QTest::mouseClick(view.chooseFileButton(), Qt::LeftButton);
  // The file is read off the main thread.
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.modal().rootCA == other; }, 5000));
  EXPECT_EQ(view.modal().rootCAError, std::nullopt);
  EXPECT_TRUE(std::holds_alternative<ConnectionModal::TestState::Idle>(view.modal().test.value));
  EXPECT_EQ(loadedBadge(view)->text(), QStringLiteral("loaded · %1 bytes").arg(other.toUtf8().size()));
}

TEST(ConnectionModalViewFooter, TheDisabledSaveSaysWhatIsMissing) {
  ConnectionModalView view(ConnectionModal::make(std::nullopt, {}, {}));
  view.resize(640, 900);
  view.show();
  settle();
  PillButton* save = view.saveButton();
  EXPECT_FALSE(save->isEnabled());
  EXPECT_EQ(save->accessibleDescription(), QStringLiteral("Enter a connection name first."));
  view.modal().name = QStringLiteral("Prod");
  view.modal().port = QStringLiteral("54a");
  view.refresh();
  EXPECT_EQ(save->accessibleDescription(), QStringLiteral("Enter a valid port (1–65535) first."));
  view.modal().port = QStringLiteral("5432");
  view.refresh();
  EXPECT_EQ(save->accessibleDescription(), QStringLiteral("Run a successful test connection first."));
  view.modal().test.value = ConnectionModal::TestState::Ok{7};
  view.refresh();
  EXPECT_TRUE(save->isEnabled());
  EXPECT_TRUE(save->accessibleDescription().isEmpty());
}

class ConnectionSheetTest : public ModelFixture {
 protected:
  void SetUp() override {
    makeModel();
    root = std::make_unique<QWidget>();
    root->resize(900, 700);
    presenter = new ConnectionSheetPresenter(*model, window, root.get());
    root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    model->connectionsService().connectionSheet.set(ConnectionSheet{QStringLiteral("s1"), std::nullopt});
    settle();
  }
  void TearDown() override {
    root.reset();
    ModelFixture::TearDown();
  }
  // The shown layer (one torn down waits for its deferred delete).
  CenteredPanelOverlay* overlay() const {
    for (CenteredPanelOverlay* layer : root->findChildren<CenteredPanelOverlay*>()) {
      if (layer->isVisible()) return layer;
    }
    return nullptr;
  }
  WindowState window;
  std::unique_ptr<QWidget> root;
  ConnectionSheetPresenter* presenter = nullptr;
};

TEST_F(ConnectionSheetTest, AScrimClickKeepsAnEditorHoldingEditsEscapeStillCloses) {
  ASSERT_NE(presenter->view(), nullptr);
  ASSERT_NE(overlay(), nullptr);
  // Untouched: a click on the scrim closes.
  QTest::mouseClick(overlay(), Qt::LeftButton, {}, QPoint(5, 5));
  settle();
  EXPECT_FALSE(model->connectionsService().connectionSheet.get().has_value());

  model->connectionsService().connectionSheet.set(ConnectionSheet{QStringLiteral("s2"), std::nullopt});
  settle();
  ASSERT_NE(presenter->view(), nullptr);
  PlainInputField* password = presenter->view()->passwordInput();
  password->setFocus();
  QTest::keyClicks(password, QStringLiteral("secret"));
  settle();
  ASSERT_TRUE(presenter->view()->holdsEdits());
  QTest::mouseClick(overlay(), Qt::LeftButton, {}, QPoint(5, 5));
  settle();
  EXPECT_TRUE(model->connectionsService().connectionSheet.get().has_value());
  EXPECT_NE(presenter->view(), nullptr);
  ASSERT_NE(overlay(), nullptr);
  QTest::keyClick(overlay(), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(model->connectionsService().connectionSheet.get().has_value());
}

}  // namespace
}  // namespace Wendrift

namespace Wendrift {
namespace {

// Fields filled by clicking into each in turn (not tabbing): every typed value lands. The editor
// then goes with the focus still in the password field (it once crashed there: the field's
// focus-out reported to the editor's value after it was gone).
// "Connect" against a keyring that refuses: the footer shows why and the editor keeps every value;
// the next try saves and closes it.
TEST_F(ConnectionSheetTest, ARefusedSaveIsShownInTheFooterAndTheNextTryCloses) {
  model->settingsService().healthCheckEnabled.set(false);
  ConnectionModalView* view = presenter->view();
  ASSERT_NE(view, nullptr);
  ConnectionModal& modal = view->modal();
  modal.name = QStringLiteral("Prod");
  modal.host = QStringLiteral("db.example");
  modal.database = QStringLiteral("app");
  modal.user = QStringLiteral("me");
  modal.password = QStringLiteral("pw");
  modal.test.value = ConnectionModal::TestState::Ok{5};
  view->refresh();
  secrets->setFailWrites(true);
  view->saveButton()->click();
  EXPECT_FALSE(view->saveButton()->isEnabled());
  ASSERT_TRUE(executor.runUntil([&] { return !modal.saving; }, std::chrono::seconds(30)));
  settle();
  ASSERT_EQ(presenter->view(), view);
  EXPECT_TRUE(view->saveErrorText()->isVisible());
  EXPECT_TRUE(view->saveErrorText()->text().startsWith(QStringLiteral("Couldn’t save the password to the keyring")));
  EXPECT_EQ(modal.password, QStringLiteral("pw"));
  EXPECT_TRUE(view->saveButton()->isEnabled());
  EXPECT_TRUE(model->connectionsService().connections->isEmpty());

  secrets->setFailWrites(false);
  view->saveButton()->click();
  ASSERT_TRUE(
      executor.runUntil([&] { return !model->connectionsService().connectionSheet.get().has_value(); },
                        std::chrono::seconds(30)));
  settle();
  EXPECT_EQ(model->connectionsService().connections->size(), 1);
  EXPECT_EQ(overlay(), nullptr);
}

TEST(ConnectionModalViewFields, ClickingFromFieldToFieldKeepsEveryValueAndClosingWithTheFocusInsideIsSafe) {
  ConnectionModalView view(ConnectionModal::make(std::nullopt, {}, {}));
  view.resize(640, 900);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  settle();
  const struct {
    const char* key;
    QString text;
  } fields[] = {{"name", "Test server"}, {"host", "127.0.0.1"}, {"port", "5433"}, {"database", "wendrift_test"},
                {"user", "me"}};
  for (const auto& f : fields) {
    QWidget* input = view.field(QString::fromLatin1(f.key))->input();
    QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(20, input->height() / 2));
    settle();
    QTest::keyClick(input, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(input, f.text);
    settle();
  }
  QTest::mouseClick(view.passwordInput(), Qt::LeftButton);
  QTest::keyClicks(view.passwordInput(), QStringLiteral("secret"));
  settle();
  EXPECT_EQ(view.modal().name, "Test server");
  EXPECT_EQ(view.modal().host, "127.0.0.1");
  EXPECT_EQ(view.modal().port, "5433");
  EXPECT_EQ(view.modal().database, "wendrift_test");
  EXPECT_EQ(view.modal().user, "me");
  EXPECT_EQ(view.modal().password, "secret");
}

// The counter of the field being edited takes no room from the others: focusing and typing in
// each field in turn leaves every field of the form (the session defaults included) and the
// password where it was, so a click aimed at the next field lands in it.
TEST(ConnectionModalViewFields, TheFocusedFieldsCounterMovesNoOtherField) {
  ConnectionModal modal = ConnectionModal::make(std::nullopt, {}, {});
  modal.advancedOpen = true;
  ConnectionModalView view(std::move(modal));
  view.resize(640, 1400);
  view.show();
  QApplication::setActiveWindow(&view);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  settle();
  QList<QWidget*> inputs;
  for (ValidatedField* field : view.findChildren<ValidatedField*>()) inputs.append(field->input());
  inputs.append(view.passwordInput());
  ASSERT_GE(inputs.size(), 6);
  // Places in the scrolled content: focusing a field low in the form may scroll it into view.
  QWidget* content = inputs.first();
  while (content->parentWidget() && !qobject_cast<QScrollArea*>(content->parentWidget()->parentWidget())) {
    content = content->parentWidget();
  }
  auto places = [&] {
    QList<QRect> out;
    for (QWidget* input : inputs) out.append(QRect(input->mapTo(content, QPoint(0, 0)), input->size()));
    return out;
  };
  const QList<QRect> before = places();
  for (qsizetype i = 0; i < inputs.size(); ++i) {
    QWidget* input = inputs[i];
    SCOPED_TRACE(i);
    QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(10, input->height() / 2));
    settle();
    ASSERT_TRUE(input->hasFocus());
    // Text every field takes as valid: an error line may grow its field, the counter may not.
    QTest::keyClicks(input, QStringLiteral("12"));
    settle();
    EXPECT_EQ(places(), before);
  }
  view.setFocus();
  settle();
  EXPECT_EQ(places(), before);
}

}  // namespace
}  // namespace Wendrift
