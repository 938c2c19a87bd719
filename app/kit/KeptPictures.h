#pragma once

#include <functional>

#include <QPainter>
#include <QPixmap>
#include <QString>

// Pictures that many widgets paint alike (card backgrounds, pills, icon tiles), drawn once
// per key and kept: filling an antialiased shape of some size at every paint costs far more
// than copying its picture, and a screen of sixty cards paints hundreds of them.
namespace velmar::app {

// The picture kept under `key` (which must name everything the drawing depends on besides
// the size and ratio), else drawn now by `draw` on a transparent picture of `size` points at
// `ratio` and kept. The store is bounded; the least recently used pictures go first.
QPixmap keptPicture(const QString& key, QSize size, double ratio, const std::function<void(QPainter&)>& draw);

}  // namespace velmar::app
