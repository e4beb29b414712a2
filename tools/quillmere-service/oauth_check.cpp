// OAuth 1.0a HMAC-SHA1 checking (RFC 5849): the parameters are gathered from
// the Authorization header, the query and a form body, normalised into the
// base string and signed with consumer secret "&" token secret; the result
// must equal the oauth_signature that came with the request.
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <set>

#include "service.h"

std::string percent_encode(const std::string& in) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(in.size() * 3);
  for (unsigned char c : in) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

static int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static std::string decode(const std::string& in, int plus_is_space) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); i++) {
    char c = in[i];
    if (c == '%' && i + 2 < in.size()) {
      int h = hex_value(in[i + 1]), l = hex_value(in[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += (c == '+' && plus_is_space) ? ' ' : c;
  }
  return out;
}

std::string percent_decode(const std::string& in) { return decode(in, 1); }

ParamList parse_form(const std::string& text) {
  ParamList out;
  size_t i = 0;
  while (i <= text.size()) {
    size_t amp = text.find('&', i);
    if (amp == std::string::npos) amp = text.size();
    std::string pair = text.substr(i, amp - i);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      if (eq == std::string::npos) {
        out.emplace_back(percent_decode(pair), "");
      } else {
        out.emplace_back(percent_decode(pair.substr(0, eq)), percent_decode(pair.substr(eq + 1)));
      }
    }
    i = amp + 1;
  }
  return out;
}

// `OAuth name="value", name="value"`; values are percent-encoded.
static int parse_authorization(const std::string& h, ParamList* out) {
  size_t i = 0;
  while (i < h.size() && h[i] == ' ') i++;
  if (h.compare(i, 6, "OAuth ") != 0 && h.compare(i, 6, "oauth ") != 0) return 0;
  i += 6;
  while (i < h.size()) {
    while (i < h.size() && (h[i] == ' ' || h[i] == ',' || h[i] == '\t')) i++;
    if (i >= h.size()) break;
    size_t eq = h.find('=', i);
    if (eq == std::string::npos) return 0;
    std::string name = h.substr(i, eq - i);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    i = eq + 1;
    std::string value;
    if (i < h.size() && h[i] == '"') {
      size_t close = h.find('"', i + 1);
      if (close == std::string::npos) return 0;
      value = h.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      size_t end = h.find(',', i);
      if (end == std::string::npos) end = h.size();
      value = h.substr(i, end - i);
      i = end;
    }
    if (name != "realm") out->emplace_back(decode(name, 0), decode(value, 0));
  }
  return 1;
}

std::string OAuthResult::param(const char* name) const {
  for (const auto& p : params) {
    if (p.first == name) return p.second;
  }
  return std::string();
}

static std::string hmac_sha1_base64(const std::string& key, const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &len)) {
    return std::string();
  }
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n));
}

static std::string normalised_parameters(const ParamList& params) {
  std::vector<std::pair<std::string, std::string>> enc;
  for (const auto& p : params) {
    if (p.first == "oauth_signature") continue;
    enc.emplace_back(percent_encode(p.first), percent_encode(p.second));
  }
  std::sort(enc.begin(), enc.end());
  std::string out;
  for (const auto& p : enc) {
    if (!out.empty()) out += '&';
    out += p.first;
    out += '=';
    out += p.second;
  }
  return out;
}

static OAuthResult refuse(int status, const char* message) {
  OAuthResult r;
  r.status = status;
  r.message = message;
  return r;
}

static int form_body(const httplib::Request& req) {
  if (req.method != "POST") return 0;
  // A body without a content type is read as a form too: the access-token
  // request is sent that way.
  if (!req.has_header("Content-Type")) return !req.body.empty();
  std::string type = lower_ascii(req.get_header_value("Content-Type"));
  return type.compare(0, 33, "application/x-www-form-urlencoded") == 0;
}

