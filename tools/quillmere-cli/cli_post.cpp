// quillmere-cli post [--hashtag TAG] TEXT: one post through the PostWorker,
// as the input box hands it over; TAG is appended after a space, as the
// connected hashtag is. Waits for the service's answer; the exit status is 0
// when it took the post.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "cli.h"
#include "core/display_state.h"
#include "base/utf.h"
#include "platform/text_convert.h"
#include "service/post.h"
#include "settings/config.h"
#include "settings/source_settings.h"
#include "sources/bluesky_api.h"
#include "sources/mastodon_api.h"
#include "sources/misskey_api.h"
#include "sources/mastodon_post.h"
#include "sources/mastodon_stream.h"

namespace {

void say(const char16_t* text) {
  char narrow[256];
  utf16_to_utf8(text, narrow, sizeof narrow);
  std::fprintf(stderr, "quillmere-cli post: %s\n", narrow);
}

int info_is(const char16_t* text) {
  DisplayLockHold hold;
  const char16_t* a = display_state.info_text;
  const char16_t* b = text;
  while (*a && *a == *b) a++, b++;
  return *a == *b;
}

int post_failed() { return info_is(kPostFailed) || info_is(kPostWait); }

char instance_answer[MASTODON_ANSWER_BYTES];

}  // namespace

int cli_post(int argc, char** argv) {
  const char* text = nullptr;
  const char* hashtag = nullptr;
  for (int i = 0; i < argc; i++) {
    if (!std::strcmp(argv[i], "--hashtag") && i + 1 < argc) {
      hashtag = argv[++i];
    } else if (!text && (argv[i][0] != '-' || !argv[i][1])) {
      text = argv[i];
    } else {
      text = nullptr;
      break;
    }
  }
  if (!text || !*text) {
    std::fprintf(stderr, "usage: quillmere-cli [--config FILE] post [--hashtag TAG] TEXT\n");
    return 2;
  }
  if (!cli_load_service_settings("post") || !cli_require_token("post")) return 1;

  // Room for more than a post may hold, so that a long text is refused as
  // too long rather than cut.
  static char16_t text16[6000], hashtag16[CONFIG_TEXT_BYTES];
  platform_narrow_to_utf16(text, text16, 6000);
  if (hashtag) platform_narrow_to_utf16(hashtag, hashtag16, CONFIG_TEXT_BYTES);

  display_lock_create();
  if (!start_post_worker()) {
    std::fprintf(stderr, "quillmere-cli post: the posting worker cannot start\n");
    display_lock_close();
    return 1;
  }
  int result = 1;
  int queued;
  if (cli_kind() == SOURCE_BLUESKY) {
    // Straight to the PDS: a refreshed session is kept for the next run.
    // The arguments are in the narrow code page (the ANSI one on Windows):
    // the wire wants UTF-8.
    static char text8[4 * 6000], hashtag8[4 * CONFIG_TEXT_BYTES];
    platform_utf16_to_utf8(text16, text8, sizeof text8);
    if (hashtag) platform_utf16_to_utf8(hashtag16, hashtag8, sizeof hashtag8);
    char joined[BLUESKY_TEXT_BYTES];
    SourceSettings before = config.sources;
    int status = -1;
    if (bluesky_post_text(text8, hashtag ? hashtag8 : nullptr, joined, sizeof joined) < 0 ||
        !bluesky_post_length_ok(joined)) {
      say(kPostTooLong);
    } else {
      status = bluesky_create_post(&config.sources, joined);
      if (status != 200) say(status == 429 ? kPostWait : kPostFailed);
    }
    if (std::memcmp(&before, &config.sources, sizeof before) != 0) save_config(config);
    std::memset(&before, 0, sizeof before);
    stop_post_worker();
    display_lock_close();
    return status == 200 ? 0 : 1;
  }
  if (cli_kind() == SOURCE_MISSKEY) {
    misskey_read_limit(config.sources.instance);
    misskey_set_post_account(config.sources.instance, config.sources.misskey_token);
    queued = misskey_queue_post(text16, hashtag && *hashtag ? hashtag16 : nullptr);
  } else if (cli_mastodon()) {
    // The instance's own length rule.
    MastodonInstance info;
    if (mastodon_read_instance(config.sources.instance, &info, instance_answer, sizeof instance_answer) == 200)
      mastodon_set_max_characters(info.max_characters);
    mastodon_set_post_account(config.sources.instance, config.sources.mastodon_token);
    queued = mastodon_queue_post(text16, hashtag && *hashtag ? hashtag16 : nullptr);
  } else {
    queued = queue_status_update(text16, hashtag && *hashtag ? hashtag16 : nullptr, config.oauth_token,
                                 config.oauth_token_secret);
  }
  if (queued == 1) {
    say(kPostTooLong);
  } else if (queued == 2) {
    say(kPostPending);
  } else {
    while (post_is_pending()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (post_failed()) {
      say(info_is(kPostWait) ? kPostWait : kPostFailed);
    } else {
      result = 0;
    }
  }
  stop_post_worker();
  display_lock_close();
  return result;
}
