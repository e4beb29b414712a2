// The sample feed, the status objects made of what clients post, and the hub
// that hands each post to every open stream whose track list it matches.
#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>

#include "service.h"

namespace {

// Filled by load_feed and afterwards read without a lock by the streams and the feed thread, so
// loading must be over before either starts.
std::vector<Post> feed;

// Guards the list of subscribers, while a subscriber's own mutex guards its queue. Code that needs
// both takes hub_mutex first; the opposite order could deadlock.
std::mutex hub_mutex;
std::vector<std::shared_ptr<Subscriber>> subscribers;
const size_t kQueueLimit = 20000;  // a stream that cannot keep up loses its oldest posts

// Serves the feed thread's timed wait, so that stop_feed_thread can cut it short.
std::mutex feed_mutex;
std::condition_variable feed_wake;
std::thread feed_thread;

void skip_space(const std::string& s, size_t* i) {
  while (*i < s.size() && (s[*i] == ' ' || s[*i] == '\t' || s[*i] == '\r' || s[*i] == '\n')) (*i)++;
}

// Appends one code point as one to four bytes: U+3042 is below 0x10000 and becomes E3 81 82.
void put_utf8(std::string* out, unsigned cp) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Reads exactly four hex digits in either case and leaves *out alone on failure. For "00e9", v
// goes 0, 0, 0xE, 0xE9.
int read_hex4(const std::string& s, size_t i, unsigned* out) {
  if (i + 4 > s.size()) return 0;
  unsigned v = 0;
  for (size_t k = i; k < i + 4; k++) {
    char c = s[k];
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v |= static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      v |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      return 0;
    }
  }
  *out = v;
  return 1;
}

// A JSON string starting at s[*i] == '"'; its decoded bytes go to out (if given).
int read_string(const std::string& s, size_t* i, std::string* out) {
  // *i moves only at the closing quote, so on failure the caller's position stays where it was,
  // though out may hold part of the text.
  size_t k = *i + 1;
  while (k < s.size()) {
    char c = s[k];
    if (c == '"') {
      *i = k + 1;
      return 1;
    }
    if (c != '\\') {
      if (out) *out += c;
      k++;
      continue;
    }
    if (k + 1 >= s.size()) return 0;
    char e = s[k + 1];
    k += 2;
    unsigned cp = 0;
    switch (e) {
      case 'n': cp = '\n'; break;
      case 't': cp = '\t'; break;
      case 'r': cp = '\r'; break;
      case 'b': cp = '\b'; break;
      case 'f': cp = '\f'; break;
      case 'u':
        if (!read_hex4(s, k, &cp)) return 0;
        k += 4;
        if (cp >= 0xD800 && cp < 0xDC00) {
          unsigned lo = 0;
          if (k + 1 < s.size() && s[k] == '\\' && s[k + 1] == 'u' && read_hex4(s, k + 2, &lo) &&
              lo >= 0xDC00 && lo < 0xE000) {
            // Joins a surrogate pair: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The second escape is six characters long.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            k += 6;
          } else {
            // A high half without its partner. What follows it has not been used up and is read in
            // the next round.
            cp = 0xFFFD;
          }
        } else if (cp >= 0xDC00 && cp < 0xE000) {
          cp = 0xFFFD;
        }
        break;
      // The quote, backslash and slash stand for themselves.
      default: cp = static_cast<unsigned char>(e); break;
    }
    if (out) put_utf8(out, cp);
  }
  return 0;
}

int skip_value(const std::string& s, size_t* i) {
  skip_space(s, i);
  if (*i >= s.size()) return 0;
  char c = s[*i];
  if (c == '"') return read_string(s, i, nullptr);
  if (c == '{' || c == '[') {
    // One counter serves braces and brackets alike. Strings are skipped whole, because a bracket
    // inside one must not change the depth.
    int depth = 0;
    while (*i < s.size()) {
      char d = s[*i];
      if (d == '"') {
        if (!read_string(s, i, nullptr)) return 0;
        continue;
      }
      if (d == '{' || d == '[') depth++;
      if (d == '}' || d == ']') {
        depth--;
        if (depth == 0) {
          (*i)++;
          return 1;
        }
      }
      (*i)++;
    }
    return 0;
  }
  while (*i < s.size() && s[*i] != ',' && s[*i] != '}' && s[*i] != ']') (*i)++;
  // A number, true, false or null ends before the next comma or closing bracket; its spelling is
  // not checked.
  return 1;
}

