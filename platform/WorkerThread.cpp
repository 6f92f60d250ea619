#include "platform/WorkerThread.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// Shared by the thread and its handle: the last of the two to let go frees it.
struct QelThread {
  std::function<void()> work;  // fixed before the thread starts
  pthread_t thread{};          // fixed once started
  std::atomic<int> references{2};

  std::mutex mu;
  std::condition_variable endedSignal;
  bool ended = false;   // guarded by mu; set once the work is over
  bool joined = false;  // guarded by mu; the thread is gone or detached

  void Release() {
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
};

namespace qel {
namespace {

void* RunWork(void* arg) {
  auto* self = static_cast<QelThread*>(arg);
  try {
    self->work();
  } catch (...) {
    // Nothing is left to tell: the work writes its status where its caller
    // reads it, and an exception must not end the host process.
  }
  self->work = nullptr;
  {
    std::lock_guard<std::mutex> lock(self->mu);
    self->ended = true;
  }
  self->endedSignal.notify_all();
  // Nothing after this touches mu, so a waiter may join while holding it.
  self->Release();
  return nullptr;
}

}  // namespace

QelThread* WorkerThread::Start(std::function<void()> work, int* error) {
  auto* handle = new QelThread;
  handle->work = std::move(work);
  pthread_attr_t attr;
  int err = pthread_attr_init(&attr);
  if (err == 0) {
    err = pthread_attr_setstacksize(&attr, kStackSize);
    if (err == 0) err = pthread_create(&handle->thread, &attr, RunWork, handle);
    pthread_attr_destroy(&attr);
  }
  if (error != nullptr) *error = err;
  if (err != 0) {
    delete handle;
    return nullptr;
  }
  return handle;
}

uint32_t WorkerThread::Wait(QelThread* handle, uint32_t milliseconds) {
  if (handle == nullptr) return kWaitFailed;
  std::unique_lock<std::mutex> lock(handle->mu);
  auto ended = [handle] { return handle->ended; };
  if (milliseconds == kInfinite) {
    handle->endedSignal.wait(lock, ended);
  } else if (!handle->endedSignal.wait_for(lock, std::chrono::milliseconds(milliseconds), ended)) {
    return kTimedOut;
  }
  // Ended means gone: join, so that no code of the thread still runs when the
  // caller goes on (and perhaps unloads the library).
  if (!handle->joined) {
    pthread_join(handle->thread, nullptr);
    handle->joined = true;
  }
  return kEnded;
}

int32_t WorkerThread::Close(QelThread* handle) {
  if (handle == nullptr) return 0;
  {
    std::lock_guard<std::mutex> lock(handle->mu);
    if (!handle->joined) {
      if (handle->ended) {
        pthread_join(handle->thread, nullptr);
      } else {
        pthread_detach(handle->thread);
      }
      handle->joined = true;
    }
  }
  handle->Release();
  return 1;
}

}  // namespace qel

uint32_t QelWaitThread(QelThread* handle, uint32_t milliseconds) { return qel::WorkerThread::Wait(handle, milliseconds); }

int32_t QelCloseThread(QelThread* handle) { return qel::WorkerThread::Close(handle); }
