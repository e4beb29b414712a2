// What the service commands (authorize, stream, post) share: the settings
// file and the deployment settings beside it.
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "service/deployment.h"
#include "settings/config.h"
#include "settings/source_settings.h"

// Fills the shared config for a service command and checks that the chosen source has what it
// needs. The command line's source and instance go in after the settings file, so they win, and
// before the checks, which depend on them. The other functions here read that same config, so this
// must succeed before cli_require_token is called.
int cli_load_service_settings(const char* command) {
  char settings[CONFIG_PATH_BYTES];
  if (!config_file_path(settings, sizeof settings)) {
    std::fprintf(stderr, "quillmere-cli %s: no settings file name can be built\n", command);
    return 0;
  }
  if (!load_config(config)) {
    // There but unreadable, or not a regular file: refused at once.
    std::fprintf(stderr, "quillmere-cli %s: the settings file cannot be used: %s\n", command,
                 config_failure());
    return 0;
  }
  if (cli_source) std::snprintf(config.sources.source, sizeof config.sources.source, "%s", cli_source);
  if (cli_instance) {
    std::snprintf(config.sources.instance, sizeof config.sources.instance, "%s", cli_instance);
    // Comes after the new instance name is in place, so that the credentials go with that host and
    // not with the one in the settings file.
    load_instance_credentials(settings, &config.sources);
  }
  // Compares the argument itself, as the copy in config may have been cut to fit. A source named
  // only in the settings file is not checked here.
  if (cli_source && std::strcmp(cli_source, "classic") && std::strcmp(cli_source, "mastodon") &&
      std::strcmp(cli_source, "bluesky") && std::strcmp(cli_source, "misskey")) {
    std::fprintf(stderr, "quillmere-cli %s: unknown source '%s' (classic, mastodon, bluesky or misskey)\n", command,
                 cli_source);
    return 0;
  }
  char path[CONFIG_PATH_BYTES];
  // Without a path the load still runs with an empty name, and the messages below fall back to
  // "deployment.ini".
  if (!deployment_path_beside(settings, path, sizeof path)) path[0] = 0;
  load_deployment(path);
  if (cli_mastodon() || cli_kind() == SOURCE_MISSKEY) {
    if (config.sources.instance[0]) return 1;
    std::fprintf(stderr, "quillmere-cli %s: no %s instance: give --instance HOST\n", command,
                 cli_mastodon() ? "Mastodon" : "Misskey");
    return 0;
  }
  if (cli_kind() == SOURCE_BLUESKY) return 1;  // the Jetstream host defaults
  if (!deployment_complete()) {
    std::fprintf(stderr,
                 "quillmere-cli %s: the deployment settings are incomplete: %s needs consumer_key,\n"
                 "consumer_secret, stream_host, api_host and web_host (or the QUILLMERE_* variables);\n"
                 "quillmere-service writes that file when it starts\n",
                 command, path[0] ? path : "deployment.ini");
    return 0;
  }
  char problem[512];
  // Complete settings can still be refused; the reason is written into problem for the message.
  if (deployment_problem(problem, sizeof problem)) {
    std::fprintf(stderr, "quillmere-cli %s: %s: %s\n", command, path[0] ? path : "deployment.ini", problem);
    return 0;
  }
  return 1;
}

// Worked out from config on each call, so the answer follows a --source override once the settings
// are loaded.
int cli_mastodon() { return source_from_name(config.sources.source) == SOURCE_MASTODON; }
int cli_kind() { return source_from_name(config.sources.source); }

// Looks only at whether the stored credentials are non-empty; the service is not asked, so a
// revoked token still passes.
int cli_require_token(const char* command) {
  int kind = cli_kind();
  if (kind == SOURCE_BLUESKY || kind == SOURCE_MISSKEY) {
    // Both are read without an account; a post needs one.
    if (std::strcmp(command, "post") != 0) return 1;
    // For Bluesky the refresh token is what counts.
    if (kind == SOURCE_BLUESKY ? config.sources.bluesky_refresh[0] != 0 : config.sources.misskey_token[0] != 0)
      return 1;
    std::fprintf(stderr, "quillmere-cli %s: not authorised yet: run quillmere-cli authorize first\n", command);
    return 0;
  }
  if (cli_mastodon()) {
    if (config.sources.mastodon_token[0]) return 1;
    std::fprintf(stderr, "quillmere-cli %s: not authorised on %s yet: run quillmere-cli authorize first\n", command,
                 config.sources.instance);
    return 0;
  }
  // The classic source needs both halves; a token without its secret counts as not authorised.
  if (config.oauth_token[0] && config.oauth_token_secret[0]) return 1;
  std::fprintf(stderr, "quillmere-cli %s: not authorised yet: run quillmere-cli authorize first\n", command);
  return 0;
}
