#include "sources/source.h"

#include "service/authorise.h"
#include "service/stream.h"
#include "settings/source_settings.h"
#include "sources/mastodon_api.h"
#include "sources/mastodon_post.h"
#include "sources/mastodon_stream.h"

void source_connect(const Config& c) {
  if (source_from_name(c.sources.source) == SOURCE_MASTODON) {
    mastodon_set_post_account(c.sources.instance, c.sources.mastodon_token);
    mastodon_connect(c.sources.instance, c.sources.mastodon_token, c.hashtag);
    return;
  }
  stop_mastodon_worker();
  stream_connect(c.oauth_token, c.oauth_token_secret, c.hashtag);
}

void source_stop() {
  stop_stream_worker();
  stop_mastodon_worker();
}

int source_authorise(const AuthUi* ui, Config& c) {
  if (source_from_name(c.sources.source) == SOURCE_MASTODON) return mastodon_authorise(ui, &c.sources);
  return authorise_with_pin(ui);
}

int source_authorised(const Config& c) {
  if (source_from_name(c.sources.source) == SOURCE_MASTODON)
    return c.sources.instance[0] && c.sources.mastodon_token[0];
  return c.oauth_token[0] && c.oauth_token_secret[0];
}
