/*
 * Declares a dialog that keeps the entered values in a draft and a browser selection, apart from
 * the widgets that show them. Text edits have their own private handlers, save() is the public
 * slot, and the done() override sees a close by accept() or reject() too, because QDialog routes
 * both through it.
 */
#pragma once

#include <QDialog>
#include <optional>
#include <string>
#include <vector>

#include "app/model/Workspace.h"
#include "app/store/WebsiteBrowserServing.h"
#include "app/store/WebsiteEntryDraft.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velmar::app {

class AppIconView;
class SheetHeader;
class VelmarStore;
class WebsiteMetadataLookup;

// The dashboard's sheet that adds a website to a workspace, or edits a website entry: an
// address looked up while typed, a name, the page's icon and the browser that opens it.
class AddWebsiteSheet final : public QDialog {
    Q_OBJECT
public:
    AddWebsiteSheet(VelmarStore& store, std::optional<Uuid> workspaceID, std::optional<WorkspaceEntry> entry,
                    QWidget* parent = nullptr);
    ~AddWebsiteSheet() override;

    // The returned references point into the sheet, so they must not be used after it is
    // destroyed.
    const WebsiteEntryDraft& draft() const { return draft_; }
    const WebsiteBrowserSelection& browserSelection() const { return browserSelection_; }
    bool isFetchingMetadata() const;
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    WebsiteMetadataLookup& lookup() const { return *lookup_; }
    // The entry is fixed at construction, so a sheet can't switch between adding and editing.
    bool isEditing() const { return entry_.has_value(); }

public slots:
    void save();

protected:
    void done(int result) override;

private:
    void addressEdited(const QString& text);
    void nameEdited(const QString& text);
    void fillBrowsers();
    void relabel();
    void refresh();

    // Held by reference: the store has to outlive the sheet.
    VelmarStore& store_;
    const std::optional<Uuid> workspaceID_;
    const std::optional<WorkspaceEntry> entry_;
    WebsiteEntryDraft draft_;
    WebsiteBrowserSelection browserSelection_;
    std::vector<WebsiteBrowserApplication> browsers_;
    std::optional<WebsiteBrowserApplication> defaultBrowser_;
    std::optional<QString> errorMessage_;
    WebsiteMetadataLookup* lookup_;

    SheetHeader* header_;
    QLabel* urlCaption_;
    QLineEdit* url_;
    QLabel* status_;
    QLabel* nameCaption_;
    AppIconView* preview_;
    QLineEdit* name_;
    QLabel* browserCaption_;
    QComboBox* browser_;
    QLabel* error_;
    QPushButton* cancel_;
    QPushButton* save_;
};

}  // namespace velmar::app
