#include "app/store/VelmarStore.h"

namespace velmar::app {

QCoro::Task<> VelmarStore::resumePendingCloneDeletions() { co_return; }

}  // namespace velmar::app
