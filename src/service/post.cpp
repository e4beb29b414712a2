#include "service/post.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "core/display_state.h"
#include "base/utf.h"
#include "platform/text_convert.h"
#include "service/deployment.h"
#include "service/http_exchange.h"
#include "service/oauth.h"


namespace {

// A manual-reset event.
struct Event {
  std::mutex lock;
  std::condition_variable signal;
  bool set = false;
  void raise() {
    {
      std::lock_guard<std::mutex> hold(lock);
      set = true;
    }
    signal.notify_all();
  }
  void reset() {
    std::lock_guard<std::mutex> hold(lock);
    set = false;
  }
  void wait() {
    std::unique_lock<std::mutex> hold(lock);
    signal.wait(hold, [this] { return set; });
  }
};

struct PostWorker {
  std::thread thread;
  Event wake;
  std::atomic<int> owners{2};
  std::mutex done_lock;
  std::condition_variable done_signal;
  bool done = false;
};

// The post buffers: written by the UI thread only while post_pending is 0,
// read by the worker only while it is 1.
char post_message[POST_MESSAGE_BYTES];
char post_body[POST_BODY_BYTES];
char post_headers[POST_HEADER_BYTES];
char post_url[HTTP_HOST_BYTES + 64];
char post_answer[HTTP_ANSWER_BYTES];

// The pending post's request: the post buffers, or another source's texts.
const char* pending_url = post_url;
const char* pending_headers = post_headers;
const char* pending_body = post_body;
int pending_says_wait = 0;  // a 429 asks to wait (another source's post)
int (*pending_send)() = nullptr;  // another source's own exchanges, or null

std::atomic<int> post_pending{0};
std::atomic<int> post_running{1};
PostWorker* post_worker = nullptr;  // UI thread only

void drop_owner(PostWorker* w) {
  if (w->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) delete w;
}

void worker_main(PostWorker* w) {
  while (post_running.load(std::memory_order_acquire)) {
    w->wake.wait();
    w->wake.reset();
    if (post_pending.load(std::memory_order_acquire) == 1) {
      int result = pending_send ? pending_send()
                                : http_exchange(pending_url, post_answer, sizeof post_answer, pending_headers, pending_body);
      // A post abandoned by the stop is not reported.
      if (result != 200 && post_running.load(std::memory_order_acquire))
        set_info_text(POST_FAILED_SHOW_MS, result == 429 && pending_says_wait ? kPostWait : kPostFailed);
      post_pending.store(0, std::memory_order_release);
    }
  }
  {
    std::lock_guard<std::mutex> hold(w->done_lock);
    w->done = true;
  }
  w->done_signal.notify_all();
  drop_owner(w);
}

}  // namespace

int status_update_url(char* out, size_t capacity) {
  int n = snprintf(out, capacity, "%s%s/statuses/update.json", web_scheme_prefix(), deployment.web_host);
  if (n < 0 || static_cast<size_t>(n) >= capacity) {
    if (capacity) out[0] = 0;
    return 0;
  }
  return 1;
}

int queue_status_update(const char16_t* text, const char16_t* hashtag, const char* token,
                        const char* token_secret) {
  if (post_pending.load(std::memory_order_acquire) == 1) return 2;
  int n = utf16_length(text, 1 << 20);
  if (hashtag) n += 1 + utf16_length(hashtag, 1 << 20);
  if (n > POST_MAX_UNITS) return 1;

  int m = platform_utf16_to_utf8(text, post_message, POST_MESSAGE_BYTES);
  if (hashtag && m + 1 < POST_MESSAGE_BYTES) {
    post_message[m++] = ' ';
    platform_utf16_to_utf8(hashtag, post_message + m, POST_MESSAGE_BYTES - m);
  }
  memcpy(post_body, "status=", 7);
  // The buffer holds the longest post's encoding; one that would not fit
  // could only be sent cut, so it is refused instead.
  if (!percent_encode_into(post_body + 7, POST_BODY_BYTES - 7, post_message)) return 1;
  status_update_url(post_url, sizeof post_url);
  // Not tested: an unsigned post is refused by the service, and that
  // refusal is reported by the worker.
  sign_post_headers(post_headers, sizeof post_headers, post_url, post_body, token ? token : "",
                    token_secret ? token_secret : "");
  pending_url = post_url;
  pending_headers = post_headers;
  pending_body = post_body;
  pending_says_wait = 0;
  pending_send = nullptr;
  post_pending.store(1, std::memory_order_release);
  if (post_worker) post_worker->wake.raise();
  return 0;
}

int queue_post_request(const char* url, const char* headers, const char* body) {
  if (post_pending.load(std::memory_order_acquire) == 1) return 2;
  pending_url = url;
  pending_headers = headers;
  pending_body = body;
  pending_says_wait = 1;
  pending_send = nullptr;
  post_pending.store(1, std::memory_order_release);
  if (post_worker) post_worker->wake.raise();
  return 0;
}

int queue_post_send(int (*send)()) {
  if (post_pending.load(std::memory_order_acquire) == 1) return 2;
  pending_says_wait = 1;
  pending_send = send;
  post_pending.store(1, std::memory_order_release);
  if (post_worker) post_worker->wake.raise();
  return 0;
}

int start_post_worker() {
  post_pending.store(0, std::memory_order_release);
  post_running.store(1, std::memory_order_release);
  if (post_worker) return 1;
  PostWorker* w = new (std::nothrow) PostWorker;
  if (!w) return 0;
  post_worker = w;
  w->thread = std::thread(worker_main, w);
  return 1;
}

void stop_post_worker() {
  PostWorker* w = post_worker;
  if (!w) return;
  post_pending.store(0, std::memory_order_release);
  post_running.store(0, std::memory_order_release);
  w->wake.raise();
  bool ended;
  {
    std::unique_lock<std::mutex> hold(w->done_lock);
    ended = w->done_signal.wait_for(hold, std::chrono::milliseconds(POST_STOP_WAIT_MS), [w] { return w->done; });
  }
  if (ended) w->thread.join();
  else w->thread.detach();  // a post still being sent is abandoned
  post_worker = nullptr;
  drop_owner(w);
}

int post_is_pending() { return post_pending.load(std::memory_order_acquire); }
