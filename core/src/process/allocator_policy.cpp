/*
 * Caps glibc malloc at two arenas for the whole process.
 */
#include "corvanite/process/allocator_policy.hpp"

#include <malloc.h>

namespace corvanite {

namespace {
constexpr int max_arenas = 2;
}

// The mallopt return value is ignored, so a refused setting leaves the default.
void limit_allocator_arenas() { (void)::mallopt(M_ARENA_MAX, max_arenas); }

}  // namespace corvanite
