// Must not compile: the try macro would move from the named result, which the caller could
// still read afterwards.
#include "platform/values/Try.h"

velmar::Expected<int> passedOn() {
    velmar::Expected<int> named = 1;
    return VELMAR_TRY(named) + 1;
}
