#pragma once
// One exchange of an authorisation flow, run on a worker while the front
// end waits (AuthUi.wait_exchange), or on the calling thread when it
// cannot wait.
//   ExchangeCore           : the first part of every exchange's record
//   exchange_new<Record>   : a record with its run, release and count
//   exchange_perform(ui,x) : runs it; 1 when it ran to its end
//   exchange_drop_owner(x) : the flow lets go of it
//
// The record holds the exchange's inputs and outputs, never Config, so that
// a worker left behind (the user cancelled, or the program is ending)
// writes nothing the program still uses. Two owners: the flow and the
// worker; the last to let go frees it. A worker left behind is counted in
// *left_count until it ends.
#include <atomic>
#include <new>

struct AuthUi;
struct ExchangeCore;

typedef void (*ExchangeRun)(ExchangeCore* x);
typedef void (*ExchangeRelease)(ExchangeCore* x);  // clears and frees the record

struct ExchangeCore {
  std::atomic<int> owners{2};
  std::atomic<int> done{0};
  std::atomic<int> left{0};  // 1: the flow left it; 2: it ended
  ExchangeRun run = nullptr;
  ExchangeRelease release = nullptr;
  std::atomic<int>* left_count = nullptr;
};

// A new exchange record of type Record (an ExchangeCore first) that runs
// with run, is freed by release and, left behind, counts in *left_count;
// null when there is no room.
template <class Record>
Record* exchange_new(ExchangeRun run, ExchangeRelease release, std::atomic<int>* left_count) {
  Record* x = new (std::nothrow) Record;
  if (!x) return nullptr;
  x->run = run;
  x->release = release;
  x->left_count = left_count;
  return x;
}

// Answers 1 when the exchange ran to its end (its result in the record), 0
// when the wait was given up; the record then belongs to the worker alone.
int exchange_perform(const AuthUi* ui, ExchangeCore* x);
void exchange_drop_owner(ExchangeCore* x);