OAuthResult check_oauth(const httplib::Request& req, const char* scheme, TokenKind kind,
                        int (*lookup_secret)(const std::string& token, std::string* secret)) {
  OAuthResult r;
  if (req.has_header("Authorization")) {
    if (!parse_authorization(req.get_header_value("Authorization"), &r.params)) {
      return refuse(400, "Malformed Authorization header");
    }
  }
  std::string path = req.target;
  size_t q = path.find('?');
  if (q != std::string::npos) {
    ParamList query = parse_form(path.substr(q + 1));
    r.params.insert(r.params.end(), query.begin(), query.end());
    path.resize(q);
  }
  if (form_body(req)) {
    ParamList body = parse_form(req.body);
    r.params.insert(r.params.end(), body.begin(), body.end());
  }

  std::set<std::string> seen;
  for (const auto& p : r.params) {
    if (p.first.compare(0, 6, "oauth_") != 0) continue;
    if (!seen.insert(p.first).second) return refuse(400, "Duplicated OAuth parameter");
  }
  if (!seen.count("oauth_consumer_key") || !seen.count("oauth_signature") ||
      !seen.count("oauth_signature_method") || !seen.count("oauth_timestamp") ||
      !seen.count("oauth_nonce")) {
    return refuse(400, "Missing OAuth parameter");
  }
  if (r.param("oauth_signature_method") != "HMAC-SHA1") {
    return refuse(400, "Unsupported signature method");
  }
  if (seen.count("oauth_version") && r.param("oauth_version") != "1.0") {
    return refuse(400, "Unsupported OAuth version");
  }
  if (r.param("oauth_consumer_key") != credentials.consumer_key) {
    return refuse(401, "Unknown client");
  }
  std::string ts = r.param("oauth_timestamp");
  char* end = nullptr;
  long long t = std::strtoll(ts.c_str(), &end, 10);
  if (ts.empty() || *end) return refuse(401, "Malformed timestamp");
  long long now = static_cast<long long>(std::time(nullptr));
  if (t < now - options.timestamp_window_s || t > now + options.timestamp_window_s) {
    return refuse(401, "Timestamp out of bounds");
  }

  std::string token_secret;
  r.token = r.param("oauth_token");
  if (kind != TOKEN_NONE) {
    if (r.token.empty()) return refuse(401, "Missing token");
    if (!lookup_secret(r.token, &token_secret)) return refuse(401, "Invalid or expired token");
  }

  // The address that was signed: scheme, the host as the client named it,
  // the port the request was sent to (left out when it is the scheme's
  // default, as RFC 5849 section 3.4.1.2 says) and the path. A base string
  // with another port, or without the port, does not match.
  std::string host = lower_ascii(req.get_header_value("Host"));
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close != std::string::npos) host.resize(close + 1);
  } else {
    size_t colon = host.find(':');
    if (colon != std::string::npos) host.resize(colon);
  }
  const int default_port = std::string(scheme) == "https" ? 443 : 80;
  std::string authority = host;
  if (req.local_port != default_port) authority += ":" + std::to_string(req.local_port);
  std::string key = percent_encode(credentials.consumer_secret) + "&" + percent_encode(token_secret);
  std::string params = percent_encode(normalised_parameters(r.params));
  std::string sent = r.param("oauth_signature");
  std::string base = req.method + "&" + percent_encode(std::string(scheme) + "://" + authority + path) + "&" + params;
  std::string want = hmac_sha1_base64(key, base);
  if (want.empty() || want.size() != sent.size() || CRYPTO_memcmp(want.data(), sent.data(), want.size()) != 0) {
    return refuse(401, "Could not authenticate you");
  }
  // A nonce is good for one request of its timestamp, client and token,
  // whatever else the request holds (RFC 5849 section 3.3), on every
  // endpoint.
  if (!remember_nonce(r)) return refuse(401, "Nonce already used");
  r.status = 200;
  return r;
}

namespace {
std::mutex seen_mutex;
std::map<std::string, long long> seen_nonces;  // client, token, timestamp, nonce -> the timestamp
}  // namespace

int remember_nonce(const OAuthResult& r) {
  long long now = static_cast<long long>(std::time(nullptr));
  const std::string& client = r.param("oauth_consumer_key");
  const std::string& ts = r.param("oauth_timestamp");
  const std::string& nonce = r.param("oauth_nonce");
  // Lengths first, so that no two combinations give the same key.
  std::string key = std::to_string(client.size()) + ":" + client + std::to_string(r.token.size()) + ":" + r.token +
                    std::to_string(ts.size()) + ":" + ts + std::to_string(nonce.size()) + ":" + nonce;
  std::lock_guard<std::mutex> hold(seen_mutex);
  // A timestamp outside the window is refused before this, so an entry
  // older than the window can never match again.
  for (auto it = seen_nonces.begin(); it != seen_nonces.end();) {
    if (it->second < now - 2 * options.timestamp_window_s) {
      it = seen_nonces.erase(it);
    } else {
      ++it;
    }
  }
  return seen_nonces.emplace(key, std::strtoll(ts.c_str(), nullptr, 10)).second;
}
