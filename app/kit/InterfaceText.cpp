/*
 * Looks up a text in the held language, or shows the key without tables.
 */
#include "app/kit/InterfaceText.h"

#include "app/model/QtText.h"

namespace velmar::app {

QString InterfaceText::operator()(TextKey key) const {
    return localization ? qText(localization->text(key, language)) : qText(key.key);
}

}  // namespace velmar::app
