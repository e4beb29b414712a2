#pragma once
// A GoogleTest fixture whose suite shares one in-test service over HTTPS
// (plain HTTP only if the TLS side cannot be set up), and a polling wait.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/wait.h"
#include "support/test_service.h"

namespace test_service {

using ::wait_until;

// 1 when a Windows build runs under Wine.
inline bool under_wine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// Wine's asynchronous WinInet does not report the end of a TLS stream that
// the peer closes: the pending read stays pending. Tests that wait for that
// end skip there.
#define SKIP_IF_WINE_MISSES_TLS_END(tls)                                                  \
  if ((tls) && test_service::under_wine())                                              \
  GTEST_SKIP() << "under Wine the end of a TLS stream closed by the peer is not reported " \
                  "to an asynchronous WinInet read"

class ServiceTest : public ::testing::Test {
 protected:
  static Service* service;
  static void SetUpTestSuite() { service = new Service(true); }
  static void TearDownTestSuite() {
    delete service;
    service = nullptr;
  }
  // The deployment points at the service; every endpoint answers normally.
  void SetUp() override {
    ASSERT_TRUE(service->tls()) << "the in-test service could not set up TLS";
    use_test_deployment(service->host(), service->ca_file());
    if (!service->tls()) snprintf(deployment.web_scheme, sizeof deployment.web_scheme, "http");
    service->set_forced_status(0);
    service->set_cut("", -1, false);
  }
};
inline Service* ServiceTest::service = nullptr;

}  // namespace test_service
