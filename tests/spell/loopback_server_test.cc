// The loopback provider stops cleanly while a request is still arriving.
#include "tests/spell/loopback_server.h"

#include <gtest/gtest.h>

namespace sorim::testing {
namespace {

TEST(LoopbackServerTest, StopsWhileARequestIsArriving) {
  auto server = std::make_unique<LoopbackServer>(
      [](const LoopbackServer::Request&) { return LoopbackServer::Response{200, "{}"}; });
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(server->baseUrl().substr(17))));
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string head = "POST /v1 HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
  ASSERT_GT(::send(client, head.data(), head.size(), MSG_NOSIGNAL), 0);
  while (server->connectionCount() == 0) std::this_thread::yield();
  // The request ends (the client gives up) while the server is being stopped: its connection
  // thread must still be able to record it.
  std::thread giveUp([client] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::close(client);
  });
  server.reset();
  giveUp.join();
}

}  // namespace
}  // namespace sorim::testing
