/*
 * Converts the program and its arguments to Qt strings and starts them detached; true tells that
 * the program started, not how it ended.
 */
#include "app/desktop/QtDetachedProcessStarter.h"

#include <QProcess>
#include <QStringList>

#include "app/model/QtText.h"

namespace velmar::app {

bool QtDetachedProcessStarter::startDetached(const std::string& program, const std::vector<std::string>& arguments) {
    QStringList list;
    for (const std::string& argument : arguments) list.append(qText(argument));
    return QProcess::startDetached(qText(program), list);
}

}  // namespace velmar::app
