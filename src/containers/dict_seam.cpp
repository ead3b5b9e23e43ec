// Process-wide state of the dictionaries (the lock of their reference counts),
// released at shutdown. The dictionary itself arrives with the containers.
#include <orvex/dict.h>

extern "C" {
ORVEX_API void xmlDictCleanup(void) {}
}
