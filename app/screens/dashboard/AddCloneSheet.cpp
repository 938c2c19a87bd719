#include "app/screens/dashboard/AddCloneSheet.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "app/kit/AccessibleControls.h"
#include "app/kit/AppIconView.h"
#include "app/kit/ButtonStyles.h"
#include "app/kit/ElidedLabel.h"
#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/kit/SymbolIcons.h"
#include "app/screens/dashboard/DashboardText.h"
#include "app/screens/dashboard/SheetHeader.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

namespace {

constexpr int rowHeight = 58;
constexpr int rowPitch = 66;
constexpr int visibleRows = 5;

// A clone's row: pressing anywhere on it flips its tick, as the checkbox does.
class CloneRow final : public QWidget {
public:
    CloneRow(std::function<void()> toggle, QWidget* parent) : QWidget(parent), toggle_(std::move(toggle)) {
        setFixedHeight(rowHeight);
        setAttribute(Qt::WA_StyledBackground);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) toggle_();
    }

private:
    std::function<void()> toggle_;
};

}  // namespace

AddCloneSheet::AddCloneSheet(VelmarStore& store, std::optional<Uuid> workspaceID, QWidget* parent)
    : QDialog(parent), store_(store), workspaceID_(workspaceID) {
    setObjectName(QStringLiteral("workspace.addCloneSheet"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(500);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(20);
    column->setSizeConstraint(QLayout::SetFixedSize);
    auto* header = new SheetHeader(this);
    header->setTexts(dashboardText(store_, "common.add_app_clone"_key), dashboardText(store_, "sheet.clone.subtitle"_key));
    setWindowTitle(header->title()->text());
    column->addWidget(header);

    selectAll_ = new QPushButton(this);
    selectAll_->setObjectName(QStringLiteral("workspace.addClones.selectAll"));
    selectAll_->setAutoDefault(false);
    applyButtonRole(*selectAll_, ButtonRole::quiet);
    connect(selectAll_, &QPushButton::clicked, this, &AddCloneSheet::selectAll);
    column->addWidget(selectAll_, 0, Qt::AlignLeft);
    list_ = new QScrollArea(this);
    list_->setObjectName(QStringLiteral("workspace.addClones.list"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setFixedWidth(500 - 48);
    column->addWidget(list_);

    empty_ = new QWidget(this);
    empty_->setObjectName(QStringLiteral("workspace.addClones.empty"));
    empty_->setMinimumHeight(150);
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(8);
    const QColor secondary = withOpacity(palette().color(QPalette::Text), 0.6);
    auto* symbol = plainLabel(empty_);
    symbol->setPixmap(symbolPixmap("square.on.square.dashed", 24, secondary, devicePixelRatioF()));
    auto* emptyTitle = plainLabel(dashboardText(store_, "sheet.clone.empty.title"_key), empty_);
    QFont headline = emptyTitle->font();
    headline.setBold(true);
    emptyTitle->setFont(headline);
    auto* emptyDetail = plainLabel(dashboardText(store_, "sheet.clone.empty.detail"_key), empty_);
    emptyDetail->setWordWrap(true);
    emptyDetail->setAlignment(Qt::AlignCenter);
    emptyDetail->setStyleSheet(QStringLiteral("color: %1;").arg(secondary.name(QColor::HexArgb)));
    auto* openLibrary = new QPushButton(dashboardText(store_, "clone_library.open"_key), empty_);
    openLibrary->setObjectName(QStringLiteral("workspace.openCloneLibrary.application"));
    openLibrary->setAutoDefault(false);
    applyButtonRole(*openLibrary, ButtonRole::primary);
    connect(openLibrary, &QPushButton::clicked, this, &AddCloneSheet::openCloneLibrary);
    emptyColumn->addStretch(1);
    for (QWidget* widget : {static_cast<QWidget*>(symbol), static_cast<QWidget*>(emptyTitle), static_cast<QWidget*>(emptyDetail)})
        emptyColumn->addWidget(widget, 0, Qt::AlignHCenter);
    emptyColumn->addSpacing(6);
    emptyColumn->addWidget(openLibrary, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    column->addWidget(empty_);

    error_ = plainLabel(this);
    error_->setObjectName(QStringLiteral("workspace.addClones.error"));
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::destructive().name()));
    column->addWidget(error_);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* cancel = new QPushButton(dashboardText(store_, "common.cancel"_key), this);
    cancel->setObjectName(QStringLiteral("workspace.addClones.cancel"));
    cancel->setAutoDefault(false);
    applyButtonRole(*cancel, ButtonRole::quiet);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    add_ = new QPushButton(this);
    add_->setObjectName(QStringLiteral("workspace.addClones.confirm"));
    add_->setDefault(true);
    applyButtonRole(*add_, ButtonRole::primary);
    connect(add_, &QPushButton::clicked, this, &AddCloneSheet::add);
    footer->addWidget(cancel);
    footer->addWidget(add_);
    column->addLayout(footer);

    connect(&store_.clones(), &CloneStore::clonesChanged, this, &AddCloneSheet::refresh);
    connect(&store_.workspaces(), &WorkspaceStore::workspacesChanged, this, &AddCloneSheet::refresh);
    refresh();
}

std::vector<CloneProfile> AddCloneSheet::availableClones() const {
    auto workspace = store_.workspaces().workspace(workspaceID_);
    if (!workspace) return {};
    std::unordered_set<Uuid> present;
    for (const auto& entry : workspace->entries)
        if (entry.kind == WorkspaceEntryKind::clone && entry.referenceID) present.insert(*entry.referenceID);
    std::vector<CloneProfile> offered;
    for (const auto& clone : store_.clones().clones())
        if (!present.contains(clone.id)) offered.push_back(clone);
    return offered;
}

std::vector<Uuid> AddCloneSheet::selectedAvailableCloneIDs() const {
    std::vector<Uuid> selected;
    for (const auto& clone : availableClones())
        if (selectedCloneIDs_.contains(clone.id)) selected.push_back(clone.id);
    return selected;
}

QWidget* AddCloneSheet::makeRow(const CloneProfile& clone) {
    auto* row = new CloneRow([this, id = clone.id] { toggle(id); }, nullptr);
    row->setObjectName(QStringLiteral("workspace.addCloneRow"));
    row->setStyleSheet(QStringLiteral("#workspace\\.addCloneRow { background: %1; border-radius: 12px; }")
                           .arg(withOpacity(Palette::controlFill(palette()), 0.45).name(QColor::HexArgb)));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(13, 0, 13, 0);
    line->setSpacing(13);
    auto* check = new QCheckBox(row);
    announceAsClickable(*check, QAccessible::CheckBox);
    check->setObjectName(QStringLiteral("workspace.addClone.") + QString::fromStdString(clone.name));
    check->setAccessibleName(QString::fromStdString(clone.name));
    check->setChecked(selectedCloneIDs_.contains(clone.id));
    connect(check, &QCheckBox::clicked, this, [this, id = clone.id] { toggle(id); });
    checks_[clone.id] = check;
    line->addWidget(check);
    std::string symbol = "app.fill";
    WorkspaceAccent accent = WorkspaceAccent::indigo;
    for (const auto& application : store_.applications().availableApplications())
        if (application.id == clone.sourceApplicationID) {
            symbol = application.symbolName;
            accent = application.accent;
        }
    line->addWidget(new AppIconView({symbol, accent, iconOf(clone), 38, clone.badge}, row));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    // A long name or version ends in an ellipsis within the row, never cut at its edge.
    auto* name = new ElidedLabel(row);
    name->setFullText(QString::fromStdString(clone.name));
    QFont headline = name->font();
    headline.setBold(true);
    name->setFont(headline);
    auto* metadata = new ElidedLabel(row);
    metadata->setFullText(dashboardText(store_, "common.clone_metadata"_key, {clone.sourceApplicationName, clone.version}));
    metadata->setStyleSheet(QStringLiteral("color: %1;").arg(withOpacity(palette().color(QPalette::Text), 0.6).name(QColor::HexArgb)));
    texts->addWidget(name);
    texts->addWidget(metadata);
    line->addLayout(texts, 1);
    return row;
}

void AddCloneSheet::refresh() {
    auto clones = availableClones();
    auto selected = selectedAvailableCloneIDs();
    bool listed = !clones.empty();
    bool allSelected = selected.size() == clones.size();
    selectAll_->setVisible(listed);
    selectAll_->setText(dashboardText(store_, allSelected ? "workspace.add_clones.deselect_all"_key
                                                          : "workspace.add_clones.select_all"_key));
    selectAll_->setAccessibleName(selectAll_->text());
    list_->setVisible(listed);
    empty_->setVisible(!listed);
    add_->setVisible(listed);

    if (clones != shownClones_ || !list_->widget()) showRows(clones);
    for (const auto& [id, check] : checks_) check->setChecked(selectedCloneIDs_.contains(id));

    error_->setVisible(errorMessage_.has_value());
    if (errorMessage_) error_->setText(*errorMessage_);
    auto count = static_cast<std::int64_t>(selected.size());
    add_->setText(dashboardText(store_, "workspace.add_clones.action"_key, {count}));
    add_->setAccessibleName(add_->text());
    add_->setEnabled(count > 0);
}

void AddCloneSheet::showRows(const std::vector<CloneProfile>& clones) {
    shownClones_ = clones;
    checks_.clear();
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    for (const auto& clone : clones) rows->addWidget(makeRow(clone));
    rows->addStretch(1);
    QWidget* focused = focusWidget();
    QString focusedName = focused && list_->isAncestorOf(focused) ? focused->objectName() : QString();
    retireWidget(list_->takeWidget());
    list_->setWidget(content);
    if (!focusedName.isEmpty())
        if (auto* again = content->findChild<QWidget*>(focusedName)) again->setFocus();
    list_->setFixedHeight(std::min(static_cast<int>(clones.size()), visibleRows) * rowPitch);
}

// A custom picture is read from disk and decoded: once for as long as it stays the same. The
// other pictures the store already holds.
std::optional<QImage> AddCloneSheet::iconOf(const CloneProfile& clone) {
    if (clone.iconMode != CloneIconMode::custom) return store_.clones().cloneIcon(clone.id);
    IconSource source{clone.customIconAssetName, clone.applicationPath};
    auto known = icons_.find(clone.id);
    if (known == icons_.end() || !(known->second.first == source))
        known = icons_.insert_or_assign(clone.id, std::pair{source, store_.clones().cloneIcon(clone.id)}).first;
    return known->second.second;
}

void AddCloneSheet::toggle(const Uuid& cloneID) {
    if (!selectedCloneIDs_.erase(cloneID)) selectedCloneIDs_.insert(cloneID);
    errorMessage_.reset();
    refresh();
}

void AddCloneSheet::selectAll() {
    auto clones = availableClones();
    bool allSelected = selectedAvailableCloneIDs().size() == clones.size();
    selectedCloneIDs_.clear();
    if (!allSelected)
        for (const auto& clone : clones) selectedCloneIDs_.insert(clone.id);
    errorMessage_.reset();
    refresh();
}

void AddCloneSheet::add() {
    if (!workspaceID_) return;
    if (store_.workspaces().addClonesToWorkspace(selectedAvailableCloneIDs(), *workspaceID_)) return accept();
    errorMessage_ = store_.persistenceErrorMessage() ? QString::fromStdString(*store_.persistenceErrorMessage())
                                                     : dashboardText(store_, "workspace.add_clones.error"_key);
    refresh();
}

void AddCloneSheet::openCloneLibrary() {
    reject();
    store_.setSelectedCloneLibraryCategory(CloneLibraryCategory::application);
    store_.setSelectedSection(SidebarSection::clones);
}

}  // namespace velmar::app
