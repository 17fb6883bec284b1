// The HTTP client's transport failures as a person reads them, against loopback servers: each
// failure has its kind and one short Korean text, and keeps libcurl's own words for the log.
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include "tests/app/update/update_test_support.h"
#include "tests/spell/loopback_server.h"

namespace sorim::platform {
namespace {

using sorim::testing::HttpsServer;
using sorim::testing::LoopbackServer;
using sorim::testing::TemporaryFolder;

TEST(HttpClientTest, TransportFailuresHaveAKindAndAKoreanText) {
  TemporaryFolder folder;
  HttpsServer secure(folder.path() / "server.pem");
  HttpsServer other(folder.path() / "other.pem");
  // The answer is held back by 1.0, longer than the 0.2 second timeout of the row that uses this
  // server.
  LoopbackServer slow([](const LoopbackServer::Request&) {
    return LoopbackServer::Response{200, "{}", "application/json", 1.0};
  });
  std::string closedUrl;
  {
    // The server is destroyed at the end of this block, so the saved address points to a port
    // where it no longer listens.
    LoopbackServer gone([](const LoopbackServer::Request&) { return LoopbackServer::Response{}; });
    closedUrl = gone.baseUrl() + "/x";
  }
  CurlHttpClient test(CurlHttpClient::Schemes::httpAndHttps);
  // Default construction gives the https-only client. It gets the same closed address as the test
  // client but must report refusedAddress instead of cannotConnect, which shows that the scheme is
  // checked before connecting.
  CurlHttpClient production;
  CurlHttpClient trustsAnother;
  // This client trusts the certificate of the other server while its row connects to secure, so
  // verification has to fail.
  trustsAnother.caFile = (folder.path() / "other.pem").string();

  struct Row {
    std::string name;
    HttpClient& client;
    std::string url;
    double timeout;
    TransportError kind;
    std::string text;
  } rows[] = {
      {"nothing listens", test, closedUrl, 5, TransportError::cannotConnect, "연결할 수 없음"},
      {"no answer in time", test, slow.baseUrl() + "/x", 0.2, TransportError::timedOut,
       "시간 초과"},
      {"untrusted certificate", trustsAnother, secure.url("/x"), 5, TransportError::certificate,
       "인증서 오류"},
      {"plain http, https-only client", production, closedUrl, 5, TransportError::refusedAddress,
       "보낼 수 없는 주소"},
      {"plain http off loopback", test, "http://192.0.2.1/x", 5, TransportError::refusedAddress,
       "보낼 수 없는 주소"},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    HttpRequest request;
    request.url = row.url;
    request.timeoutSeconds = row.timeout;
    const auto sent = row.client.send(request);
    // Stops here if a response came back, because std::get would throw on the wrong alternative.
    ASSERT_TRUE(std::holds_alternative<HttpError>(sent));
    const HttpError& error = std::get<HttpError>(sent);
    EXPECT_EQ(error.kind, row.kind) << error.message;
    // The text depends on the kind alone, so both refusedAddress rows expect the same words.
    EXPECT_EQ(transportProblem(error.kind), row.text);
    EXPECT_FALSE(error.message.empty()) << "the detail for the log";
  }
}

// Asks reaches() about each address without sending a request, so the example hosts need not
// exist.
TEST(HttpClientTest, WhichAddressesAClientReaches) {
  const CurlHttpClient production;
  const CurlHttpClient test(CurlHttpClient::Schemes::httpAndHttps);
  struct Row {
    std::string url;
    bool production, test;
  } rows[] = {
      {"https://reports.example.org/r", true, true},
      {"HTTPS://reports.example.org/r", true, true},
      {"http://127.0.0.1:8080/r", false, true},
      {"http://localhost/r", false, true},
      {"http://reports.example.org/r", false, false},
      {"ftp://reports.example.org/r", false, false},
      {"not an address", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(production.reaches(row.url), row.production);
    EXPECT_EQ(test.reaches(row.url), row.test);
  }
}

}  // namespace
}  // namespace sorim::platform
