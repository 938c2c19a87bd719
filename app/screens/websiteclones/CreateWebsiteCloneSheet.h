#pragma once

#include <QDialog>
#include <QPointer>
#include <optional>
#include <string>

#include "app/model/CloneDraft.h"
#include "app/model/TextKey.h"
#include "app/screens/websiteclones/WebsiteCloneCreationSeed.h"
#include "app/services/AnalyticsEvent.h"
#include "app/screens/websiteclones/WebsiteCloneIconEditorSheet.h"
#include "core/WebsitePreset.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velmar::app {

class CardSurface;
class FeedbackLink;
class SheetHeader;
class VelmarStore;
class WebsiteCloneEditableIcon;
class WebsiteClonePresetPicker;
class WebsiteMetadataLookup;

// The sheet that makes a website clone from a typed address, or copies one. It looks the
// page up while the user types, offers the built-in websites, a workspace and the icon
// editor, and asks the store to create the clone. It closes after a creation; a failure
// leaves it open with what was entered and one error line with a feedback link. While a
// creation runs it cannot be closed.
class CreateWebsiteCloneSheet final : public QDialog {
    Q_OBJECT
public:
    CreateWebsiteCloneSheet(VelmarStore& store, std::optional<WebsiteCloneCreationSeed> seed,
                            std::optional<Uuid> fallbackWorkspaceID, AnalyticsSource source, QWidget* parent = nullptr);
    ~CreateWebsiteCloneSheet() override;

    const WebsiteEntryDraft& draft() const { return draft_; }
    const CloneIconDraft& iconDraft() const { return iconDraft_; }
    const std::optional<Uuid>& workspaceID() const { return workspaceID_; }
    bool isCreating() const { return creating_; }
    bool isCopy() const { return isCopy_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    const std::optional<std::string>& feedbackErrorCode() const { return feedbackErrorCode_; }
    WebsiteMetadataLookup& lookup() const { return *lookup_; }
    WebsiteCloneIconEditorSheet* iconEditor() const { return iconEditor_; }
    bool websiteClonesSupported() const;

    // The message key and feedback code of a creation failure.
    struct FailureText {
        TextKey key;
        std::string feedbackCode;
    };
    static FailureText failureText(WebsiteCloneError error, bool copying);

public slots:
    void create();
    void showIconEditor();
    void reject() override;

protected:
    void done(int result) override;

private:
    void addressEdited(const QString& text);
    void nameEdited(const QString& text);
    void applyPreset(const core::WebsitePreset& preset);
    void clearError();
    void relabel();
    void refresh();
    void refreshWorkspaces();
    void finishCreation(const Expected<WebsiteCloneProfile, WebsiteCloneError>& result);

    VelmarStore& store_;
    WebsiteEntryDraft draft_;
    std::optional<Uuid> workspaceID_;
    bool creating_ = false;
    bool created_ = false;  // a sheet makes one clone
    std::optional<QString> errorMessage_;
    std::optional<std::string> feedbackErrorCode_;
    CloneIconDraft iconDraft_;
    const WebsiteCloneDevicePreset devicePreset_;
    const bool isCopy_;
    const AnalyticsSource analyticsSource_;
    WebsiteMetadataLookup* lookup_;

    SheetHeader* header_;
    CardSurface* notice_;
    QLabel* noticeText_;
    WebsiteClonePresetPicker* presets_ = nullptr;
    QWidget* fields_;
    QLabel* urlCaption_;
    QLineEdit* url_;
    QLabel* fetching_;
    QLabel* nameCaption_;
    WebsiteCloneEditableIcon* preview_;
    QLineEdit* name_;
    QPushButton* editIcon_;
    QLabel* workspaceCaption_;
    QComboBox* workspace_;
    QLabel* error_;
    FeedbackLink* feedback_;
    QPushButton* cancel_;
    QPushButton* create_;
    QPointer<WebsiteCloneIconEditorSheet> iconEditor_;
};

}  // namespace velmar::app
