#pragma once

#include <QObject>

#include "app/kit/InterfaceFont.h"
#include "app/store/VelmarStore.h"

namespace velmar::app::testing {

// The application's font follows the store's language as the shell makes it follow, so that a
// screen's pictures show its text as the window does.
inline void followLanguageFont(VelmarStore& store) {
    applyInterfaceFont(store.resolvedAppLanguage());
    QObject::connect(&store, &VelmarStore::appLanguageChanged, &store,
                     [&store] { applyInterfaceFont(store.resolvedAppLanguage()); });
}

}  // namespace velmar::app::testing
