#pragma once
// A GoogleTest fixture whose suite shares one in-test service (HTTPS where
// the build has a TLS server, else plain HTTP), and a polling wait.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/test_service.h"

namespace test_service {

#ifdef _WIN32
const bool kHaveTls = false;  // no TLS server library in the Windows build
#else
const bool kHaveTls = true;
#endif

template <class F>
bool wait_until(F pred, int timeout_ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

class ServiceTest : public ::testing::Test {
 protected:
  static Service* service;
  static void SetUpTestSuite() { service = new Service(kHaveTls); }
  static void TearDownTestSuite() {
    delete service;
    service = nullptr;
  }
  // The deployment points at the service; every endpoint answers normally.
  void SetUp() override {
    use_test_deployment(service->host(), service->ca_file());
    if (!kHaveTls) snprintf(deployment.web_scheme, sizeof deployment.web_scheme, "http");
    service->set_forced_status(0);
  }
};
inline Service* ServiceTest::service = nullptr;

}  // namespace test_service
