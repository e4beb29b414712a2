#pragma once
// What the tests' local servers share: a listener on a free loopback port
// that serves each connection on a thread of its own, a self-signed
// certificate made at run time and its TLS context (Linux), the head of an
// HTTP/1.1 request, and under Wine the host's programs and the trust of a
// certificate as a machine root.
//   loopback::Listener        : start(serve), port(), stopping(), stop()
//   loopback::listen_socket   : a bound, listening socket and its port
//   loopback::port_open       : whether a loopback port accepts
//   loopback::make_certificate: openssl's self-signed pair (Linux)
//   loopback::tls_context     : a TLS server context for that pair (Linux)
//   loopback::parse_head      : request line and header fields
//   loopback::url_decode, form_pairs : an application/x-www-form-urlencoded body
//   loopback::run_host_program, wait_file, trust_as_root (Windows)
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace loopback {

#ifdef _WIN32
typedef SOCKET Socket;
inline void close_socket(Socket s) { closesocket(s); }
const Socket kNoSocket = INVALID_SOCKET;
#else
typedef int Socket;
inline void close_socket(Socket s) { close(s); }
const Socket kNoSocket = -1;
#endif

// A socket on 127.0.0.1 at a port the system picked; with backlog 0 it is
// bound but does not listen. kNoSocket when that failed.
inline Socket listen_socket(int backlog, int* port) {
#ifdef _WIN32
  Socket s = socket(AF_INET, SOCK_STREAM, 0);
#else
  Socket s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
  if (s == kNoSocket) return kNoSocket;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (backlog > 0 && listen(s, backlog) != 0)) {
    close_socket(s);
    return kNoSocket;
  }
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return s;
}

// 1 when something accepts connections on 127.0.0.1:port.
inline bool port_open(int port) {
  Socket c = socket(AF_INET, SOCK_STREAM, 0);
  if (c == kNoSocket) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool up = connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close_socket(c);
  return up;
}

// Accepts on a loopback port until stop(); each connection is served on a
// thread of its own, and stop() waits for them all.
class Listener {
 public:
  Listener() = default;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() { stop(); }

  bool start(std::function<void(Socket)> serve) {
    serve_ = std::move(serve);
    socket_ = listen_socket(64, &port_);
    if (socket_ == kNoSocket) return false;
    acceptor_ = std::thread([this] { accept_loop(); });
    return true;
  }
  void stop() {
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    if (socket_ != kNoSocket) close_socket(socket_);
    socket_ = kNoSocket;
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> hold(lock_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }
  int port() const { return port_; }
  // For the serving threads: the server is going away.
  bool stopping() const { return stopping_; }

 private:
  Socket socket_ = kNoSocket;
  int port_ = 0;
  std::function<void(Socket)> serve_;
  std::thread acceptor_;
  std::mutex lock_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stopping_{false};

  void accept_loop() {
    while (!stopping_) {
      fd_set r;
      FD_ZERO(&r);
      FD_SET(socket_, &r);
      timeval tv{0, 20000};
      if (select(static_cast<int>(socket_ + 1), &r, nullptr, nullptr, &tv) <= 0) continue;
#ifdef _WIN32
      Socket c = accept(socket_, nullptr, nullptr);
#else
      Socket c = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
#endif
      if (c == kNoSocket) continue;
      std::lock_guard<std::mutex> hold(lock_);
      threads_.emplace_back([this, c] { serve_(c); });
    }
  }
};

// The request line and header fields of an HTTP/1.1 head (without its
// blank line); field names as sent. 0 when the request line is malformed.
struct Head {
  std::string method, target, path, query;
  std::vector<std::pair<std::string, std::string>> fields;
};

inline bool parse_head(const std::string& head, Head* out) {
  size_t line_end = head.find("\r\n");
  std::string line = head.substr(0, line_end);
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return false;
  out->method = line.substr(0, sp1);
  out->target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t q = out->target.find('?');
  out->path = out->target.substr(0, q);
  out->query = q == std::string::npos ? "" : out->target.substr(q + 1);
  size_t i = line_end == std::string::npos ? head.size() : line_end + 2;
  while (i < head.size()) {
    size_t e = head.find("\r\n", i);
    if (e == std::string::npos) e = head.size();
    std::string h = head.substr(i, e - i);
    size_t colon = h.find(':');
    if (colon != std::string::npos) {
      size_t v = colon + 1;
      while (v < h.size() && h[v] == ' ') v++;
      out->fields.emplace_back(h.substr(0, colon), h.substr(v));
    }
    i = e + 2;
  }
  return true;
}

// Reads one request through read(buffer, capacity) (answers the bytes
// read, <= 0 at the end): its head (at most 64 KiB) and a body of
// Content-Length bytes. 0 when the connection ended first.
inline bool read_request(const std::function<int(char*, int)>& read, Head* head, std::string* body) {
  std::string data;
  char b[4096];
  size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    int n = read(b, sizeof b);
    if (n <= 0 || data.size() > 65536) return false;
    data.append(b, static_cast<size_t>(n));
  }
  if (!parse_head(data.substr(0, head_end), head)) return false;
  std::string rest = data.substr(head_end + 4);
  size_t length = 0;
  for (const auto& f : head->fields) {
    if (f.first.size() != 14) continue;
    std::string name = f.first;
    for (auto& ch : name) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    if (name == "content-length") length = static_cast<size_t>(std::atoi(f.second.c_str()));
  }
  while (rest.size() < length) {
    int n = read(b, sizeof b);
    if (n <= 0) return false;
    rest.append(b, static_cast<size_t>(n));
  }
  *body = rest.substr(0, length);
  return true;
}

