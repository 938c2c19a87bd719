/*
 * Gives the uninstall screens their localized texts, labels, feedback link and panel surface.
 * Callers pass the store in, and language and localization are read from it on each call, so a
 * text already on screen changes only when its owner asks again.
 */
#include "app/screens/uninstall/UninstallScreenText.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include "app/kit/FeedbackLink.h"
#include "app/kit/InterfaceText.h"
#include "app/kit/PlainText.h"
#include "app/model/ByteCountText.h"
#include "app/model/QtText.h"
#include "app/store/FeedbackContext.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

QString uninstallText(const VelmarStore& store, TextKey key, const TextArguments& arguments) {
    return qText(store.localizedText(key, arguments));
}

QString uninstallByteCount(std::uint64_t byteCount, const VelmarStore& store) {
    return qText(byteCountText(byteCount, *store.services().localization, store.resolvedAppLanguage()));
}

QColor uninstallAccent() { return QColor::fromRgbF(0.36f, 0.32f, 0.94f); }
QColor uninstallViolet() { return QColor::fromRgbF(0.55f, 0.36f, 0.96f); }

FeedbackLink* makeUninstallFeedbackLink(const VelmarStore& store, std::string errorCode, QWidget* parent) {
    auto environment = FeedbackEnvironment::current(store.services().localization);
    return new FeedbackLink(
        [environment](AppLanguage language, const std::optional<std::string>& code) {
            return feedbackURL(FeedbackContext::applicationUninstall, language, code, environment);
        },
        InterfaceText{store.services().localization, store.appLanguage()}, std::move(errorCode), parent);
}

void relabelUninstallFeedbackLink(FeedbackLink& link, const VelmarStore& store) {
    link.setLanguage(InterfaceText{store.services().localization, store.appLanguage()});
}

QLabel* makeUninstallLabel(int pointSize, int weight, QWidget* parent) {
    auto* label = plainLabel(parent);
    QFont font = label->font();
    // The number is applied in pixels, so 12 gives a 12-pixel font whatever the screen's point
    // size.
    font.setPixelSize(pointSize);
    font.setWeight(QFont::Weight(weight));
    label->setFont(font);
    return label;
}

void paintUninstallPanel(QWidget& widget, double radius, const QColor& fill, const QColor& outline) {
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset centres the one-pixel outline on the edge pixels. In a widget 100 wide
    // the path runs from 0.5 to 99.5, so the stroke covers 0 to 1 and 99 to 100 and is not cut
    // off.
    path.addRoundedRect(QRectF(widget.rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(path, fill);
    // Drawn after the fill so that the fill does not cover the inner half of the line.
    painter.setPen(QPen(outline, 1));
    painter.drawPath(path);
}

}  // namespace velmar::app
