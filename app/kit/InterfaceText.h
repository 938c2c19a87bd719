#pragma once

#include <memory>

#include <QString>

#include "app/model/InterfaceSettings.h"
#include "app/model/Localization.h"
#include "app/model/TextKey.h"

// The interface texts in the language a screen shows, for views that are handed it.
namespace velmar::app {

struct InterfaceText {
    std::shared_ptr<const Localization> localization;
    AppLanguage language = AppLanguage::system;

    // The key itself when there are no tables.
    QString operator()(TextKey key) const;
};

}  // namespace velmar::app
