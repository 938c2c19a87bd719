// The open dialog for application bundles: its confirm button and what it hands back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTimer>

#include "app/shell/ApplicationOpenDialog.h"

namespace velmar::app {
namespace {

// Runs the dialog and, once it shows, reads its confirm button and cancels it.
QString confirmButtonTextOf(const BundleChoice& choice) {
    QString text;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        if (auto* buttons = dialog->findChild<QDialogButtonBox*>())
            if (auto* confirm = buttons->button(QDialogButtonBox::Open)) text = confirm->text();
        dialog->reject();
    });
    EXPECT_TRUE(chooseApplicationBundles(nullptr, choice).empty());  // cancelled
    return text;
}

TEST(ApplicationOpenDialogTest, TheConfirmButtonReadsTheTextItIsGiven) {
    EXPECT_EQ(confirmButtonTextOf({false, "选择应用"}), QStringLiteral("选择应用"));
    EXPECT_EQ(confirmButtonTextOf({true, "Choose"}), QStringLiteral("Choose"));
}

}  // namespace
}  // namespace velmar::app
