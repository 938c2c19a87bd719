#pragma once

#include <QColor>
#include <QString>
#include <cstdint>
#include <string>

#include "app/model/TextFormat.h"
#include "app/model/TextKey.h"

class QLabel;
class QWidget;

// The texts and shared looks of the uninstall screens: a key in the store's interface
// language ("{appName}" filled in, then the arguments), sizes as the file managers write them,
// and the surfaces the page's panels share.
namespace velmar::app {

class VelmarStore;

QString uninstallText(const VelmarStore& store, TextKey key, const TextArguments& arguments = {});
// Decimal units; a count past the largest signed 64-bit value is written as that value.
QString uninstallByteCount(std::uint64_t byteCount, const VelmarStore& store);

// The accent of the uninstall screens and the violet of account data.
QColor uninstallAccent();
QColor uninstallViolet();

class FeedbackLink;
// The feedback link of the uninstall screens with a failure code, in the store's language.
FeedbackLink* makeUninstallFeedbackLink(const VelmarStore& store, std::string errorCode, QWidget* parent);
void relabelUninstallFeedbackLink(FeedbackLink& link, const VelmarStore& store);

// A label in a font of `pointSize` and weight.
QLabel* makeUninstallLabel(int pointSize, int weight, QWidget* parent = nullptr);
// The panel surface: a rounded rectangle filled with the control background and outlined.
void paintUninstallPanel(QWidget& widget, double radius, const QColor& fill, const QColor& outline);

}  // namespace velmar::app
