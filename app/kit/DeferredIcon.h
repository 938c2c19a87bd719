#pragma once

#include <functional>

#include <QIcon>

// An icon whose picture is made only when something first draws or measures it: a menu of
// hundreds of entries need not read and scale every picture before the window first shows.
namespace velmar::app {

// An icon that calls `make` once, at the first paint, pixmap, size or null question, and
// from then on is that icon. Copies share the one result. `make` must own what it reads
// (or guard it), since it runs later; a null result makes a null icon. For the GUI thread.
QIcon deferredIcon(std::function<QIcon()> make);

}  // namespace velmar::app
