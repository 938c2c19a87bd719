/*
 * Shows the clones the store lists as returned home, each with its location, in a dialog with a
 * single confirm button. Texts and rows are filled separately: relabel follows the language and
 * refresh follows the store's list. Closing the dialog acknowledges the list, which the store may
 * then empty, so refresh ignores an empty list.
 */
#include "app/shell/ReturnedHomeEntriesPrompt.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/kit/ButtonStyles.h"
#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/kit/SymbolIcons.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

ReturnedHomeEntriesPrompt::ReturnedHomeEntriesPrompt(VelmarStore& store, QWidget* parent)
    : QDialog(parent), store_(store) {
    setObjectName(QStringLiteral("returnedHomeEntriesPrompt"));
    // Blocks the parent window while open, not the application's other windows.
    setWindowModality(Qt::WindowModal);
    resize(620, 400);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 20, 22, 18);
    layout->setSpacing(12);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(14);
    auto* symbol = plainLabel(this);
    // The device pixel ratio is passed along so the symbol can be drawn sharply on high-density
    // screens.
    symbol->setPixmap(symbolPixmap("house", 30, Palette::brand(), devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignTop);
    heading->addWidget(symbol);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(6);
    title_ = plainLabel(this);
    title_->setObjectName(QStringLiteral("returnedHomeEntries.title"));
    title_->setStyleSheet(QStringLiteral("font-size: 15pt; font-weight: bold;"));
    title_->setWordWrap(true);
    message_ = plainLabel(this);
    message_->setObjectName(QStringLiteral("returnedHomeEntries.message"));
    message_->setWordWrap(true);
    titles->addWidget(title_);
    titles->addWidget(message_);
    // The stretch gives the titles all width the symbol leaves, which is what their wrapped text
    // needs.
    heading->addLayout(titles, 1);
    layout->addLayout(heading);

    entries_ = new QTreeWidget(this);
    entries_->setObjectName(QStringLiteral("returnedHomeEntries.list"));
    entries_->setColumnCount(2);
    entries_->setRootIsDecorated(false);
    // Lets the view measure one row and use its height for the rest.
    entries_->setUniformRowHeights(true);
    entries_->setAlternatingRowColors(true);
    entries_->setSelectionMode(QAbstractItemView::SingleSelection);
    entries_->setFocusPolicy(Qt::StrongFocus);
    entries_->header()->setStretchLastSection(true);
    layout->addWidget(entries_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    confirm_ = new QPushButton(this);
    confirm_->setObjectName(QStringLiteral("returnedHomeEntries.confirm"));
    // Enter confirms, so the prompt can be answered from the keyboard.
    confirm_->setDefault(true);
    confirm_->setAutoDefault(true);
    applyButtonRole(*confirm_, ButtonRole::primary);
    // Accepting emits finished, so the button needs no acknowledgement of its own.
    connect(confirm_, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(confirm_);
    layout->addLayout(buttons);

    // Told once: however the prompt closes, the store forgets what it showed.
    connect(this, &QDialog::finished, this, [this] { store_.clones().acknowledgeEntriesReturnedToHome(); });
    connect(&store_.clones(), &CloneStore::entriesReturnedToHomeChanged, this, &ReturnedHomeEntriesPrompt::refresh);
    connect(&store_, &VelmarStore::appLanguageChanged, this, &ReturnedHomeEntriesPrompt::relabel);
    // Labels come first because refresh sizes the first column, and the header's text counts
    // towards that width.
    relabel();
    refresh();
    confirm_->setFocus();
}

// Sets every text that depends on the language. The rows are left alone, since clone names and
// paths are not translated.
void ReturnedHomeEntriesPrompt::relabel() {
    const auto title = qt(store_.localizedText("home_return.title"_key));
    setWindowTitle(title);
    setAccessibleName(title);
    title_->setText(title);
    const auto message = qt(store_.localizedText("home_return.message"_key));
    message_->setText(message);
    // A reader announcing the prompt says why the list is there.
    setAccessibleDescription(message);
    entries_->setHeaderLabels({qt(store_.localizedText("home_return.clone"_key)),
                               qt(store_.localizedText("home_return.location"_key))});
    entries_->setAccessibleName(qt(store_.localizedText("home_return.list"_key)));
    confirm_->setText(qt(store_.localizedText("common.confirm"_key)));
    // Taken from the button's own text, so the spoken and visible names stay the same.
    confirm_->setAccessibleName(confirm_->text());
}

void ReturnedHomeEntriesPrompt::refresh() {
    const auto& returned = store_.clones().entriesReturnedToHome();
    // Once the store has forgotten them (the prompt closing), the list stays as it was shown.
    if (returned.empty()) return;
    // Each refresh builds the rows anew. Clearing deletes the old items, so an entry still in the
    // store's list is not shown twice.
    entries_->clear();
    for (const auto& entry : returned) {
        // Constructing the item with the tree as parent appends it and gives the tree ownership.
        auto* row = new QTreeWidgetItem(entries_, {qt(entry.cloneName), qt(entry.location.string())});
        // A long path is cut at the list's edge.
        row->setToolTip(1, plainToolTip(row->text(1)));
    }
    // The clones' names, with room before the places.
    entries_->resizeColumnToContents(0);
    // A measured width of 180 becomes 204. The column is measured again at each refresh, so the
    // extra room does not add up.
    entries_->setColumnWidth(0, entries_->columnWidth(0) + 24);
}

}  // namespace velmar::app
