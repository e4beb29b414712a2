#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "intake/stream_line.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

void cli_print_entry(const char16_t* text) {
  static const char hex[] = "0123456789abcdef";
  char buf[TWEET_TEXT_UNITS * 6 + 4];
  int n = 0;
  buf[n++] = '"';
  for (const char16_t* t = text; *t; t++) {
    unsigned u = *t;
    if (u == '"' || u == '\\') {
      buf[n++] = '\\';
      buf[n++] = static_cast<char>(u);
    } else if (u >= 0x20 && u <= 0x7E) {
      buf[n++] = static_cast<char>(u);
    } else {
      buf[n++] = '\\';
      buf[n++] = 'u';
      buf[n++] = hex[(u >> 12) & 15];
      buf[n++] = hex[(u >> 8) & 15];
      buf[n++] = hex[(u >> 4) & 15];
      buf[n++] = hex[u & 15];
    }
    if (n > static_cast<int>(sizeof buf) - 8) break;
  }
  buf[n++] = '"';
  buf[n++] = '\n';
  std::fwrite(buf, 1, static_cast<size_t>(n), stdout);
}

// Prints every published entry and lets it go, as a frame would.
void cli_drain_ring() {
  for (int i = 0; i < TWEET_RING_SLOTS; i++) {
    TweetSlot* s = ring_walk_slot(i);
    if (!s) break;
    if (s->text_width == -1) {
      cli_print_entry(s->text);
      s->text_width = 0;
    }
  }
  release_finished();
}

const char* cli_ingest_usage() {
  return "usage: quillmere-cli ingest [--keep-rtweet] [--keep-hashtag] [--keep-userid] [--keep-url]\n"
         "\n"
         "Reads stream lines on standard input and prints the entry each one gives,\n"
         "one a line, as the overlay would show it.\n"
         "\n"
         "Input: a line ends at CR or LF (so CR LF gives an empty line between, which\n"
         "goes through the scanner like a keep-alive and gives nothing); the last\n"
         "line needs no line end. A line longer than 16383 bytes is dropped whole\n"
         "with \"read buffer over\" on standard error.\n"
         "Output: each entry as a JSON string literal and a line end: \\\" and \\\\\n"
         "for quote and backslash, UTF-16 units 0x20..0x7E as themselves, every\n"
         "other unit as lower-case \\uXXXX. A line without an entry prints nothing.\n"
         "\n"
         "All four filters are on by default, as in the default settings:\n"
         "  --keep-rtweet   keep retweet and quote tails (\"RT \", \"QT \")\n"
         "  --keep-hashtag  keep #hashtags\n"
         "  --keep-userid   keep @user names\n"
         "  --keep-url      keep http: and https: addresses\n"
         "(--no-hide-rtweet, --no-hide-hashtag, --no-hide-userid and --no-hide-url\n"
         "are the same options.)\n"
         "\n"
         "Exit status: 0 when all of standard input was read and written; 2 for an\n"
         "unknown option, or when standard input cannot be read or standard output\n"
         "cannot be written (the reason on standard error).\n";
}

int cli_ingest(int argc, char** argv) {
  int hide[4] = {1, 1, 1, 1};
  const char* keep[4] = {"--keep-rtweet", "--keep-hashtag", "--keep-userid", "--keep-url"};
  const char* no_hide[4] = {"--no-hide-rtweet", "--no-hide-hashtag", "--no-hide-userid", "--no-hide-url"};
  for (int i = 0; i < argc; i++) {
    int known = 0;
    for (int f = 0; f < 4; f++) {
      if (!std::strcmp(argv[i], keep[f]) || !std::strcmp(argv[i], no_hide[f])) {
        hide[f] = 0;
        known = 1;
      }
    }
    if (!known) {
      std::fprintf(stderr, "quillmere-cli ingest: unknown option '%s' (quillmere-cli ingest --help)\n", argv[i]);
      return 2;
    }
  }
  display_state.hide_rtweet.store(hide[0]);
  display_state.hide_hashtag.store(hide[1]);
  display_state.hide_userid.store(hide[2]);
  display_state.hide_url.store(hide[3]);
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif

  // Lines end at CR or LF, as on the stream; a line that does not fit the
  // 16384-byte buffer is dropped whole. Standard input is read a block at
  // a time, and each line's bytes are found and copied in one step.
  static char line[16384];
  // 128 KiB: the block stays in the cache between the read and the scan.
  static char block[1 << 17];
  int len = 0;
  int overflow = 0;
  errno = 0;
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, stdin)) > 0) {
    const char* p = block;
    const char* const end = block + got;
    // The next LF and the next CR at or after p (end when there is none);
    // each is searched for again only once p has passed it.
    const char* lf = nullptr;
    const char* cr = nullptr;
    while (p < end) {
      if (!lf || lf < p) {
        lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!lf) lf = end;
      }
      if (!cr || cr < p) {
        cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
        if (!cr) cr = end;
      }
      const char* stop = lf < cr ? lf : cr;
      if (!overflow) {
        const size_t n = static_cast<size_t>(stop - p);
        const size_t room = sizeof line - 1 - static_cast<size_t>(len);
        if (n > room) {
          std::fprintf(stderr, "read buffer over\n");
          overflow = 1;
        } else {
          std::memcpy(line + len, p, n);
          len += static_cast<int>(n);
        }
      }
      if (stop == end) break;  // the line goes on in the next block
      if (!overflow) {
        line[len] = 0;
        ingest_stream_line(line);
        cli_drain_ring();
      }
      len = 0;
      overflow = 0;
      p = stop + 1;
    }
  }
  if (std::ferror(stdin)) {
    // What was read before the error is printed; the partial line is not.
    int e = errno;
    std::fflush(stdout);
    std::fprintf(stderr, "quillmere-cli ingest: standard input cannot be read: %s\n",
                 e ? std::strerror(e) : "read error");
    return 2;
  }
  if (len > 0 && !overflow) {
    line[len] = 0;
    ingest_stream_line(line);
    cli_drain_ring();
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    int e = errno;
    std::fprintf(stderr, "quillmere-cli ingest: standard output cannot be written: %s\n",
                 e ? std::strerror(e) : "write error");
    return 2;
  }
  return 0;
}
