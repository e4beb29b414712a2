// The service's state folder and the files it writes for the client.
//   credentials      consumer_key and consumer_secret, made at first start
//   access-tokens    every access token issued, one a line
//   ca.pem           the certificate authority the client is told to trust
//   ca.der           the same in DER form
//   ca-key.pem       its key
//   server.pem       the certificate for "localhost" and the loopback addresses
//   server-key.pem   its key
// Secrets are never printed; every file that holds one is mode 0600.
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "service.h"

// Keeps the service's lasting state in one folder and reads it back at the next start.
// prepare_state must run first: it makes the folder, loads or creates the credentials, then the
// TLS files, and last fills the token table. After that, find_access_token and issue_access_token
// work on the table in memory under one mutex, and each new token is also appended to its file.
// Whole files go through write_file_mode, which swaps in a finished temporary file. Functions that
// can fail answer 0, and the start-up steps put the reason in *error.
Credentials credentials;

namespace {

// Guards both access_tokens and next_user_id once the service is running.
std::mutex token_mutex;
std::map<std::string, AccessToken> access_tokens;
unsigned long next_user_id = 1000;

std::string state_path(const char* name) { return options.state_dir + "/" + name; }

// Creates each leading part of the path in turn. For "/a/b" the first part is empty and skipped,
// then "/a" and "/a/b" are made. The loop runs while i equals the size as well, but the last part
// sets i to size + 1 and ends it.
int make_dirs(const std::string& path) {
  std::string cur;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    cur = path.substr(0, slash);
    if (!cur.empty() && mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return 0;
    i = slash + 1;
  }
  struct stat st;
  // EEXIST is also what mkdir gives for a plain file of that name, so only this check proves that
  // the path is a directory.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A bare file name gives ".", so make_dirs gets a real folder to check; "run/x.ini" gives "run".
std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Answers 0 only when the file cannot be opened. An empty file answers 1 with empty text, so
// load_credentials reports it as damaged instead of making new credentials.
int read_file(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return 0;
  std::stringstream ss;
  ss << f.rdbuf();
  *out = ss.str();
  return 1;
}

int write_file_mode(const std::string& path, const std::string& text, mode_t mode) {
  // The temporary file sits beside the target because rename replaces a file in one step only
  // within the same file system.
  std::string tmp = path + ".tmp." + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return 0;
  // The mode given to open is cut by the umask and ignored if the temporary file already exists,
  // so it is set again here before any text is written.
  fchmod(fd, mode);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      close(fd);
      unlink(tmp.c_str());
      return 0;
    }
    // write may take fewer bytes than asked for, so the loop carries on from the first byte not
    // yet written.
    done += static_cast<size_t>(n);
  }
  // Some file systems report a write error only at close, so the old file is replaced only after
  // close has succeeded.
  if (close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return 0;
  }
  return 1;
}

int valid_alnum(const std::string& s, size_t n) {
  if (s.size() != n) return 0;
  for (unsigned char c : s) {
    if (!std::isalnum(c)) return 0;
  }
  return 1;
}

std::string random_from(const char* alphabet, int n) {
  size_t k = std::strlen(alphabet);
  std::string out;
  while (static_cast<int>(out.size()) < n) {
    unsigned char b[64];
    // Without good random bytes the process stops, since the results serve as secrets and tokens.
    if (RAND_bytes(b, sizeof b) != 1) std::abort();
    for (unsigned char v : b) {
      // Reject the top values so that every character is equally likely.
      if (v >= 256 - 256 % k) continue;
      out += alphabet[v % k];
      if (static_cast<int>(out.size()) == n) break;
    }
  }
  return out;
}

int load_credentials(std::string* error) {
  std::string path = state_path("credentials"), text;
  if (read_file(path, &text)) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      // 13 and 16 are the lengths of the two prefixes. Lines with another name are ignored, and if
      // a name is repeated the last one counts.
      if (line.compare(0, 13, "consumer_key=") == 0) credentials.consumer_key = line.substr(13);
      if (line.compare(0, 16, "consumer_secret=") == 0) credentials.consumer_secret = line.substr(16);
    }
    // getline leaves a carriage return in place, so a file saved with Windows line ends fails
    // here, with 23 characters instead of 22.
    if (!valid_alnum(credentials.consumer_key, 22) || !valid_alnum(credentials.consumer_secret, 42)) {
      *error = "the credentials file in the state folder is damaged: " + path;
      return 0;
    }
    return 1;
  }
  credentials.consumer_key = random_alnum(22);
  credentials.consumer_secret = random_alnum(42);
  if (!write_private_file(path, "consumer_key=" + credentials.consumer_key + "\nconsumer_secret=" +
                                    credentials.consumer_secret + "\n")) {
    *error = "cannot write " + path;
    return 0;
  }
  return 1;
}