// Code points of a UTF-8 text; a malformed byte counts as U+FFFD.
std::vector<unsigned> code_points(const std::string& s) {
  std::vector<unsigned> out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // n is how many continuation bytes the lead byte calls for, or -1 when the byte cannot start a
    // character.
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    unsigned cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
    int ok = n >= 0 && i + static_cast<size_t>(n) < s.size();
    for (int k = 1; ok && k <= n; k++) {
      unsigned char d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((d & 0xC0) != 0x80) ok = 0;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (ok && n > 0) {
      static const unsigned least[4] = {0, 0x80, 0x800, 0x10000};
      // Refuses overlong forms, values beyond Unicode and surrogates. C0 80 decodes to 0, below
      // the 0x80 that two bytes need, so each of its bytes ends up as U+FFFD.
      if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) ok = 0;
    }
    if (!ok) {
      out.push_back(0xFFFD);
      // Steps over one byte and not the whole sequence, so that a good character right after a
      // broken one is kept.
      i++;
    } else {
      out.push_back(cp);
      i += static_cast<size_t>(n) + 1;
    }
  }
  return out;
}

}  // namespace

// Finds the first string member "text" of the outermost object; nested ones are passed over by
// skip_value, so {"user":{"text":"a"},"text":"b"} gives b. A "text" that is not a string is
// skipped as well. Reading stops at the match, so the rest of the line is not checked, and *out
// counts only when 1 is returned.
int json_top_text(const std::string& line, std::string* out) {
  size_t i = 0;
  skip_space(line, &i);
  if (i >= line.size() || line[i] != '{') return 0;
  i++;
  for (;;) {
    skip_space(line, &i);
    if (i >= line.size() || line[i] != '"') return 0;
    std::string key;
    if (!read_string(line, &i, &key)) return 0;
    skip_space(line, &i);
    if (i >= line.size() || line[i] != ':') return 0;
    i++;
    skip_space(line, &i);
    if (key == "text" && i < line.size() && line[i] == '"') {
      out->clear();
      return read_string(line, &i, out);
    }
    if (!skip_value(line, &i)) return 0;
    skip_space(line, &i);
    if (i >= line.size() || line[i] != ',') return 0;
    i++;
  }
}

std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

size_t utf8_char_count(const std::string& s) { return code_points(s).size(); }

std::string json_escape_text(const std::string& utf8) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  auto unit = [&](unsigned u) {
    out += "\\u";
    out += hex[(u >> 12) & 15];
    out += hex[(u >> 8) & 15];
    out += hex[(u >> 4) & 15];
    out += hex[u & 15];
  };
  // The result is pure ASCII, with & < > as HTML entities. The continue in each case goes on to
  // the next code point, past the general rule below.
  for (unsigned cp : code_points(utf8)) {
    switch (cp) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '/': out += "\\/"; continue;
      case '\n': out += "\\n"; continue;
      default: break;
    }
    if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      unit(cp);
    } else {
      // Above U+FFFF two escapes are needed: for U+1F600, 0xF600 >> 10 is 0x3D and the low ten
      // bits are 0x200, giving d83d and de00.
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return out;
}

// Appends a post for each line that is not blank. An empty file succeeds with no posts, and
// start_feed_thread then does nothing.
int load_feed(const std::string& path, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *error = "cannot read the feed " + path;
    return 0;
  }
  std::string line;
  while (std::getline(f, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) continue;
    Post p;
    p.line = line;
    std::string text;
    // Lines without a text (deletions, limits) are replayed as they are;
    // they match no track list and so reach only the flood mode.
    if (json_top_text(line, &text)) p.match_text = lower_ascii(text);
    feed.push_back(std::move(p));
  }
  return 1;
}

const std::vector<Post>& feed_posts() { return feed; }

