#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPixmap>

#include "app/kit/DeferredIcon.h"

namespace velmar::app {
namespace {

QIcon twoSizedIcon() {
    QIcon icon;
    QPixmap small(16, 16), large(32, 32);
    small.fill(Qt::red);
    large.fill(Qt::blue);
    icon.addPixmap(small);
    icon.addPixmap(large);
    return icon;
}

// Made at the first question, once for every copy, and from then on drawing as the made icon.
TEST(DeferredIcon, MakesItsIconOnceAtFirstUseAndDrawsAsIt) {
    int makes = 0;
    QIcon icon = deferredIcon([&] {
        ++makes;
        return twoSizedIcon();
    });
    QIcon copy = icon;
    EXPECT_EQ(makes, 0);

    EXPECT_EQ(copy.pixmap(16, 16).toImage().pixel(8, 8), QColor(Qt::red).rgb());
    EXPECT_EQ(icon.pixmap(32, 32).toImage().pixel(8, 8), QColor(Qt::blue).rgb());
    // At twice the pixels the larger picture serves the same size in points.
    QPixmap sharp = icon.pixmap(QSize(16, 16), 2.0);
    EXPECT_EQ(sharp.deviceIndependentSize(), QSizeF(16, 16));
    EXPECT_EQ(sharp.toImage().pixel(8, 8), QColor(Qt::blue).rgb());
    EXPECT_EQ(icon.availableSizes(), twoSizedIcon().availableSizes());
    EXPECT_EQ(icon.actualSize(QSize(64, 64)), QSize(32, 32));

    QImage painted(16, 16, QImage::Format_ARGB32_Premultiplied);
    painted.fill(Qt::transparent);
    QPainter painter(&painted);
    icon.paint(&painter, painted.rect());
    painter.end();
    EXPECT_EQ(painted.pixel(8, 8), QColor(Qt::red).rgb());

    QIcon detached = icon;
    detached.addPixmap(QPixmap(8, 8));  // a copy that changes gets an engine of its own
    EXPECT_FALSE(detached.isNull());
    EXPECT_EQ(makes, 1);
}

TEST(DeferredIcon, IsNullOnlyWhenTheMadeIconIs) {
    EXPECT_TRUE(deferredIcon([] { return QIcon(); }).isNull());
    EXPECT_TRUE(deferredIcon([] { return QIcon(); }).pixmap(16, 16).isNull());
    EXPECT_FALSE(deferredIcon(twoSizedIcon).isNull());
}

}  // namespace
}  // namespace velmar::app
