#include "QuorvaneKit/HandoffBrokerClient.h"

#include <nlohmann/json.hpp>

#include "BackendReply.h"
#include "QuorvaneKit/QuorvaneError.h"

namespace QuorvaneKit {

HandoffBrokerClient::HandoffBrokerClient(const QuorvaneConfig& config, WendriftKit::HTTPTransport& transport)
    : m_claimURL(config.claimURL()), m_transport(&transport) {}

WendriftKit::Task<HandoffBrokerClient::Tokens> HandoffBrokerClient::claim(QString code, QString verifier) const {
  WendriftKit::HTTPRequest request;
  request.url = m_claimURL;
  request.method = "POST";
  request.idleTimeout = std::chrono::seconds(60);
  request.headers.append(QPair<QByteArray, QByteArray>("Content-Type", "application/json"));
  request.body = QByteArray::fromStdString(
      nlohmann::json{{"code", code.toStdString()}, {"verifier", verifier.toStdString()}}.dump());

  detail::BackendReply reply;
  try {
    reply = co_await detail::sendAndRead(*m_transport, std::move(request), 256 * 1024);
  } catch (const WendriftKit::NetworkFailure& failure) {
    throw transportError(failure);
  }
  if (reply.status != 200) throw QuorvaneError::http(reply.status);

  const nlohmann::json json =
      nlohmann::json::parse(reply.body.constData(), reply.body.constData() + reply.body.size(), nullptr, false);
  const QuorvaneError undecodable = QuorvaneError::decoding(QStringLiteral("broker /handoff/claim"));
  if (!json.is_object()) throw undecodable;
  const auto session = json.find("session");
  if (session == json.end() || !session->is_object()) throw undecodable;
  const auto access = session->find("access_token");
  const auto refresh = session->find("refresh_token");
  if (access == session->end() || !access->is_string() || refresh == session->end() || !refresh->is_string())
    throw undecodable;
  Tokens tokens{QString::fromStdString(access->get<std::string>()), QString::fromStdString(refresh->get<std::string>()),
                std::nullopt};
  const auto state = json.find("state");
  if (state != json.end() && !state->is_null()) {
    if (!state->is_string()) throw undecodable;
    tokens.state = QString::fromStdString(state->get<std::string>());
  }
  co_return tokens;
}

}  // namespace QuorvaneKit
