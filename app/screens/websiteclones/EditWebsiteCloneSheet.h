#pragma once

#include <QDialog>
#include <QPointer>
#include <optional>
#include <string>

#include "app/model/CloneDraft.h"
#include "app/model/TextKey.h"
#include "app/model/WebsiteClone.h"
#include "app/screens/websiteclones/WebsiteCloneIconEditorSheet.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace velmar::app {

class SheetHeader;
class VelmarStore;
class WebsiteCloneEditableIcon;
class WebsiteMetadataLookup;

// The sheet that changes a website clone's address, name and icon. It fetches the site's
// icon again when the address changes or on request; the icon of one host is not the icon of
// an address of another host (a picture the user chose stays). Save hands the values to the
// store and closes; a failure leaves the sheet open with one error line.
class EditWebsiteCloneSheet final : public QDialog {
    Q_OBJECT
public:
    EditWebsiteCloneSheet(VelmarStore& store, WebsiteCloneProfile profile, QWidget* parent = nullptr);
    ~EditWebsiteCloneSheet() override;

    const WebsiteCloneProfile& profile() const { return profile_; }
    const std::string& name() const { return name_; }
    const std::string& urlString() const { return urlString_; }
    // The site's icon for the address as it stands: the last one known, while the address is
    // of the host it came from.
    std::optional<Bytes> iconData() const;
    const CloneIconDraft& iconDraft() const { return iconDraft_; }
    bool isFetchingMetadata() const;
    bool isSaving() const { return saving_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    WebsiteMetadataLookup& lookup() const { return *lookup_; }
    WebsiteCloneIconEditorSheet* iconEditor() const { return iconEditor_; }

    static TextKey errorKey(WebsiteCloneError error);

public slots:
    void save();
    void refreshIcon();
    void showIconEditor();

protected:
    void done(int result) override;

private:
    void addressEdited(const QString& text);
    void setAddress(const std::string& address);
    void relabel();
    void refresh();

    VelmarStore& store_;
    const WebsiteCloneProfile profile_;
    std::string name_;
    std::string urlString_;
    std::optional<Bytes> knownIcon_;
    std::optional<QString> knownIconHost_;  // the host the known icon belongs to
    bool saving_ = false;
    std::optional<QString> errorMessage_;
    CloneIconDraft iconDraft_;
    WebsiteMetadataLookup* lookup_;

    SheetHeader* header_;
    QWidget* fields_;
    QLabel* urlCaption_;
    QLineEdit* url_;
    QLabel* nameCaption_;
    WebsiteCloneEditableIcon* preview_;
    QLineEdit* nameField_;
    QPushButton* editIcon_;
    QPushButton* refreshIcon_;
    QLabel* error_;
    QPushButton* cancel_;
    QPushButton* save_;
    QPointer<WebsiteCloneIconEditorSheet> iconEditor_;
};

}  // namespace velmar::app
