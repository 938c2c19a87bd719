#pragma once

#include <QFileDialog>
#include <QFrame>
#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <optional>
#include <string>

#include "app/model/CloneBadgeEditorState.h"
#include "app/model/CloneDraft.h"
#include "app/model/Workspace.h"
#include "app/screens/clonelibrary/CloneScreenText.h"


class QLabel;

class QPushButton;
class QStackedWidget;

namespace velmar::app {

class AppIconView;
class CloneBadgeControls;
class VelmarStore;

// How a clone's icon looks: the source application's icon, that icon with a badge the user
// places and sizes, or a custom square picture. It edits the embedding screen's icon draft,
// announces every change, and saves nothing. Pictures are read and decoded off the main
// thread. Embedded by the clone wizard, the edit sheet and the website-clone icon editor.
class CloneIconEditor final : public QFrame {
    Q_OBJECT
public:
    // The source application's tile when it has no icon of its own.
    struct Source {
        std::string symbolName = "app.fill";
        WorkspaceAccent accent = WorkspaceAccent::indigo;
        std::optional<QImage> icon{};
    };

    CloneIconEditor(VelmarStore& store, CloneIconDraft draft, Source source, AppLanguage language,
                    QWidget* parent = nullptr);

    const CloneIconDraft& draft() const { return draft_; }
    void setMode(CloneIconMode mode);
    void setSource(Source source);
    const CloneBadgeEditorState& badgeState() const { return state_; }
    // The editor's language changed: an untouched default badge takes the new language's text.
    void updateBadgeLanguage(AppLanguage language);

    // The badge operations the controls and the preview call.
    void applyBadgeState();
    void moveBadge(BadgeMoveDirection direction);
    void scaleBadge(BadgeScaleDirection direction);
    void resetBadge();
    void handleBadgeDrag(QSizeF translation, bool ended);
    // Takes the picture at `path` as the custom icon, or shows why it cannot.
    void importPicture(const QString& path);
    bool isImporting() const { return importing_; }
    QMessageBox* importErrorBox() const { return importError_; }

    static CloneBadge defaultBadge(AppLanguage language, const Localization& localization);

signals:
    // The draft changed; `badgeChanged` also when only its badge did.
    void draftChanged();
    void badgeChanged();

private:
    QWidget* makeModePicker();
    QWidget* makeCustomEditor();
    void chooseImage();
    void showImportError(TextKey key);
    void setState(CloneBadgeEditorState state);
    void writeDraft(CloneIconDraft draft);
    void refresh();
    void relabel();

    VelmarStore& store_;
    CloneIconDraft draft_;
    Source source_;
    AppLanguage language_;
    CloneBadgeEditorState state_;
    AppLanguage badgeLanguage_;
    std::optional<CloneBadgePosition> dragStart_;
    bool importing_ = false;

    QLabel* title_ = nullptr;
    QPushButton* modeButtons_[3] = {};
    AppIconView* preview_ = nullptr;
    QLabel* customPreview_ = nullptr;
    QLabel* caption_ = nullptr;
    QLabel* positionHint_ = nullptr;
    QFrame* divider_ = nullptr;
    QStackedWidget* modeEditor_ = nullptr;
    CloneBadgeControls* badgeControls_ = nullptr;
    QPushButton* chooseImage_ = nullptr;
    QLabel* squareHint_ = nullptr;
    QPointer<QFileDialog> fileDialog_;
    QPointer<QMessageBox> importError_;
};

}  // namespace velmar::app
