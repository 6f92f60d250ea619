// Waiting on a 32-bit word in memory that other processes map too (a futex):
// a waiter sleeps while the word holds the value it saw, and whoever changes
// the word wakes the sleepers. Nothing is held: a process that dies while
// others sleep wakes nobody, so every sleep has a time limit.
#pragma once

#include <atomic>
#include <cstdint>

namespace qel {

// Sleeps at most microseconds while *word == seen; returns at once when it
// differs. Also returns early on a signal or a spurious wake-up: callers
// check their condition again.
void FutexWait(std::atomic<uint32_t>* word, uint32_t seen, uint32_t microseconds);

// Wakes every sleeper on word, in this process or any other.
void FutexWakeAll(std::atomic<uint32_t>* word);

}  // namespace qel
