#include "app/catalog/ApplicationDisplayOrder.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <memory>

namespace velmar::app {

struct LocalizedStandardComparison::Collation {
    QCollator collator{QLocale()};
};

LocalizedStandardComparison::LocalizedStandardComparison() : collation_(std::make_unique<Collation>()) {
    collation_->collator.setCaseSensitivity(Qt::CaseInsensitive);
    collation_->collator.setNumericMode(true);
}

LocalizedStandardComparison::~LocalizedStandardComparison() = default;

namespace {

// The next run of digits or of other characters.
QStringView nextRun(QStringView text, qsizetype& position) {
    auto start = position;
    bool digits = text[position].isDigit();
    while (position < text.size() && text[position].isDigit() == digits) ++position;
    return text.mid(start, position - start);
}

int compareNumbers(QStringView a, QStringView b) {
    while (a.size() > 1 && a.front() == u'0') a = a.mid(1);
    while (b.size() > 1 && b.front() == u'0') b = b.mid(1);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

}  // namespace

// Runs of digits compare by value and the text between them through the collator, so that
// the numeric order holds in every locale (the collator has none for the C locale).
int LocalizedStandardComparison::compare(const std::string& a, const std::string& b) const {
    auto left = QString::fromStdString(a);
    auto right = QString::fromStdString(b);
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < left.size() && j < right.size()) {
        bool numbers = left[i].isDigit() && right[j].isDigit();
        auto leftRun = nextRun(left, i);
        auto rightRun = nextRun(right, j);
        int order = numbers ? compareNumbers(leftRun, rightRun)
                            : collation_->collator.compare(leftRun, rightRun);
        if (order == 0 && !numbers && collation_->collator.locale() == QLocale::c())
            order = leftRun.compare(rightRun, Qt::CaseInsensitive);
        if (order != 0) return order < 0 ? -1 : 1;
    }
    if (i < left.size()) return 1;
    if (j < right.size()) return -1;
    return 0;
}

namespace {

// Stable sort over keys taken in turn: a later key counts only when the earlier ones tie.
template <class T, class... Keys>
void sortByKeys(std::vector<T>& elements, Keys... keys) {
    LocalizedStandardComparison comparison;
    std::ranges::stable_sort(elements, [&](const T& a, const T& b) {
        int order = 0;
        ((order = order != 0 ? order : comparison.compare(a.*keys, b.*keys)), ...);
        return order < 0;
    });
}

}  // namespace

void sortInCatalogOrder(std::vector<InstalledApplicationCandidate>& candidates) {
    sortByKeys(candidates, &InstalledApplicationCandidate::name, &InstalledApplicationCandidate::bundleIdentifier,
               &InstalledApplicationCandidate::applicationPath);
}

void sortInCandidateDisplayOrder(std::vector<InstalledApplicationCandidate>& candidates) {
    sortByKeys(candidates, &InstalledApplicationCandidate::name, &InstalledApplicationCandidate::applicationPath);
}

void sortInApplicationDescriptorOrder(std::vector<ApplicationDescriptor>& applications) {
    sortByKeys(applications, &ApplicationDescriptor::name);
}

}  // namespace velmar::app
