/*
 * Sets one environment variable for the web engine, and leaves any existing value, even an empty
 * one.
 */
#include "app/websiteclones/PageAccessibility.h"

#include <QByteArray>
#include <QtGlobal>

namespace velmar::app {

void exposeWebPagesToAssistiveTechnologies() {
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY"))
        qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", QByteArray("1"));
}

}  // namespace velmar::app
