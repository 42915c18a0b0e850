#pragma once
// A simulator listening on a free loopback port. The port is probed first,
// and another test running at the same time may take it before the
// simulator listens, so a few ports are tried.

#include <memory>
#include <string>

#include "RawClient.h"
#include "app/SimServer.h"

namespace simtest {

inline std::unique_ptr<sim::SimServer> startOnFreePort(const std::string& logFolder, quint16& port) {
  constexpr int kAttempts = 5;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    sim::ServerOptions options;
    options.port = freeLoopbackPort();
    options.address = QHostAddress(QHostAddress::LocalHost);
    options.logFolder = logFolder;
    auto server = std::make_unique<sim::SimServer>(options);
    server->start();
    if (server->session().socketState() == sim::SocketState::Listening) {
      port = options.port;
      return server;
    }
  }
  return nullptr;
}

}  // namespace simtest
