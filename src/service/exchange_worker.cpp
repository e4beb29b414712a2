#include "service/exchange_worker.h"

#include <thread>

#include "service/authorise.h"

namespace {

void exchange_main(ExchangeCore* x) {
  x->run(x);
  x->done.store(1, std::memory_order_release);
  // 0: the flow waits for it; 1: the flow left it (it was counted).
  if (x->left.exchange(2, std::memory_order_acq_rel) == 1) x->left_count->fetch_sub(1, std::memory_order_acq_rel);
  exchange_drop_owner(x);
}

int exchange_done(void* job) { return static_cast<ExchangeCore*>(job)->done.load(std::memory_order_acquire); }

}  // namespace

void exchange_drop_owner(ExchangeCore* x) {
  if (x->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) x->release(x);
}

int exchange_perform(const AuthUi* ui, ExchangeCore* x) {
  if (!ui->wait_exchange) {
    x->owners.store(1, std::memory_order_relaxed);  // no worker
    x->run(x);
    return 1;
  }
  std::thread worker(exchange_main, x);
  worker.detach();
  if (ui->wait_exchange(exchange_done, x, ui->user) && exchange_done(x)) return 1;
  // Left behind: counted until it ends (unless it has ended already).
  x->left_count->fetch_add(1, std::memory_order_acq_rel);
  int waiting = 0;
  if (!x->left.compare_exchange_strong(waiting, 1, std::memory_order_acq_rel))
    x->left_count->fetch_sub(1, std::memory_order_acq_rel);
  exchange_drop_owner(x);
  return 0;
}
