#pragma once
// The post worker against the in-test service, with the service's access
// token in the settings; and a connection that stands for a hashtag.
#include <cstring>

#include "core/display_state.h"
#include "service/post.h"
#include "settings/config.h"
#include "shell/input_keys_internal.h"
#include "support/service_fixture.h"

// A connection has been started with this hashtag: no worker behind it
// (the pointer is never followed and reset_display_state clears it).
inline void pretend_connected(const char16_t* hashtag) {
  static char stand_in;
  display_state.stream_thread = reinterpret_cast<StreamWorker*>(&stand_in);
  int i = 0;
  for (; hashtag[i]; i++) display_state.hashtag_text[i] = hashtag[i];
  display_state.hashtag_text[i] = 0;
}

class PostingTest : public test_service::ServiceTest {
 protected:
  void SetUp() override {
    reset_display_state();
    ServiceTest::SetUp();
    service->set_update_delay(0);
    config_set_defaults(config);
    std::strcpy(config.oauth_token, test_service::access_token());
    std::strcpy(config.oauth_token_secret, test_service::access_secret());
    reset_input_keys();
    ASSERT_EQ(start_post_worker(), 1);
  }
  void TearDown() override {
    stop_post_worker();
    reset_display_state();
  }
};
