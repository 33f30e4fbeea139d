// Placeholder until the delay service lands.
#include "chipset/timing.h"

uint64_t DelayMicroseconds(uint64_t microseconds) { return microseconds; }
