#pragma once

#include <QList>
#include <QRectF>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

#include <WendriftKit/Task.h>

#include "account/views/AccountFormat.h"

class QPainter;

namespace Wendrift {

class QuorvaneSession;

// The usage limits and the hosted model catalogue of the account page. It loads the account and
// then the model list each time it comes on screen (cancelled when it goes, restarted when the
// signed-in flag changes); a click on a model row makes it the default model.
class UsageView final : public QWidget {
 public:
  struct Hooks {
    // The model name of the effective default model, if any.
    std::function<std::optional<QString>()> defaultModelName;
    // Makes the hosted provider and this model the default, and saves the choice.
    std::function<void(const QString& modelID)> selectDefaultModel;
    std::function<void(const QUrl&)> openURL;
  };

  UsageView(QuorvaneSession& session, Hooks hooks, QWidget* parent = nullptr);
  ~UsageView() override;

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  // The optional columns the table shows at the current width.
  QList<AccountFormat::OptCol> shownColumns() const;
  // The help text at `point`: the info link's, a region cell's list of regions; empty elsewhere.
  QString helpText(const QPointF& point) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct Layout;
  Layout layoutFor(int width) const;
  void paintUsageLimits(QPainter& painter, const QRectF& card) const;
  void paintCatalogueMessage(QPainter& painter, const QRectF& content) const;
  // The catalogue's column captions and a row a model, the default one tinted.
  void paintCatalogue(QPainter& painter, const Layout& layout) const;
  // The catalogue row under `point`, or -1; whether `point` is on that row's info link.
  qsizetype catalogueRowAt(const Layout& layout, const QPointF& point) const;
  bool onInfoLink(const Layout& layout, qsizetype row, const QPointF& point) const;
  void startLoad();
  void changed();
  static WendriftKit::Task<void> load(QuorvaneSession& session);

  QuorvaneSession& m_session;
  Hooks m_hooks;
  WendriftKit::Task<void> m_load;
  bool m_loadedSignedIn = false;
};

}  // namespace Wendrift
