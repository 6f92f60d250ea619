/*
 * Hands out process-wide numbers from one atomic counter; relaxed order is enough for uniqueness
 * alone.
 */
#include "server/core/RequestCounter.h"

#include <atomic>

namespace qel {
namespace {

std::atomic<uint32_t> g_next{1};

}  // namespace

uint32_t RequestCounter::Take() { return g_next.fetch_add(1, std::memory_order_relaxed); }

uint32_t RequestCounter::Peek() { return g_next.load(std::memory_order_relaxed); }

}  // namespace qel
