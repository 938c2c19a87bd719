/*
 * Lets the user tick website clones and adds them to one workspace with a single store call. The
 * ticked IDs live in a set apart from the checkboxes, so rebuild() can throw the rows away on a
 * store or language change and restore the ticks. rebuild() ends in refresh(), which sets
 * visibility, counts and the error line; a single tick needs only refresh(). Both the list and the
 * request are computed from the store afresh, so a ticked clone that is no longer available drops
 * out of the count and of what is sent.
 */
#include "app/screens/websiteclones/AddWebsiteCloneSheet.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/kit/AccessibleControls.h"
#include "app/kit/AppIconView.h"
#include "app/kit/ButtonStyles.h"
#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/kit/SheetButtonRow.h"
#include "app/kit/SymbolIcons.h"
#include "app/model/QtText.h"
#include "app/screens/dashboard/SheetHeader.h"
#include "app/screens/websiteclones/WebsiteScreenText.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

// Used for the row widget as well as for the list height in rebuild(), which is only right while
// the two agree.
constexpr int rowHeight = 58;
constexpr int rowSpacing = 8;

// A clone's row: the checkbox, then icon, name and site; a click anywhere toggles it.
class CloneRow final : public QFrame {
public:
    // The caller creates and connects the checkbox. Adding it to this row's layout makes the row
    // its parent, so the stored pointer lives as long as the row does.
    CloneRow(const WebsiteCloneProfile& clone, QCheckBox* checkbox) : checkbox_(checkbox) {
        setFixedHeight(rowHeight);
        setObjectName(QStringLiteral("workspace.addWebsiteCloneRow.") + qText(clone.name));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(13, 0, 13, 0);
        row->setSpacing(13);
        row->addWidget(checkbox);
        row->addWidget(new AppIconView(AppIconContent{"network", WorkspaceAccent::mint, imageFrom(clone.iconData), 38, {}}));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        auto* name = plainLabel(qText(clone.name));
        QFont headline = name->font();
        headline.setPixelSize(13);
        headline.setWeight(QFont::DemiBold);
        name->setFont(headline);
        name->setTextFormat(Qt::PlainText);
        auto* site = plainLabel(siteText(clone.startURLString));
        QFont caption = site->font();
        caption.setPixelSize(11);
        site->setFont(caption);
        site->setForegroundRole(QPalette::PlaceholderText);
        site->setTextFormat(Qt::PlainText);
        texts->addWidget(name);
        texts->addWidget(site);
        row->addLayout(texts, 1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(Palette::controlFill(palette()), 0.45));
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Letting go outside the row cancels the click. Going through click() makes the checkbox
        // emit its own toggled signal, so the sheet records the change just as it does for a
        // direct click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) checkbox_->click();
    }

private:
    QCheckBox* checkbox_;
};

}  // namespace

