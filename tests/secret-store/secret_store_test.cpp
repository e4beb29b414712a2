// The credential store for real: the Secret Service of a private session bus
// with gnome-keyring-daemon (Linux, through with_keyring.sh) or the Wine
// Credential Manager (Windows), and the settings file's "auth" value moved
// into it. The NoStore cases run where no store answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/profile.h"
#include "platform/secret_store.h"
#include "settings/config.h"
#include "settings/secret_fields.h"
#include "settings/settings_files.h"  // tests/settings

namespace {

// Checks the credential store directly, then through save_config and load_config, comparing what
// ends up in the settings file, in the store and in a freshly loaded Config. Store items are named
// by file path, section and key, so the scratch folder's path ties a test's items to its own file.
// Calling secret_field_forget between a save and a load makes the same process stand in for a
// newly started one. The SecretStoreTest cases need a store that answers; the SecretStoreNoStore
// case needs there to be none.
std::string file_text(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

void write_text(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  // ASSERT_NE needs a function returning void, and on failure it leaves only this helper, not the
  // calling test.
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

std::string auth_line(const std::string& path) {
  char v[CONFIG_AUTH_BYTES];
  // The default tells a key that is absent from one that is present but empty; the tests expect
  // the empty one.
  profile_read_text(path.c_str(), "config", "auth", "(missing)", v, sizeof v);
  return v;
}

std::string stored(const std::string& path, const char* key) {
  char v[SECRET_STORE_BYTES];
  // For the key "auth" this gives the file's path followed by "|config|auth", the same name
  // TearDown erases.
  std::string name = path + "|config|" + key;
  if (!secret_store_read(name.c_str(), v, sizeof v)) return "(none)";
  return v;
}

struct SecretStoreTest : ::testing::Test {
  settings_test::ScratchFolder folder;
  std::string path;
  void SetUp() override {
    path = folder.file("quillmere.ini");
    set_config_file_override(path.c_str());
    secret_field_forget();
  }
  void TearDown() override {
    // The store outlives the scratch folder, so the item has to be erased by name. Only the config
    // section's item is covered; a test that stores under another section erases its own.
    secret_store_erase((path + "|config|auth").c_str());
    set_config_file_override(nullptr);
  }
};

}  // namespace

TEST_F(SecretStoreTest, TheStoreAnswers) {
  ASSERT_EQ(secret_store_available(), 1) << "no credential store answered";
  // The opposite of the store's availability: 0 here, 1 in the case without a store.
  EXPECT_EQ(secrets_in_file(), 0);
}

TEST_F(SecretStoreTest, WriteReadEraseByName) {
  ASSERT_EQ(secret_store_available(), 1);
  const char* name = "quillmere-test|bluesky|refresh_token";
  // Separators, a percent sign and UTF-8 bytes must all come back unchanged.
  const std::string secret = "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9.refresh+/=&%\xe3\x81\x82";
  ASSERT_EQ(secret_store_write(name, secret.c_str()), 1);
  // A second item, to show that replacing the first leaves its neighbour alone.
  ASSERT_EQ(secret_store_write("quillmere-test|mastodon|token", "other"), 1);
  char out[SECRET_STORE_BYTES];
  ASSERT_EQ(secret_store_read(name, out, sizeof out), 1);
  EXPECT_EQ(out, secret);
  ASSERT_EQ(secret_store_write(name, "replaced"), 1);  // one item per name
  ASSERT_EQ(secret_store_read(name, out, sizeof out), 1);
  EXPECT_STREQ(out, "replaced");
  char small[4];
  // "replaced" needs 9 bytes with its terminator. A buffer of 4 gets a failure and an empty
  // string, not a cut-off secret.
  EXPECT_EQ(secret_store_read(name, small, sizeof small), 0);
  EXPECT_STREQ(small, "");
  ASSERT_EQ(secret_store_read("quillmere-test|mastodon|token", out, sizeof out), 1);
  EXPECT_STREQ(out, "other");
  EXPECT_EQ(secret_store_erase(name), 1);
  EXPECT_EQ(secret_store_erase(name), 1);  // nothing there is no failure
  EXPECT_EQ(secret_store_read(name, out, sizeof out), 0);
  EXPECT_EQ(secret_store_erase("quillmere-test|mastodon|token"), 1);
}

TEST_F(SecretStoreTest, SaveKeepsTheTokenInTheStoreAndTheFileEmpty) {
  ASSERT_EQ(secret_store_available(), 1);
  Config c;
  config_set_defaults(c);
  std::strcpy(c.oauth_token, "123-tokenAbc");
  std::strcpy(c.oauth_token_secret, "SecretOfTheToken42xyz");
  std::strcpy(c.hashtag, "quillmere");
  ASSERT_EQ(save_config(c), 1);
  const std::string text = file_text(path);
  EXPECT_EQ(auth_line(path), "");
  // The whole file is searched, so the plain token would be noticed under any key.
  EXPECT_EQ(text.find("tokenAbc"), std::string::npos) << text;
  char composed[CONFIG_AUTH_BYTES];
  // Token and secret are stored as one composed value. Comparing it works because composing the
  // same pair again gives the same text.
  ASSERT_EQ(compose_auth_value(c.oauth_token, c.oauth_token_secret, composed, sizeof composed), 1);
  EXPECT_EQ(stored(path, "auth"), composed);

  secret_field_forget();  // another program
  Config back;
  config_set_defaults(back);
  ASSERT_EQ(load_config(back), 1);
  EXPECT_STREQ(back.oauth_token, "123-tokenAbc");
  EXPECT_STREQ(back.oauth_token_secret, "SecretOfTheToken42xyz");
  EXPECT_STREQ(back.hashtag, "quillmere");

  // Signing out (an empty token) removes it from the store.
  back.oauth_token[0] = back.oauth_token_secret[0] = 0;
  // The load above gave this program a token, so an empty one now is a change and erases the item.
  // An empty token that was empty from the start does not, as the overlay test below shows.
  ASSERT_EQ(save_config(back), 1);
  EXPECT_EQ(stored(path, "auth"), "(none)");
}

TEST_F(SecretStoreTest, AMastodonInstancesAppAndTokenGoToTheStore) {
  ASSERT_EQ(secret_store_available(), 1);
  // Each instance has a section of its own, and that section's name is also the middle part of the
  // store name.
  const std::string section = "mastodon:social.example";
  Config c;
  config_set_defaults(c);
  std::strcpy(c.sources.source, "mastodon");
  std::strcpy(c.sources.instance, "social.example");
  std::strcpy(c.sources.mastodon_client_id, "clientID1");
  std::strcpy(c.sources.mastodon_client_secret, "clientSecretXyz");
  std::strcpy(c.sources.mastodon_token, "userTokenAbc");
  ASSERT_EQ(save_config(c), 1);
  const std::string text = file_text(path);
  // The client id is kept out of the file too, not just the secret and the token.
  for (const char* secret : {"clientSecretXyz", "userTokenAbc", "clientID1"})
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
  char v[CONFIG_AUTH_BYTES];
  profile_read_text(path.c_str(), section.c_str(), "auth", "(missing)", v, sizeof v);
  EXPECT_STREQ(v, "");
  char in_store[SECRET_STORE_BYTES];
  EXPECT_EQ(secret_store_read((path + "|" + section + "|auth").c_str(), in_store, sizeof in_store), 1);

  secret_field_forget();  // another program
  Config back;
  config_set_defaults(back);
  ASSERT_EQ(load_config(back), 1);
  EXPECT_STREQ(back.sources.mastodon_client_id, "clientID1");
  EXPECT_STREQ(back.sources.mastodon_client_secret, "clientSecretXyz");
  EXPECT_STREQ(back.sources.mastodon_token, "userTokenAbc");
  // TearDown knows only the config section, so this section's items are erased here. Erasing a
  // name that holds nothing is no failure.
  secret_store_erase((path + "|" + section + "|auth").c_str());
  secret_store_erase((path + "|" + section + "|app").c_str());
}

TEST_F(SecretStoreTest, AnOlderFilesScrambledValueIsReadOnceAndMoved) {
  ASSERT_EQ(secret_store_available(), 1);
  char composed[CONFIG_AUTH_BYTES];
  ASSERT_EQ(compose_auth_value("77-oldtoken", "OldSecretValue9", composed, sizeof composed), 1);
  // Written by hand to put the composed value in the file, the form save_config itself uses when
  // no store answers.
  write_text(path, std::string("[config]\nname=old_user\nauth=") + composed + "\nhashtag=tag\n");
  Config c;
  config_set_defaults(c);
  ASSERT_EQ(load_config(c), 1);
  EXPECT_STREQ(c.oauth_token, "77-oldtoken");
  EXPECT_STREQ(c.oauth_token_secret, "OldSecretValue9");
  // Moved at once, before any save: the file keeps an empty value.
  EXPECT_EQ(auth_line(path), "");
  EXPECT_EQ(stored(path, "auth"), composed);
  // Emptying the auth value must leave the keys before and after it as they were.
  const std::string text = file_text(path);
  EXPECT_NE(text.find("name=old_user"), std::string::npos) << text;
  EXPECT_NE(text.find("hashtag=tag"), std::string::npos) << text;

  // The file's value is empty by now, so the second load can get the token only from the store.
  secret_field_forget();
  Config again;
  config_set_defaults(again);
  ASSERT_EQ(load_config(again), 1);
  EXPECT_STREQ(again.oauth_token, "77-oldtoken");
  EXPECT_STREQ(again.oauth_token_secret, "OldSecretValue9");
}

// An overlay open while the cli authorises: its save at the end keeps the
// cli's token (it did not change its own).
TEST_F(SecretStoreTest, AProgramThatDidNotChangeTheTokenKeepsAnothersToken) {
  ASSERT_EQ(secret_store_available(), 1);
  Config overlay;
  config_set_defaults(overlay);
  ASSERT_EQ(load_config(overlay), 1);  // no token yet
  EXPECT_STREQ(overlay.oauth_token, "");
  // The cli, another process, stores its new token meanwhile.
  char composed[CONFIG_AUTH_BYTES];
  ASSERT_EQ(compose_auth_value("9-fresh", "FreshSecret", composed, sizeof composed), 1);
  // Written straight to the store, not through save_config, so this process takes no part in the
  // change, as if another had made it.
  ASSERT_EQ(secret_store_write((path + "|config|auth").c_str(), composed), 1);
  // The overlay ends and saves.
  std::strcpy(overlay.hashtag, "later");
  // The overlay's token is still the empty one it loaded. Saving must not take that for signing
  // out and erase the fresh token.
  ASSERT_EQ(save_config(overlay), 1);
  EXPECT_EQ(stored(path, "auth"), composed);
  EXPECT_EQ(auth_line(path), "");
  // One that did authorise writes its own.
  std::strcpy(overlay.oauth_token, "10-mine");
  std::strcpy(overlay.oauth_token_secret, "MySecret");
  // The token now differs from the one loaded, so this save replaces the other program's value.
  ASSERT_EQ(save_config(overlay), 1);
  ASSERT_EQ(compose_auth_value("10-mine", "MySecret", composed, sizeof composed), 1);
  EXPECT_EQ(stored(path, "auth"), composed);
}

TEST(SecretStoreNoStore, TheFileKeepsTodaysForm) {
  ASSERT_EQ(secret_store_available(), 0);
  EXPECT_EQ(secrets_in_file(), 1);
  settings_test::ScratchFolder folder;
  const std::string path = folder.file("quillmere.ini");
  set_config_file_override(path.c_str());
  Config c;
  config_set_defaults(c);
  std::strcpy(c.oauth_token, "5-tok");
  std::strcpy(c.oauth_token_secret, "sec");
  ASSERT_EQ(save_config(c), 1);
  char composed[CONFIG_AUTH_BYTES];
  ASSERT_EQ(compose_auth_value("5-tok", "sec", composed, sizeof composed), 1);
  // Without a store the same composed value stays in the file, where the load below finds it.
  EXPECT_EQ(auth_line(path), composed);
  Config back;
  config_set_defaults(back);
  ASSERT_EQ(load_config(back), 1);
  EXPECT_STREQ(back.oauth_token_secret, "sec");
  char out[16];
  // With no store, writing and reading answer 0; the fallback to the file belongs to the settings
  // code, not to these calls.
  EXPECT_EQ(secret_store_write("quillmere-test|x", "y"), 0);
  EXPECT_EQ(secret_store_read("quillmere-test|x", out, sizeof out), 0);
}