Post make_status_post(const std::string& text_utf8, const AccessToken& who) {
  // Atomic, because posts can be made on several handler threads at once; ids start at 900000
  // again with each run.
  static std::atomic<unsigned long> next_id{900000};
  unsigned long id = next_id++;
  char when[64];
  std::time_t now = std::time(nullptr);
  std::tm tm_utc;
  // Fills a local struct, where plain gmtime would share one buffer between threads.
  gmtime_r(&now, &tm_utc);
  std::strftime(when, sizeof when, "%a %b %d %H:%M:%S +0000 %Y", &tm_utc);
  std::string ids = std::to_string(id);
  std::string name = json_escape_text(who.screen_name);
  Post p;
  p.line = std::string("{\"created_at\":\"") + when + "\",\"id\":" + ids + ",\"id_str\":\"" + ids +
           "\",\"text\":\"" + json_escape_text(text_utf8) + "\",\"source\":\"quillmere-service\"" +
           ",\"user\":{\"id\":" + who.user_id + ",\"id_str\":\"" + who.user_id + "\",\"screen_name\":\"" +
           name + "\",\"name\":\"" + name + "\"}}";
  p.match_text = lower_ascii(text_utf8);
  return p;
}

// A plain substring search, so the term "cat" also matches "concatenate". The terms must be lower
// case already, as track_terms makes them.
int post_matches(const Post& p, const std::vector<std::string>& terms) {
  if (p.match_text.empty()) return 0;
  for (const std::string& t : terms) {
    if (p.match_text.find(t) != std::string::npos) return 1;
  }
  return 0;
}

std::shared_ptr<Subscriber> subscribe(std::vector<std::string> terms) {
  auto s = std::make_shared<Subscriber>();
  // Set before the subscriber joins the list, since publish reads the terms without taking the
  // subscriber's mutex.
  s->terms = std::move(terms);
  std::lock_guard<std::mutex> hold(hub_mutex);
  subscribers.push_back(s);
  return s;
}

void unsubscribe(const std::shared_ptr<Subscriber>& s) {
  std::lock_guard<std::mutex> hold(hub_mutex);
  for (size_t i = 0; i < subscribers.size(); i++) {
    if (subscribers[i] == s) {
      subscribers.erase(subscribers.begin() + static_cast<long>(i));
      break;
    }
  }
}

void publish(const Post& p) {
  // One copy of the line is shared by the queues it goes to, and is freed when the last stream has
  // sent or dropped it.
  auto line = std::make_shared<const std::string>(p.line);
  std::lock_guard<std::mutex> hold(hub_mutex);
  for (const auto& s : subscribers) {
    if (!post_matches(p, s->terms)) continue;
    {
      std::lock_guard<std::mutex> q(s->mutex);
      if (s->queue.size() >= kQueueLimit) {
        s->queue.pop_front();
        s->dropped++;
      }
      s->queue.push_back(line);
    }
    s->wake.notify_one();
  }
}

// Call it after service_stopping is set. Taking and releasing the subscriber's mutex makes sure
// that a stream which saw the flag unset is already waiting when the notification comes; otherwise
// it could miss it.
void wake_all_subscribers() {
  std::lock_guard<std::mutex> hold(hub_mutex);
  for (const auto& s : subscribers) {
    { std::lock_guard<std::mutex> q(s->mutex); }
    s->wake.notify_all();
  }
}

void start_feed_thread() {
  if (feed.empty() || options.feed_interval_ms <= 0) return;
  feed_thread = std::thread([] {
    size_t next = 0;
    auto due = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(feed_mutex);
    while (!service_stopping.load()) {
      // Counted from the previous due time, so the time publish takes does not add up to a drift.
      // The first post goes out after one full interval.
      due += std::chrono::milliseconds(options.feed_interval_ms);
      if (feed_wake.wait_until(lock, due, [] { return service_stopping.load(); })) break;
      publish(feed[next]);
      next = (next + 1) % feed.size();
    }
  });
}

// service_stopping must be set first, or the thread goes back to waiting and join does not return.
// The lock keeps the notification from falling between the thread's look at the flag and its wait.
// If no thread was started, joinable is false and nothing happens.
void stop_feed_thread() {
  {
    std::lock_guard<std::mutex> hold(feed_mutex);
    feed_wake.notify_all();
  }
  if (feed_thread.joinable()) feed_thread.join();
}
