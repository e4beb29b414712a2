// What the service commands (authorize, stream, post) share: the settings
// file and the deployment settings beside it.
#include <cstdio>

#include "cli.h"
#include "service/deployment.h"
#include "settings/config.h"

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
  char path[CONFIG_PATH_BYTES];
  if (!deployment_path_beside(settings, path, sizeof path)) path[0] = 0;
  load_deployment(path);
  if (!deployment_complete()) {
    std::fprintf(stderr,
                 "quillmere-cli %s: the deployment settings are incomplete: %s needs consumer_key,\n"
                 "consumer_secret, stream_host, api_host and web_host (or the QUILLMERE_* variables);\n"
                 "quillmere-service writes that file when it starts\n",
                 command, path[0] ? path : "deployment.ini");
    return 0;
  }
  char problem[512];
  if (deployment_problem(problem, sizeof problem)) {
    std::fprintf(stderr, "quillmere-cli %s: %s: %s\n", command, path[0] ? path : "deployment.ini", problem);
    return 0;
  }
  return 1;
}

int cli_require_token(const char* command) {
  if (config.oauth_token[0] && config.oauth_token_secret[0]) return 1;
  std::fprintf(stderr, "quillmere-cli %s: not authorised yet: run quillmere-cli authorize first\n", command);
  return 0;
}
