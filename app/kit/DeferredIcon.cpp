/*
 * Wraps a function that makes an icon in an icon engine that runs it late. The engine's drawing
 * and measuring calls go through resolved(), which runs the function on first use and then answers
 * from the stored icon. Clones of the engine hold the same shared state, so whichever is asked
 * first resolves it for the others.
 */
#include "app/kit/DeferredIcon.h"

#include <memory>
#include <optional>

#include <QIconEngine>

namespace velmar::app {
namespace {

// What every copy of one deferred icon shares: the maker until it has run, then the icon.
struct DeferredPicture {
    std::function<QIcon()> make;
    std::optional<QIcon> icon;

    const QIcon& resolved() {
        if (!icon) {
            // An empty function gives a null icon. That result is stored too, so the optional is
            // filled and nothing is made a second time.
            icon = make ? make() : QIcon();
            make = nullptr;  // what it held is no longer needed
        }
        return *icon;
    }
};

class DeferredIconEngine final : public QIconEngine {
public:
    explicit DeferredIconEngine(std::shared_ptr<DeferredPicture> picture) : picture_(std::move(picture)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        picture_->resolved().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return picture_->resolved().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return picture_->resolved().pixmap(size, 1.0, mode, state);
    }
    // Converts back to points for the real icon: 32 pixels at scale 2 becomes a request for 16 at
    // ratio 2. A scale of zero or less skips the division.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        // `size` is in device pixels already.
        return picture_->resolved().pixmap(scale > 0 ? size / scale : size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return picture_->resolved().availableSizes(mode, state);
    }
    bool isNull() override { return picture_->resolved().isNull(); }
    QIconEngine* clone() const override { return new DeferredIconEngine(picture_); }
    QString key() const override { return QStringLiteral("velmar-deferred"); }

private:
    std::shared_ptr<DeferredPicture> picture_;
};

}  // namespace

QIcon deferredIcon(std::function<QIcon()> make) {
    auto picture = std::make_shared<DeferredPicture>();
    picture->make = std::move(make);
    return QIcon(new DeferredIconEngine(std::move(picture)));
}

}  // namespace velmar::app
