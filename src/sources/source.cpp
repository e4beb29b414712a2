/*
 * Sends each call to the code of the service that the configuration names. The kind is worked out
 * afresh from c.sources.source, and nothing is remembered here between calls. Connecting also
 * names the source for the shown log and, except for the classic service, sets the account that
 * posts will use. A kind that matches none of the three newer services falls through to the
 * classic one.
 */
#include "sources/source.h"

#include "moderation/shown_log.h"

#include "service/authorise.h"
#include "service/stream.h"
#include "settings/source_settings.h"
#include "sources/mastodon_api.h"
#include "sources/mastodon_post.h"
#include "sources/mastodon_stream.h"
#include "sources/bluesky_api.h"
#include "sources/misskey_api.h"
#include "sources/ws_stream.h"

void source_connect(const Config& c) {
  int kind = source_from_name(c.sources.source);
  if (kind == SOURCE_BLUESKY) {
    shown_log_set_source("bluesky");
    bluesky_set_post_account(&c.sources);
    bluesky_connect(c.sources.instance, c.hashtag);
    return;
  }
  if (kind == SOURCE_MISSKEY) {
    shown_log_set_source("misskey");
    misskey_set_post_account(c.sources.instance, c.sources.misskey_token);
    misskey_connect(c.sources.instance, c.sources.misskey_token, c.hashtag);
    return;
  }
  // mastodon_connect ends the classic and Mastodon workers but not this one, so it is ended here
  // for both remaining kinds.
  stop_ws_worker();
  if (kind == SOURCE_MASTODON) {
    shown_log_set_source("mastodon");
    mastodon_set_post_account(c.sources.instance, c.sources.mastodon_token);
    mastodon_connect(c.sources.instance, c.sources.mastodon_token, c.hashtag);
    return;
  }
  // Needed on the classic path alone, as mastodon_connect does this itself.
  stop_mastodon_worker();
  shown_log_set_source("classic");
  stream_connect(c.oauth_token, c.oauth_token_secret, c.hashtag);
}

// Takes no configuration and stops all three kinds, so it works even if the source's name was
// changed after connecting.
void source_stop() {
  stop_stream_worker();
  stop_mastodon_worker();
  stop_ws_worker();
}

int source_keep_session(Config& c) {
  // The other sources have no session to take back, so c is left as it is.
  if (source_from_name(c.sources.source) != SOURCE_BLUESKY) return 0;
  return bluesky_take_session(&c.sources);
}

SourcePostFn source_post_route(const Config& c) {
  switch (source_from_name(c.sources.source)) {
    case SOURCE_MASTODON: return mastodon_queue_post;
    case SOURCE_BLUESKY: return bluesky_queue_post;
    case SOURCE_MISSKEY: return misskey_queue_post;
    default: return nullptr;
  }
}

int source_authorise(const AuthUi* ui, Config& c) {
  int kind = source_from_name(c.sources.source);
  if (kind == SOURCE_BLUESKY) return bluesky_authorise(ui, &c.sources);
  if (kind == SOURCE_MISSKEY) return misskey_authorise(ui, &c.sources);
  if (kind == SOURCE_MASTODON) return mastodon_authorise(ui, &c.sources);
  return authorise_with_pin(ui);
}

int source_authorised(const Config& c) {
  // Jetstream and Misskey's hashtag channel are read without an account.
  if (source_from_name(c.sources.source) == SOURCE_BLUESKY) return 1;
  // The token is not asked for here: reading works without it, posting does not.
  if (source_from_name(c.sources.source) == SOURCE_MISSKEY) return c.sources.instance[0] != 0;
  if (source_from_name(c.sources.source) == SOURCE_MASTODON)
    return c.sources.instance[0] && c.sources.mastodon_token[0];
  return c.oauth_token[0] && c.oauth_token_secret[0];
}