// %XX and "+" decoded.
inline std::string url_decode(const std::string& s) {
  std::string o;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '%' && i + 2 < s.size()) {
      o += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else if (s[i] == '+') {
      o += ' ';
    } else {
      o += s[i];
    }
  }
  return o;
}

// The name=value pairs of a form, decoded, in order; empty pairs skipped.
inline std::vector<std::pair<std::string, std::string>> form_pairs(const std::string& form) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  while (i < form.size()) {
    size_t amp = form.find('&', i);
    if (amp == std::string::npos) amp = form.size();
    std::string pair = form.substr(i, amp - i);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      if (eq == std::string::npos) out.emplace_back(url_decode(pair), "");
      else out.emplace_back(url_decode(pair.substr(0, eq)), url_decode(pair.substr(eq + 1)));
    }
    i = amp + 1;
  }
  return out;
}

#ifndef _WIN32
// A self-signed certificate for name (and 127.0.0.1 when with_ip), made
// by openssl into cert and key. 0 when openssl failed.
inline bool make_certificate(const std::string& cert, const std::string& key, const std::string& name,
                             bool with_ip) {
  std::string dir = cert.substr(0, cert.rfind('/') + 1);
  std::string cmd = (dir.empty() ? std::string() : "mkdir -p '" + dir + "' && ") + "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name +
                    " -addext subjectAltName=DNS:" + name + (with_ip ? ",IP:127.0.0.1" : "") + " -keyout '" +
                    key + "' -out '" + cert + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// A TLS server context with that pair, or null.
inline SSL_CTX* tls_context(const std::string& cert, const std::string& key) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return nullptr;
  if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}
#else
// Runs a program of the host system (Wine starts Unix executables too) and
// waits for it when asked (a host program's end is not always seen through
// its handle: callers that need its work done wait for its files).
inline bool run_host_program(const std::string& command, bool wait) {
  STARTUPINFOA si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  std::vector<char> line(command.begin(), command.end());
  line.push_back(0);
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  if (wait) WaitForSingleObject(pi.hProcess, 30000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

// Waits up to ms for a file to appear (a host program's files, made under
// other names and then moved, appear whole).
inline bool wait_file(const std::string& path, int ms = 30000) {
  for (int t = 0; t < ms; t += 10) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f) {
      fclose(f);
      return true;
    }
    Sleep(10);
  }
  return false;
}

// Trusts the PEM certificate in pem_file as a machine root, for as long as
// the process runs (the Root store is read once per process: trust before
// the first TLS connection). Written where the Root store keeps its
// certificates: Wine's chain engine does not see one added to its built-in
// Root store through CertAddEncodedCertificateToStore. *key: the registry
// key made, for its removal.
inline bool trust_as_root(const std::string& pem_file, std::string* key) {
  FILE* pem = fopen(pem_file.c_str(), "rb");
  if (!pem) return false;
  std::string text;
  char b[4096];
  size_t n;
  while ((n = fread(b, 1, sizeof b, pem)) > 0) text.append(b, n);
  fclose(pem);
  DWORD der_length = 0;
  if (text.empty() ||
      !CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &der_length, nullptr, nullptr))
    return false;
  std::vector<BYTE> der(der_length);
  CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &der_length, nullptr, nullptr);
  PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), der_length);
  if (!c) return false;
  BYTE hash[20];
  DWORD hash_length = sizeof hash;
  std::vector<BYTE> blob;
  DWORD blob_length = 0;
  bool good = CertGetCertificateContextProperty(c, CERT_HASH_PROP_ID, hash, &hash_length) &&
              CertSerializeCertificateStoreElement(c, 0, nullptr, &blob_length);
  if (good) {
    blob.resize(blob_length);
    good = CertSerializeCertificateStoreElement(c, 0, blob.data(), &blob_length);
  }
  CertFreeCertificateContext(c);
  if (!good) return false;
  std::string name = "Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\";
  for (BYTE h : hash) {
    char hex[3];
    snprintf(hex, sizeof hex, "%02X", h);
    name += hex;
  }
  HKEY k;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, name.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) !=
      ERROR_SUCCESS)
    return false;
  good = RegSetValueExA(k, "Blob", 0, REG_BINARY, blob.data(), blob_length) == ERROR_SUCCESS;
  RegCloseKey(k);
  if (good && key) *key = name;
  return good;
}
#endif

}  // namespace loopback
