#include "account/Reachability.h"

#include <QNetworkInformation>
#include <QObject>

namespace Wendrift {

namespace {

class SystemReachability final : public Reachability {
 public:
  void start(std::function<void()> onOnline) override {
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) return;
    QNetworkInformation* info = QNetworkInformation::instance();
    if (!info) return;
    QObject::connect(info, &QNetworkInformation::reachabilityChanged, &m_context,
                     [onOnline = std::move(onOnline)](QNetworkInformation::Reachability reachability) {
                       if (reachability == QNetworkInformation::Reachability::Online) onOnline();
                     });
  }

 private:
  QObject m_context;
};

}  // namespace

std::unique_ptr<Reachability> makeSystemReachability() { return std::make_unique<SystemReachability>(); }

}  // namespace Wendrift
