// The default list of System Info string hooks: empty.
#include "housekeeping/platform_hooks.h"

extern const SystemInfoStringHook SystemInfoStringHooks[] = {nullptr};
