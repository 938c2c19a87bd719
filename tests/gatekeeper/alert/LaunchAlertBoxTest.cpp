/*
 * Checks, on Qt's offscreen platform, that the alert box shows markup in its texts literally, has
 * a single button and closes when that button is clicked.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "gatekeeper/alert/LaunchAlertBox.h"

namespace velmar::gatekeeper {
namespace {

TEST(LaunchAlertBoxTest, ShowsTheTextsAsPlainTextWithOneButton) {
    const QString title = QStringLiteral("请从 <b>Velmar</b> 启动");
    const QString message = QStringLiteral("<a href=\"file:///etc/passwd\">link</a> <img src=\"/x.png\">");
    auto box = makeLaunchAlertBox(title, message, QStringLiteral("<i>好</i>"));
    box->show();

    EXPECT_EQ(box->text(), title);
    EXPECT_EQ(box->informativeText(), message);
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().front()->text(), QStringLiteral("<i>好</i>"));

    int textLabels = 0;
    for (QLabel* label : box->findChildren<QLabel*>()) {
        // Labels without text, such as one that holds only an icon, don't count. The two left are
        // the title and the message, and each must be plain text, or Qt could render the tags.
        if (label->text().isEmpty()) continue;
        ++textLabels;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        EXPECT_FALSE(label->openExternalLinks());
    }
    EXPECT_EQ(textLabels, 2);
}

TEST(LaunchAlertBoxTest, DismissingTheButtonEndsTheAlert) {
    auto box = makeLaunchAlertBox("t", "m", "OK");
    // Queued, so that the click comes once exec runs its event loop; a click made before exec
    // would leave it waiting.
    QMetaObject::invokeMethod(
        box.get(), [&] { static_cast<QPushButton*>(box->buttons().front())->click(); }, Qt::QueuedConnection);
    box->exec();
    EXPECT_FALSE(box->isVisible());
}

}  // namespace
}  // namespace velmar::gatekeeper

int main(int argc, char** argv) {
    // Must be set before QApplication is constructed, which picks the platform then; offscreen
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
