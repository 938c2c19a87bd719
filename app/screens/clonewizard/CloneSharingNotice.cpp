#include "app/screens/clonewizard/CloneSharingNotice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/kit/AccessibleControls.h"
#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/kit/SymbolIcons.h"
#include "app/model/QtText.h"

namespace velmar::app {

namespace {

// Home files beyond this many are left to the "…".
constexpr std::size_t namedHomeFiles = 6;

QString homeFileList(const std::vector<std::string>& files) {
    QStringList names;
    for (std::size_t i = 0; i < files.size() && i < namedHomeFiles; ++i) names << QStringLiteral("~/") + qText(files[i]);
    if (files.size() > namedHomeFiles) names << QStringLiteral("…");
    return names.join(QStringLiteral(", "));
}

}  // namespace

CloneSharingNotice::CloneSharingNotice(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("wizard.sharingNotice"));
    announceAs(*this, QAccessible::StaticText);
    setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    auto* symbol = plainLabel();
    symbol->setPixmap(symbolPixmap("exclamationmark.triangle.fill", 14, Palette::warning(), devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignTop);
    row->addWidget(symbol);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    title_ = plainLabel();
    title_->setObjectName(QStringLiteral("wizard.sharingNotice.title"));
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    lines_ = plainLabel();
    lines_->setObjectName(QStringLiteral("wizard.sharingNotice.lines"));
    lines_->setWordWrap(true);
    lines_->setTextFormat(Qt::PlainText);
    column->addWidget(title_);
    column->addWidget(lines_);
    row->addLayout(column, 1);
    setVisible(false);
}

void CloneSharingNotice::show(const std::optional<desktop::CloneIsolation>& isolation, const ScreenText& text) {
    setVisible(isolation && isolation->sharesSomething());
    if (isHidden()) return;
    QStringList lines;
    if (const auto& sandbox = isolation->sandbox)
        lines << text(sandbox->system == "snap" ? "wizard.sharing.snap"_key : "wizard.sharing.flatpak"_key,
                      {sandbox->name});
    if (!isolation->sharedHomeFiles.empty())
        lines << text("wizard.sharing.home_files"_key, {homeFileList(isolation->sharedHomeFiles).toStdString()});
    if (isolation->usesNoXdgFolders) lines << text("wizard.sharing.no_own_folders"_key);
    title_->setText(text("wizard.sharing.title"_key));
    lines_->setText(lines.join(QLatin1Char('\n')));
    setAccessibleName(title_->text());
    setAccessibleDescription(lines_->text());
}

QString CloneSharingNotice::text() const { return isHidden() ? QString() : lines_->text(); }

}  // namespace velmar::app
