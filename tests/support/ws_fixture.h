#pragma once
// A test against its own WebSocket double: the deployment trusts the
// double's certificate, the display record is fresh and its lock made;
// host() is the double's "localhost:PORT".
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/display_state.h"
#include "service/deployment.h"
#include "support/ws_double.h"

class WsDoubleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok());
    reset_deployment();
    snprintf(deployment.ca_file, sizeof deployment.ca_file, "%s", server.ca_file().c_str());
    reset_display_state();
    display_lock_create();
  }
  void TearDown() override { display_lock_close(); }
  std::string host() { return "localhost:" + std::to_string(server.port()); }
  ws_double::Server server;
};
