#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "settings/SettingsService.h"

namespace settings {

// Transport outcomes in HttpResponse::errorCode. An answer with any HTTP status
// (404 and 500 included) that arrived whole has errorCode 0 and its status in
// statusCode; a request that got no complete answer has a non-zero errorCode,
// and statusCode 0 unless a status line arrived before the failure.
enum TransportError : int {
  kTransportOk = 0,
  kTransportTimeout = 1,
  kTransportRefused = 2,
  kTransportClosed = 3,      // closed or reset by the other side
  kTransportHostNotFound = 4,
  kTransportTls = 5,
  kTransportTooLarge = 6,    // the answer outgrew the body limit
  kTransportBadRequest = 7,  // unusable address or method, an address AddressRule refuses, a redirect not followed
  kTransportOther = 99,
};

// ISettingsNetwork over QNetworkAccessManager. Each call runs synchronously on
// the calling thread with its own manager and event loop, so it may be called
// from any thread (the settings worker, a detector's pool thread); on the GUI
// thread it spins a nested loop. The application proxy setting applies.
class QtSettingsNetwork final : public ISettingsNetwork {
 public:
  static constexpr int kDefaultTimeoutMs = 15000;
  static constexpr std::int64_t kDefaultMaxBodyBytes = 16 * 1024 * 1024;

  explicit QtSettingsNetwork(int timeoutMs = kDefaultTimeoutMs, std::int64_t maxBodyBytes = kDefaultMaxBodyBytes);

  // Methods: GET, HEAD, POST, PUT, DELETE or any other token (sent as a custom verb).
  // Redirects are followed, at most 10, each address as AddressRule allows.
  HttpResponse perform(const std::string& method, const std::string& url,
                       const std::map<std::string, std::string>& headers, const std::string& body) override;
  HttpResponse performWithin(const std::string& method, const std::string& url,
                             const std::map<std::string, std::string>& headers, const std::string& body,
                             int timeoutMs) override;

 private:
  int timeoutMs_;
  std::int64_t maxBodyBytes_;
};

// The HTTP-operate function handed to the shared library layer: one synchronous request.
using HttpOperateFunction = std::function<HttpResponse(const std::string& method, const std::string& url,
                                                       const std::map<std::string, std::string>& headers,
                                                       const std::string& body)>;
HttpOperateFunction makeHttpOperateFunction(std::shared_ptr<ISettingsNetwork> network);

}  // namespace settings
