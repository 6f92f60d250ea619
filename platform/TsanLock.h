// ThreadSanitizer does not see a lock taken through a call it does not
// intercept (gcc's does not know pthread_mutex_clocklock): a timed lock is
// described to it by hand in the Tsan build, so that it orders what the lock
// orders. The release goes through pthread_mutex_unlock, which it sees.
// Nothing of this is in other builds.
#pragma once

#if defined(QEL_TSAN)
#include <sanitizer/tsan_interface.h>
#define QEL_TSAN_TIMED_LOCK_BEGIN(mutex) __tsan_mutex_pre_lock((mutex), __tsan_mutex_try_lock)
#define QEL_TSAN_TIMED_LOCK_END(mutex, taken) \
  __tsan_mutex_post_lock((mutex), __tsan_mutex_try_lock | ((taken) ? 0u : __tsan_mutex_try_lock_failed), 0)
#else
#define QEL_TSAN_TIMED_LOCK_BEGIN(mutex) ((void)0)
#define QEL_TSAN_TIMED_LOCK_END(mutex, taken) ((void)0)
#endif
