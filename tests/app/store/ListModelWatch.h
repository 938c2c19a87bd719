#pragma once

// What the store's list models announce, and Qt's model tester over them: for tests that run
// store operations and check that every list change arrives row by row.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QLoggingCategory>
#include <QStringList>
#include <memory>
#include <vector>

#include "app/store/StoreListModels.h"
#include "app/store/VelmarStore.h"

namespace velmar::app::testing {

// What a model announced, by kind.
struct Announcements {
    int resets = 0;
    int inserted = 0;
    int removed = 0;
    int moved = 0;
    std::vector<int> changedRows;  // one entry per dataChanged, its first row

    explicit Announcements(QAbstractItemModel& model) {
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                         [this](const QModelIndex&, int first, int last) { removed += last - first + 1; });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, [this] { ++moved; });
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& first, const QModelIndex& last) {
                             EXPECT_EQ(first.row(), last.row()) << "one row at a time";
                             changedRows.push_back(first.row());
                         });
    }
    void clear() { *this = Announcements(); }

private:
    Announcements() = default;
};

// The model tester's findings, which it reports as warnings in its own category.
class TesterFindings {
public:
    TesterFindings() {
        findings_ = &messages_;
        previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (type != QtDebugMsg && context.category && QByteArray(context.category) == "qt.modeltest")
                findings_->append(text);
        });
    }
    ~TesterFindings() {
        qInstallMessageHandler(previous_);
        findings_ = nullptr;
    }
    const QStringList& messages() const { return messages_; }

private:
    static inline QStringList* findings_ = nullptr;
    QStringList messages_;
    QtMessageHandler previous_ = nullptr;
};

// The clone and application list models of a store under the model tester, with what each
// announced.
class StoreListWatch {
public:
    explicit StoreListWatch(VelmarStore& store)
        : store_(store),
          clones(makeCloneListModel(store.clones())),
          applications(makeApplicationListModel(store.applications())),
          cloneTester(clones.get(), QAbstractItemModelTester::FailureReportingMode::Warning),
          applicationTester(applications.get(), QAbstractItemModelTester::FailureReportingMode::Warning),
          cloneRows(*clones),
          applicationRows(*applications) {}

    // Each model shows its store's list as the store has it now, row for row, and the tester
    // found nothing wrong on the way.
    ::testing::AssertionResult followsTheStore() const {
        if (!findings_.messages().isEmpty())
            return ::testing::AssertionFailure() << findings_.messages().join('\n').toStdString();
        const auto& clonesNow = store_.clones().clones();
        if (clones->rows().size() != clonesNow.size())
            return ::testing::AssertionFailure() << clones->rows().size() << " clone rows for " << clonesNow.size();
        for (std::size_t row = 0; row < clonesNow.size(); ++row) {
            bool showsProgress = store_.clones().cloneProgressRow() == int(row);
            auto progress = showsProgress ? store_.clones().cloneProgress() : std::nullopt;
            if (!(clones->row(int(row)).clone == clonesNow[row]) || !(clones->row(int(row)).progress == progress))
                return ::testing::AssertionFailure() << "clone row " << row << " is not the store's";
        }
        const auto& applicationsNow = store_.applications().availableApplications();
        if (applications->rows().size() != applicationsNow.size())
            return ::testing::AssertionFailure() << applications->rows().size() << " application rows for "
                                                 << applicationsNow.size();
        for (std::size_t row = 0; row < applicationsNow.size(); ++row) {
            const auto& shown = applications->row(int(row));
            if (!(shown.application == applicationsNow[row]) ||
                shown.unavailable != store_.applications().unavailableApplicationIDs().contains(applicationsNow[row].id))
                return ::testing::AssertionFailure() << "application row " << row << " is not the store's";
        }
        return ::testing::AssertionSuccess();
    }

private:
    VelmarStore& store_;
    TesterFindings findings_;  // before the testers, whose findings it collects

public:
    std::unique_ptr<CloneListModel> clones;
    std::unique_ptr<ApplicationListModel> applications;

private:
    QAbstractItemModelTester cloneTester;
    QAbstractItemModelTester applicationTester;

public:
    Announcements cloneRows;
    Announcements applicationRows;
};

}  // namespace velmar::app::testing