AddWebsiteCloneSheet::AddWebsiteCloneSheet(VelmarStore& store, std::optional<Uuid> workspaceID, QWidget* parent)
    : QDialog(parent), store_(store), workspaceID_(std::move(workspaceID)) {
    setObjectName(QStringLiteral("workspace.addWebsiteClones"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(500);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(20);
    header_ = new SheetHeader;
    column->addWidget(header_);

    emptyState_ = new QWidget;
    emptyState_->setMinimumHeight(150);
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setSpacing(8);
    auto* symbol = plainLabel();
    symbol->setPixmap(symbolPixmap("network", 24, palette().color(QPalette::PlaceholderText), devicePixelRatioF()));
    emptyTitle_ = plainLabel();
    QFont headline = emptyTitle_->font();
    headline.setWeight(QFont::DemiBold);
    emptyTitle_->setFont(headline);
    emptyDetail_ = plainLabel();
    emptyDetail_->setWordWrap(true);
    emptyDetail_->setForegroundRole(QPalette::PlaceholderText);
    for (auto* label : {symbol, emptyTitle_, emptyDetail_}) {
        label->setAlignment(Qt::AlignCenter);
        empty->addWidget(label);
    }
    empty->addSpacing(6);
    openLibrary_ = new QPushButton;
    openLibrary_->setObjectName(QStringLiteral("workspace.openCloneLibrary.website"));
    applyButtonRole(*openLibrary_, ButtonRole::primary);
    // Push buttons in a QDialog are auto-default unless told otherwise, and would take over Enter
    // when focused. Turning this off here and on the select-all button leaves Enter to the confirm
    // button.
    openLibrary_->setAutoDefault(false);
    connect(openLibrary_, &QPushButton::clicked, this, &AddWebsiteCloneSheet::openCloneLibrary);
    empty->addWidget(openLibrary_, 0, Qt::AlignCenter);
    column->addWidget(emptyState_);

    // A widget wraps this row because refresh() hides it as a whole, which a bare layout does not
    // allow.
    selectAllRow_ = new QWidget;
    auto* selectRow = new QHBoxLayout(selectAllRow_);
    selectRow->setContentsMargins(0, 0, 0, 0);
    selectAll_ = new QPushButton;
    selectAll_->setObjectName(QStringLiteral("workspace.addWebsiteClones.selectAll"));
    selectAll_->setAutoDefault(false);
    connect(selectAll_, &QPushButton::clicked, this, &AddWebsiteCloneSheet::toggleAll);
    selectRow->addWidget(selectAll_);
    selectRow->addStretch(1);
    column->addWidget(selectAllRow_);
    list_ = new QScrollArea;
    list_->setObjectName(QStringLiteral("workspace.addWebsiteClones.list"));
    list_->setFrameShape(QFrame::NoFrame);
    // Lets the content widget follow the viewport's width, which matters as there is no horizontal
    // scroll bar.
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* listContent = new QWidget;
    rows_ = new QVBoxLayout(listContent);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(rowSpacing);
    list_->setWidget(listContent);
    column->addWidget(list_);

    error_ = errorLine(QStringLiteral("workspace.addWebsiteClones.error"));
    column->addWidget(error_);
    auto buttons = makeSheetButtonRow(QStringLiteral("workspace.addWebsiteClones.cancel"), QStringLiteral("workspace.addWebsiteClones.confirm"));
    cancel_ = buttons.cancel;
    confirm_ = buttons.confirm;
    confirm_->setAutoDefault(true);
    confirm_->setDefault(true);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, this, &AddWebsiteCloneSheet::confirm);
    column->addLayout(buttons.layout);

    connect(&store_.websiteClones(), &WebsiteCloneStore::websiteClonesChanged, this, &AddWebsiteCloneSheet::rebuild);
    connect(&store_.workspaces(), &WorkspaceStore::workspacesChanged, this, &AddWebsiteCloneSheet::rebuild);
    connect(&store_, &VelmarStore::appLanguageChanged, this, &AddWebsiteCloneSheet::rebuild);
    rebuild();
}

std::vector<WebsiteCloneProfile> AddWebsiteCloneSheet::availableClones() const {
    auto workspace = store_.workspaces().workspace(workspaceID_);
    // Without a workspace nothing is offered, and refresh() then shows the empty state.
    if (!workspace) return {};
    // Collects the clones the workspace already refers to; entries of other kinds or without a
    // reference do not count. If the store holds A, B and C as ready and D as not ready, and the
    // workspace has A, the result is B and C.
    std::set<Uuid> present;
    for (const auto& entry : workspace->entries)
        if (entry.kind == WorkspaceEntryKind::websiteClone && entry.referenceID) present.insert(*entry.referenceID);
    std::vector<WebsiteCloneProfile> available;
    for (const auto& clone : store_.websiteClones().websiteClones())
        if (clone.installationState == WebsiteCloneInstallationState::ready && !present.contains(clone.id))
            available.push_back(clone);
    return available;
}

std::vector<Uuid> AddWebsiteCloneSheet::selectedAvailableCloneIDs() const {
    std::vector<Uuid> selected;
    // Walks the available clones, not the set, which gives the store's order and skips ticked IDs
    // that are no longer on offer. The set itself keeps those IDs, so a clone that becomes
    // available again comes back ticked.
    for (const auto& clone : availableClones())
        if (selectedCloneIDs_.contains(clone.id)) selected.push_back(clone.id);
    return selected;
}

void AddWebsiteCloneSheet::rebuild() {
    header_->setTexts(websiteText(store_, "common.add_website_clone"_key), websiteText(store_, "website_clone.add.subtitle"_key));
    setWindowTitle(header_->title()->text());
    setAccessibleName(windowTitle());
    emptyTitle_->setText(websiteText(store_, "website_clone.add.empty"_key));
    emptyDetail_->setText(websiteText(store_, "website_clone.add.empty_detail"_key));
    openLibrary_->setText(websiteText(store_, "clone_library.open"_key));
    cancel_->setText(websiteText(store_, "common.cancel"_key));
    // Removing an item from the layout leaves its widget alive, so the row and the layout item are
    // each disposed of.
    while (auto* item = rows_->takeAt(0)) {
        retireWidget(item->widget());
        delete item;
    }
    // These pointers refer to checkboxes inside the rows just retired and must not be used again.
    checkboxes_.clear();
    auto available = availableClones();
    for (const auto& clone : available) {
        auto* checkbox = new QCheckBox;
        checkbox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        checkbox->setObjectName(QStringLiteral("workspace.addWebsiteClone.") + qText(clone.name));
        checkbox->setAccessibleName(qText(clone.name));
        // Set before the signal is connected, so restoring a tick does not run toggle(), which
        // would clear the error message and refresh the sheet in the middle of the rebuild.
        checkbox->setChecked(selectedCloneIDs_.contains(clone.id));
        connect(checkbox, &QCheckBox::toggled, this, [this, id = clone.id](bool on) { toggle(id, on); });
        rows_->addWidget(new CloneRow(clone, checkbox));
        checkboxes_.push_back(checkbox);
    }
    int count = int(available.size());
    // Each row counts 58 plus 8, or 66 pixels: three clones give 198, five give exactly 330, and
    // from six on the list stays at 330 and scrolls.
    list_->setFixedHeight(std::min(330, (rowHeight + rowSpacing) * count));
    refresh();
}

void AddWebsiteCloneSheet::refresh() {
    auto available = availableClones();
    auto selected = selectedAvailableCloneIDs();
    bool empty = available.empty();
    emptyState_->setVisible(empty);
    selectAllRow_->setVisible(!empty);
    list_->setVisible(!empty);
    confirm_->setVisible(!empty);
    // With nothing available both sizes are 0 and this is true, but the select-all row is hidden
    // in that case.
    bool all = selected.size() == available.size();
    selectAll_->setText(websiteText(store_, all ? "workspace.add_clones.deselect_all"_key : "workspace.add_clones.select_all"_key));
    confirm_->setText(websiteText(store_, "workspace.add_clones.action"_key, {std::int64_t(selected.size())}));
    // Confirming needs at least one tick; confirm() checks the same again on its own.
    confirm_->setEnabled(!selected.empty());
    showError(error_, errorMessage_);
    // Comes after the visibility and text changes, so the sheet is sized to what is now shown.
    adjustSize();
}

void AddWebsiteCloneSheet::toggle(const Uuid& id, bool selected) {
    if (selected)
        selectedCloneIDs_.insert(id);
    else
        selectedCloneIDs_.erase(id);
    errorMessage_.reset();
    // A refresh is enough, as the checkbox already shows its new state. A rebuild would retire the
    // very checkbox whose signal is being handled.
    refresh();
}

void AddWebsiteCloneSheet::toggleAll() {
    auto available = availableClones();
    // Compares the ticks that are still available, so stale IDs cannot make the list look fully
    // ticked. With two of three ticked the first call ticks all three, and the next one clears
    // them.
    if (selectedAvailableCloneIDs().size() == available.size()) {
        selectedCloneIDs_.clear();
    } else {
        selectedCloneIDs_.clear();
        for (const auto& clone : available) selectedCloneIDs_.insert(clone.id);
    }
    errorMessage_.reset();
    // The ticks changed in the set only, so the rows are made anew to show them.
    rebuild();
}

void AddWebsiteCloneSheet::confirm() {
    // Worked out again at this moment, so the request holds no clone that has left the list since
    // it was ticked.
    auto selected = selectedAvailableCloneIDs();
    if (!workspaceID_ || selected.empty()) return;
    auto added = store_.workspaces().addWebsiteClonesToWorkspace(selected, *workspaceID_);
    if (added) {
        accept();
        return;
    }
    const auto& persistence = store_.persistenceErrorMessage();
    // The store's own message is preferred when saving failed and it has one; other failures get
    // the general text. The sheet stays open with its ticks, so the user can try again.
    if (added.error() == WebsiteCloneError::persistenceFailed && persistence)
        errorMessage_ = qText(*persistence);
    else
        errorMessage_ = websiteText(store_, "workspace.add_clones.error"_key);
    refresh();
}

void AddWebsiteCloneSheet::openCloneLibrary() {
    // Closes the sheet before navigating. The category is set ahead of the section, so it is
    // already in place when the clones section is selected.
    reject();
    store_.setSelectedCloneLibraryCategory(CloneLibraryCategory::website);
    store_.setSelectedSection(SidebarSection::clones);
}

}  // namespace velmar::app
