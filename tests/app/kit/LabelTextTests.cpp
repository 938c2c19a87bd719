// Labels that show names as written and fit them into the width they get.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QTextDocument>
#include <QWidget>

#include "app/kit/ElidedLabel.h"
#include "app/kit/PlainText.h"

namespace velmar::app {
namespace {

const QString longName = QStringLiteral("A clone with a name far too long to fit on its card");

// A label made before its window is laid out (as cards are after a restart) is elided once it
// has its width, and shows everything again when it grows.
TEST(ElidedLabel, ElidesAtTheWidthItIsGivenLater) {
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* label = new ElidedLabel;
    label->setFullText(longName);
    row->addWidget(label);
    window.resize(120, 40);
    window.show();
    QApplication::processEvents();
    EXPECT_TRUE(label->isElided());
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
    EXPECT_EQ(label->accessibleName(), longName);

    window.resize(2000, 40);
    QApplication::processEvents();
    EXPECT_EQ(label->text(), longName);

    // A new name or font is fitted again.
    window.resize(120, 40);
    QApplication::processEvents();
    label->setText(QStringLiteral("Short"));
    EXPECT_EQ(label->text(), QStringLiteral("Short"));
    label->setFullText(longName);
    QFont bigger = label->font();
    bigger.setPixelSize(40);
    label->setFont(bigger);
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
}

TEST(PlainText, LabelsAndTooltipsShowMarkupAsWritten) {
    const QString name = QStringLiteral("<b>Mail</b><!-- rest");
    std::unique_ptr<QLabel> label(plainLabel(name));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    ElidedLabel elided;
    EXPECT_EQ(elided.textFormat(), Qt::PlainText);

    QTextDocument shown;
    shown.setHtml(plainToolTip(name));
    EXPECT_EQ(shown.toPlainText(), name);
    // A text with nothing like markup stays as it is.
    EXPECT_EQ(plainToolTip(QStringLiteral("/home/ann/Library")), QStringLiteral("/home/ann/Library"));
}

class MenuText : public ::testing::TestWithParam<const char*> {};

// A name in a menu reads as written and gives the menu no keyboard mnemonic.
TEST_P(MenuText, ShowsANameAsWrittenWithNoMnemonic) {
    const QString name = QString::fromUtf8(GetParam());
    const QString label = plainMenuText(name);
    EXPECT_EQ(withoutMnemonicMarks(label), name);
    EXPECT_TRUE(QKeySequence::mnemonic(label).isEmpty()) << label.toStdString();
}

INSTANTIATE_TEST_SUITE_P(PlainText, MenuText,
                         ::testing::Values("Mail", "", "R&D", "&Start", "End&", "A&&B", "&&&", "研发&测试"));

TEST(PlainText, MnemonicMarksAreReadAsTheToolkitReadsThem) {
    EXPECT_EQ(withoutMnemonicMarks(QStringLiteral("&Open")), QStringLiteral("Open"));
    EXPECT_EQ(withoutMnemonicMarks(QStringLiteral("Save &As")), QStringLiteral("Save As"));
    EXPECT_EQ(withoutMnemonicMarks(QStringLiteral("R&&D")), QStringLiteral("R&D"));
    EXPECT_EQ(withoutMnemonicMarks(QStringLiteral("End&")), QStringLiteral("End&"));
}

}  // namespace
}  // namespace velmar::app