// Takes no lock, so it has to finish before other threads use the table. A missing file simply
// leaves the table empty.
void load_access_tokens() {
  std::string text;
  if (!read_file(state_path("access-tokens"), &text)) return;
  std::istringstream in(text);
  AccessToken t;
  // Fields are split at white space, so none of the four may be empty or contain a space.
  while (in >> t.token >> t.secret >> t.user_id >> t.screen_name) {
    access_tokens[t.token] = t;
    unsigned long id = std::strtoul(t.user_id.c_str(), nullptr, 10);
    // Keeps user ids unique across restarts: if the highest stored id is 1004, the next one issued
    // is 1005.
    if (id >= next_user_id) next_user_id = id + 1;
  }
}

// ---- TLS: a small authority of our own and a certificate for localhost.

struct KeyFree {
  // Lets unique_ptr free the OpenSSL object, so the early returns in prepare_tls need no clean-up
  // of their own.
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

int add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Values such as "hash" and "keyid:always" are computed from these two certificates, so the
  // subject's public key must be set before this call, and the issuer must already carry its own
  // key identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return 0;
  int ok = X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
  return ok;
}

// A null issuer and issuer_key make a self-signed certificate. The result is null if an extension
// or the signature fails.
Cert make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long days, int ca) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  // Version numbers count from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  BIGNUM* serial = BN_new();
  // 63 bits keep the serial positive and within eight bytes.
  BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);
  // Starting an hour in the past tolerates a client clock that runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("quillmere-service"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  // Must follow the subject entries, because a self-signed certificate copies its own subject as
  // issuer.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  int ok = 1;
  if (ca) {
    // pathlen:0 lets this authority sign server certificates but no further authority beneath it.
    ok &= add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    ok &= add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    ok &= add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    ok &= add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    ok &= add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    ok &= add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // Clients match the address they connect to against this list, so both the name and the
    // loopback addresses have to be in it.
    ok &= add_ext(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
    ok &= add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
    ok &= add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers every field set above.
  if (!ok || !X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256())) return nullptr;
  return cert;
}

std::string pem_of_cert(X509* x) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  // data points into the BIO's own buffer, so it is copied before BIO_free.
  std::string out(data, static_cast<size_t>(n));
  BIO_free(b);
  return out;
}

std::string pem_of_key(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  // No cipher is given, so the key is written unencrypted and the file mode is what protects it.
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<size_t>(n));
  // Wipes the BIO's copy of the key; the returned string still holds it.
  OPENSSL_cleanse(data, static_cast<size_t>(n));
  BIO_free(b);
  return out;
}

// The authority also in DER form, for stores that take it so (the Windows
// certificate stores under Wine).
int write_ca_der(std::string* error) {
  std::string pem;
  if (!read_file(ca_file_path(), &pem)) {
    *error = "cannot read " + ca_file_path();
    return 0;
  }
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x = b ? PEM_read_bio_X509(b, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(b);
  unsigned char* der = nullptr;
  // With der null, i2d_X509 allocates the buffer itself, which is why OPENSSL_free follows. On
  // failure n is not positive, and the && below keeps the null pointer from being read.
  int n = x ? i2d_X509(x, &der) : -1;
  X509_free(x);
  int ok = n > 0 && write_file_mode(state_path("ca.der"),
                                    std::string(reinterpret_cast<char*>(der), static_cast<size_t>(n)), 0644);
  OPENSSL_free(der);
  if (!ok) *error = "cannot write " + state_path("ca.der");
  return ok;
}

int prepare_tls(std::string* error) {
  // The set is reused only if all three files are readable. If one is missing, both keys and both
  // certificates are made anew, and clients must then trust the new ca.pem.
  if (access(ca_file_path().c_str(), R_OK) == 0 && access(server_cert_path().c_str(), R_OK) == 0 &&
      access(server_key_path().c_str(), R_OK) == 0) {
    return access(state_path("ca.der").c_str(), R_OK) == 0 || write_ca_der(error);
  }
  // The key size is read as a size_t from a variable argument list, so the cast is required.
  Key ca_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
  Key leaf_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
  if (!ca_key || !leaf_key) {
    *error = "cannot make TLS keys";
    return 0;
  }
  Cert ca = make_cert(ca_key.get(), "quillmere-service local authority", nullptr, nullptr, 3650, 1);
  if (!ca) {
    *error = "cannot make the authority certificate";
    return 0;
  }
  Cert leaf = make_cert(leaf_key.get(), "localhost", ca.get(), ca_key.get(), 825, 0);
  if (!leaf) {
    *error = "cannot make the server certificate";
    return 0;
  }
  // server.pem holds the server certificate first and the authority after it, the order TLS
  // libraries expect in a chain file.
  if (!write_private_file(state_path("ca-key.pem"), pem_of_key(ca_key.get())) ||
      !write_private_file(server_key_path(), pem_of_key(leaf_key.get())) ||
      !write_file_mode(ca_file_path(), pem_of_cert(ca.get()), 0644) ||
      !write_file_mode(server_cert_path(), pem_of_cert(leaf.get()) + pem_of_cert(ca.get()), 0644)) {
    *error = "cannot write the TLS files in " + options.state_dir;
    return 0;
  }
  return write_ca_der(error);
}

}  // namespace

