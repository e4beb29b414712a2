/*
 * Saves and reloads settings through a scratch file, checking which section the chosen source's
 * credentials land in, that the listed secrets do not appear there as typed, and what missing or
 * damaged values turn into. A test usually names its file through load_from, fills fields, saves,
 * and then looks at the raw text or at a second Config loaded from the same file. The file
 * override is shared by the whole process, so save_config writes wherever the last load_from
 * pointed. Changing the instance in memory does not fetch its credentials;
 * load_instance_credentials has to follow.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "settings/config.h"
#include "settings/settings_files.h"

using namespace settings_test;

namespace {

// Some tests start before the file exists, so the result of load_config is dropped and the
// defaults set first are what the caller then gets. The override stays in force after the return,
// and later saves rely on that.
std::unique_ptr<Config> load_from(const std::string& file) {
  std::unique_ptr<Config> c(new Config);
  config_set_defaults(*c);
  set_config_file_override(file.c_str());
  load_config(*c);
  return c;
}

// The pointer carries no array size, so the field must have room for SOURCE_TEXT_BYTES. The
// Bluesky access and refresh tokens are filled with their own sizeof instead.
void set(char* field, const char* value) { std::snprintf(field, SOURCE_TEXT_BYTES, "%s", value); }

}  // namespace

TEST(SourceSettings, AMissingSourceIsClassic) {
  ScratchFolder dir;
  std::unique_ptr<Config> c = load_from(dir.file("none.ini"));
  EXPECT_STREQ(c->sources.source, "classic");
  EXPECT_STREQ(c->sources.instance, "");
  EXPECT_EQ(source_from_name(c->sources.source), SOURCE_CLASSIC);
  // An empty or unknown name falls back to classic, so any text read from a file still gives a
  // usable source.
  EXPECT_EQ(source_from_name(""), SOURCE_CLASSIC);
  EXPECT_EQ(source_from_name("gopher"), SOURCE_CLASSIC);
  EXPECT_EQ(source_from_name("mastodon"), SOURCE_MASTODON);
  EXPECT_STREQ(source_name(SOURCE_MASTODON), "mastodon");
}

TEST(SourceSettings, EachInstanceKeepsItsCredentialsScrambled) {
  ScratchFolder dir;
  std::string file = dir.file("settings.ini");
  std::unique_ptr<Config> c = load_from(file);
  set(c->oauth_token, "classicTOKEN");
  set(c->oauth_token_secret, "classicSECRET");
  set(c->sources.source, "mastodon");
  set(c->sources.instance, "Social.Example:8443");
  set(c->sources.mastodon_client_id, "clientID123");
  set(c->sources.mastodon_client_secret, "clientSECRET456");
  set(c->sources.mastodon_token, "userTOKEN789");
  ASSERT_EQ(save_config(*c), 1);
  // A second instance, then back to the classic source.
  set(c->sources.instance, "other.example");
  // Reads the section of the instance now named. other.example has none yet, so the first server's
  // token is cleared, not carried over to the second.
  load_instance_credentials(file.c_str(), &c->sources);
  EXPECT_STREQ(c->sources.mastodon_token, "");
  set(c->sources.mastodon_client_id, "otherID");
  set(c->sources.mastodon_client_secret, "otherSECRET");
  set(c->sources.mastodon_token, "otherTOKEN");
  set(c->sources.source, "classic");
  // The source is classic at this save, yet the Mastodon fields must still be written under
  // other.example; the reload below depends on it.
  ASSERT_EQ(save_config(*c), 1);

  std::string text = read_file(file);
  // The client ids and the classic token are not in this list, so the test says nothing about how
  // those are stored.
  for (const char* secret : {"clientSECRET456", "userTOKEN789", "otherSECRET", "otherTOKEN", "classicSECRET"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " stands in the clear";
  // The section name is the host in lower case with its port, although "Social.Example:8443" was
  // typed.
  EXPECT_NE(text.find("[mastodon:social.example:8443]"), std::string::npos);
  EXPECT_NE(text.find("[mastodon:other.example]"), std::string::npos);

  std::unique_ptr<Config> back = load_from(file);
  EXPECT_STREQ(back->sources.source, "classic");
  EXPECT_STREQ(back->sources.instance, "other.example");
  EXPECT_STREQ(back->sources.mastodon_token, "otherTOKEN");
  EXPECT_STREQ(back->oauth_token, "classicTOKEN");
  EXPECT_STREQ(back->oauth_token_secret, "classicSECRET");
  set(back->sources.instance, "SOCIAL.example:8443");
  // Another spelling of the first host finds the same section, and the second save must have left
  // that section whole.
  load_instance_credentials(file.c_str(), &back->sources);
  EXPECT_STREQ(back->sources.mastodon_client_id, "clientID123");
  EXPECT_STREQ(back->sources.mastodon_client_secret, "clientSECRET456");
  EXPECT_STREQ(back->sources.mastodon_token, "userTOKEN789");
}

TEST(SourceSettings, DamagedCredentialsGiveNone) {
  ScratchFolder dir;
  std::string file = dir.file("settings.ini");
  char good[CONFIG_AUTH_BYTES];
  ASSERT_EQ(compose_secret_value("userTOKEN789", good, sizeof good), 1);
  std::string damaged = good;
  // Swapping to 'b' when the character is already 'a' makes sure the text really changes, while
  // its length stays the same.
  damaged[6] = damaged[6] == 'a' ? 'b' : 'a';
  write_file(file, "[config]\nsource=mastodon\ninstance=m.example\n[mastodon:m.example]\napp=0000x&y\nauth=" +
                       damaged + "\n");
  std::unique_ptr<Config> c = load_from(file);
  EXPECT_STREQ(c->sources.source, "mastodon");
  EXPECT_STREQ(c->sources.mastodon_client_id, "");
  EXPECT_STREQ(c->sources.mastodon_client_secret, "");
  EXPECT_STREQ(c->sources.mastodon_token, "");
  char out[SOURCE_TEXT_BYTES];
  // The undamaged value still parses, so the one changed character is what made the load above
  // give no token.
  EXPECT_EQ(parse_secret_value(good, out, sizeof out), 1);
  EXPECT_STREQ(out, "userTOKEN789");
  for (const char* bad : {"", "abcd", "zzzzTOKEN", "00"}) EXPECT_EQ(parse_secret_value(bad, out, sizeof out), 0) << bad;
}

// Classic is also the default, but leaving it out of the second save would let the earlier
// source=mastodon line win at the next load.
TEST(SourceSettings, SwitchingBackToClassicIsWrittenWhenTheFileNamedASource) {
  ScratchFolder dir;
  std::string file = dir.file("settings.ini");
  std::unique_ptr<Config> c = load_from(file);
  set(c->sources.source, "mastodon");
  set(c->sources.instance, "m.example");
  ASSERT_EQ(save_config(*c), 1);
  set(c->sources.source, "classic");
  set(c->sources.instance, "");
  ASSERT_EQ(save_config(*c), 1);
  std::unique_ptr<Config> back = load_from(file);
  EXPECT_STREQ(back->sources.source, "classic");
  EXPECT_STREQ(back->sources.instance, "");
}

// Misskey's token per instance and Bluesky's one session are kept
// scrambled; the names read back; switching sources loses neither.
TEST(SourceSettings, BlueskySessionAndMisskeyTokensAreKeptScrambled) {
  ScratchFolder dir;
  std::string file = dir.file("settings.ini");
  std::unique_ptr<Config> c = load_from(file);
  EXPECT_EQ(source_from_name("bluesky"), SOURCE_BLUESKY);
  EXPECT_EQ(source_from_name("misskey"), SOURCE_MISSKEY);
  EXPECT_STREQ(source_name(SOURCE_BLUESKY), "bluesky");
  EXPECT_STREQ(source_name(SOURCE_MISSKEY), "misskey");
  set(c->sources.source, "misskey");
  set(c->sources.instance, "Misskey.Example");
  set(c->sources.misskey_token, "misskeyTOKEN1");
  set(c->sources.bluesky_handle, "alice.test");
  set(c->sources.bluesky_did, "did:plc:alice");
  set(c->sources.bluesky_pds, "pds.example");
  std::snprintf(c->sources.bluesky_access, sizeof c->sources.bluesky_access, "accessJWTvalue");
  std::snprintf(c->sources.bluesky_refresh, sizeof c->sources.bluesky_refresh, "refreshJWTvalue");
  ASSERT_EQ(save_config(*c), 1);
  std::string text = read_file(file);
  for (const char* secret : {"misskeyTOKEN1", "accessJWTvalue", "refreshJWTvalue"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " stands in the clear";
  EXPECT_NE(text.find("[misskey:misskey.example]"), std::string::npos);
  EXPECT_NE(text.find("[bluesky]"), std::string::npos);
  // The handle is kept readable, unlike the two session tokens checked above.
  EXPECT_NE(text.find("handle=alice.test"), std::string::npos);

  std::unique_ptr<Config> back = load_from(file);
  EXPECT_STREQ(back->sources.source, "misskey");
  EXPECT_STREQ(back->sources.misskey_token, "misskeyTOKEN1");
  EXPECT_STREQ(back->sources.bluesky_did, "did:plc:alice");
  EXPECT_STREQ(back->sources.bluesky_pds, "pds.example");
  EXPECT_STREQ(back->sources.bluesky_access, "accessJWTvalue");
  EXPECT_STREQ(back->sources.bluesky_refresh, "refreshJWTvalue");
  // Another server has no Misskey token; the Bluesky session stays.
  set(back->sources.instance, "other.example");
  load_instance_credentials(file.c_str(), &back->sources);
  EXPECT_STREQ(back->sources.misskey_token, "");
  EXPECT_STREQ(back->sources.bluesky_refresh, "refreshJWTvalue");
}
