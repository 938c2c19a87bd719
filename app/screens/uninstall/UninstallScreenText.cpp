#include "app/screens/uninstall/UninstallScreenText.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>
#include <cmath>
#include <limits>

#include "app/kit/FeedbackLink.h"
#include "app/kit/InterfaceText.h"
#include "app/model/QtText.h"
#include "app/store/FeedbackContext.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

QString uninstallText(const VelmarStore& store, TextKey key, const TextArguments& arguments) {
    return qText(store.localizedText(key, arguments));
}

QString uninstallByteCount(std::uint64_t byteCount, const VelmarStore& store) {
    constexpr auto largest = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    auto count = std::min(byteCount, largest);
    if (count == 0) return uninstallText(store, "byte_count.zero"_key);
    if (count < 1000) return uninstallText(store, count == 1 ? "byte_count.byte"_key : "byte_count.bytes"_key, {std::int64_t(count)});
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = double(count) / 1000;
    int unit = 0;
    auto decimals = [](int u) { return u == 0 ? 0 : u == 1 ? 1 : 2; };
    auto rounded = [&](double v, int u) {
        double factor = std::pow(10.0, decimals(u));
        return std::round(v * factor) / factor;
    };
    // Rounded first, so that 999,999 bytes reads "1 MB" and not "1000 KB".
    while (unit < 5 && rounded(value, unit) >= 1000) {
        value /= 1000;
        ++unit;
    }
    auto number = QString::number(rounded(value, unit), 'f', decimals(unit));
    if (number.contains(QLatin1Char('.'))) {
        while (number.endsWith(QLatin1Char('0'))) number.chop(1);
        if (number.endsWith(QLatin1Char('.'))) number.chop(1);
    }
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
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
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setPixelSize(pointSize);
    font.setWeight(QFont::Weight(weight));
    label->setFont(font);
    return label;
}

void paintUninstallPanel(QWidget& widget, double radius, const QColor& fill, const QColor& outline) {
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(widget.rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(path, fill);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(path);
}

}  // namespace velmar::app