std::string random_alnum(int n) {
  // Letters and digits pass valid_alnum, contain no white space to upset the token file, and are
  // left unchanged by percent_encode.
  return random_from("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", n);
}
std::string random_digits(int n) { return random_from("0123456789", n); }

std::string ca_file_path() { return state_path("ca.pem"); }
std::string server_cert_path() { return state_path("server.pem"); }
std::string server_key_path() { return state_path("server-key.pem"); }

int write_private_file(const std::string& path, const std::string& text) {
  return write_file_mode(path, text, 0600);
}

int prepare_state(std::string* error) {
  if (!make_dirs(options.state_dir)) {
    *error = "cannot make the state folder " + options.state_dir;
    return 0;
  }
  // mkdir's mode applies only to a new folder, so one that already existed is tightened here.
  chmod(options.state_dir.c_str(), 0700);
  if (!load_credentials(error) || !prepare_tls(error)) return 0;
  load_access_tokens();
  return 1;
}

// Copies the entry while the lock is held, so the caller keeps no reference into the table. *out
// is left untouched when the token is unknown.
int find_access_token(const std::string& token, AccessToken* out) {
  std::lock_guard<std::mutex> hold(token_mutex);
  auto it = access_tokens.find(token);
  if (it == access_tokens.end()) return 0;
  *out = it->second;
  return 1;
}

AccessToken issue_access_token(const std::string& screen_name) {
  // Held through the file append as well, so ids stay unique and lines from two threads cannot
  // mix.
  std::lock_guard<std::mutex> hold(token_mutex);
  AccessToken t;
  t.user_id = std::to_string(next_user_id++);
  // The first token in a new folder is "1000-" followed by 40 random characters.
  t.token = t.user_id + "-" + random_alnum(40);
  t.secret = random_alnum(45);
  t.screen_name = screen_name;
  access_tokens[t.token] = t;
  std::string path = state_path("access-tokens");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    std::string line = t.token + " " + t.secret + " " + t.user_id + " " + t.screen_name + "\n";
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      // Only the path is logged, not the token. The token stays in memory and remains valid for
      // this run.
      service_log("cannot keep the new access token in %s", path.c_str());
    }
    close(fd);
  }
  return t;
}

// The status update is also served over plain HTTP on the plain port (named
// in the ready file); the deployment names the TLS port for every endpoint.
int write_deployment_file(int tls_port) {
  const std::string& path = options.deployment_file;
  if (!make_dirs(parent_of(path))) return 0;
  // Uses the name "localhost" because the server certificate lists it.
  std::string tls_host = "localhost:" + std::to_string(tls_port);
  std::string text =
      "; Written by quillmere-service at its start: the local service on this machine.\n"
      "[deployment]\n"
      "consumer_key=" + credentials.consumer_key + "\n"
      "consumer_secret=" + credentials.consumer_secret + "\n"
      "stream_host=" + tls_host + "\n"
      "api_host=" + tls_host + "\n"
      "web_host=" + tls_host + "\n"
      "ca_file=" + ca_file_path() + "\n"
      "web_scheme=https\n";
  // Mode 0600, since the text includes the consumer secret.
  return write_private_file(path, text);
}

// Holds paths and ports but no secret, hence mode 0644. The rename means a program waiting for
// this file never reads half of it. Its folder must already exist.
int write_ready_file(int tls_port, int http_port) {
  std::string text = "tls_port=" + std::to_string(tls_port) + "\nhttp_port=" + std::to_string(http_port) +
                     "\ndeployment=" + options.deployment_file + "\nca_file=" + ca_file_path() +
                     "\nca_der=" + state_path("ca.der") +
                     "\npid=" + std::to_string(getpid()) + "\n";
  return write_file_mode(options.ready_file, text, 0644);
}
