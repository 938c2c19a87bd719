#include "app/store/VelmarStore.h"

namespace velmar::app {

Expected<void, StorePersistenceError> VelmarStore::reconcileInventory(const protocol::InventoryResponse&) { return {}; }

QCoro::Task<> VelmarStore::refreshCloneInventory() { co_return; }

}  // namespace velmar::app
