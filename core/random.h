// The process-wide xorshift64* pseudo-random generator, from a fixed start.
#ifndef KESTRIL_CORE_RANDOM_H_
#define KESTRIL_CORE_RANDOM_H_

#include <cstdint>

uint64_t RandomNext64();
int32_t RandomNext31();
int32_t RandomBelow(int32_t n);
int32_t RandomBetween(int32_t a, int32_t b);

#endif  // KESTRIL_CORE_RANDOM_H_
