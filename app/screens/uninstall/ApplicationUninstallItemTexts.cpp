/*
 * Builds the line of text an outline item shows beside its name: the path, then up to three
 * remarks set apart by " · ". `place` drives it and asks `userFiles`, `shared` and `nameMatch` in
 * that order, leaving out a remark that has nothing to say. Wording is looked up through the store
 * at each call and nothing is kept between calls. `nameMatchRiskKey` stands apart: it hands back a
 * key and leaves the lookup to its caller.
 */
#include "app/screens/uninstall/ApplicationUninstallItemTexts.h"

#include <QStringList>

#include "app/model/CountText.h"
#include "app/model/QtText.h"
#include "app/screens/uninstall/UninstallScreenText.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

// Pairs the singular key with the general one, in that order. `countTextKey` later picks between
// them by count and language.
CountTextKey userFileCountKey(protocol::ApplicationUninstallUserFileKind kind) {
    using Kind = protocol::ApplicationUninstallUserFileKind;
    // There is no default label, so a compiler that warns about unhandled enumerators can point at
    // a newly added kind.
    switch (kind) {
        case Kind::passwordDatabase:
            return {"application_uninstall.user_files.password_database.one"_key, "application_uninstall.user_files.password_database"_key};
        case Kind::mail: return {"application_uninstall.user_files.mail.one"_key, "application_uninstall.user_files.mail"_key};
        case Kind::key: return {"application_uninstall.user_files.key.one"_key, "application_uninstall.user_files.key"_key};
        case Kind::database:
            return {"application_uninstall.user_files.database.one"_key, "application_uninstall.user_files.database"_key};
        case Kind::media: return {"application_uninstall.user_files.media.one"_key, "application_uninstall.user_files.media"_key};
        case Kind::document:
            return {"application_uninstall.user_files.document.one"_key, "application_uninstall.user_files.document"_key};
        case Kind::openedDocument:
            return {"application_uninstall.user_files.opened_document.one"_key,
                    "application_uninstall.user_files.opened_document"_key};
        case Kind::note: return {"application_uninstall.user_files.note.one"_key, "application_uninstall.user_files.note"_key};
        case Kind::savedLogin:
            return {"application_uninstall.user_files.saved_login.one"_key, "application_uninstall.user_files.saved_login"_key};
        case Kind::userTemplate:
            return {"application_uninstall.user_files.template.one"_key, "application_uninstall.user_files.template"_key};
        case Kind::certificate:
            return {"application_uninstall.user_files.certificate.one"_key, "application_uninstall.user_files.certificate"_key};
        case Kind::userMade: break;  // said on its own
    }
    // A value none of the cases returns for is worded as documents. `userFiles` sets `userMade`
    // aside before it calls, so that kind does not arrive here from there.
    return {"application_uninstall.user_files.document.one"_key, "application_uninstall.user_files.document"_key};
}

}  // namespace

// There is no result for "nothing to say": `programName` gets the `other_spelling` key too, so a
// caller has to rule that match out first.
TextKey nameMatchRiskKey(protocol::ApplicationUninstallItemNameMatch match) {
    using Match = protocol::ApplicationUninstallItemNameMatch;
    switch (match) {
        case Match::productName: return "application_uninstall.risk.product_name"_key;
        case Match::namedByProgram: return "application_uninstall.risk.named_by_program"_key;
        case Match::otherSpelling:
        case Match::programName: break;
    }
    return "application_uninstall.risk.other_spelling"_key;
}

// Joins the names into one argument of the sentence: "A" and "B" go in as "A, B". An empty list
// still yields the sentence, with nothing in the name's place, so test `sharedWith` before
// calling.
QString ApplicationUninstallItemTexts::shared(const ApplicationUninstallPlanItem& item) const {
    QStringList names;
    for (const auto& name : item.sharedWith) names << qText(name);
    return uninstallText(store, "application_uninstall.item.shared_with"_key, {names.join(QStringLiteral(", ")).toStdString()});
}

// Collects the counted kinds into one "holds" sentence and puts the `userMade` remark after it.
// With one database, two notes and a `userMade` entry, `parts` gets two texts, `said` gets the
// sentence made of them and then the remark, and " · " joins the two.
QString ApplicationUninstallItemTexts::userFiles(const ApplicationUninstallPlanItem& item) const {
    QStringList parts;
    bool madeByUser = false;
    for (const auto& [kind, count] : item.userFiles) {
        // This kind has no counted wording, so its count is dropped and only its presence is kept.
        // The flag also places the remark last, wherever the entry stands in `userFiles`.
        if (kind == protocol::ApplicationUninstallUserFileKind::userMade) {
            madeByUser = true;
            continue;
        }
        const auto key = userFileCountKey(kind);
        // The count serves twice: it selects the singular or general key, and it is the number
        // filled into the text. Parts keep the order of `userFiles`.
        parts << uninstallText(store, countTextKey(key, std::int64_t(count), store.resolvedAppLanguage()), {std::int64_t(count)});
    }
    // Unknown content is one more part of the list, so it alone is enough to bring up the "holds"
    // sentence.
    if (item.isContentUnknown) parts << uninstallText(store, "application_uninstall.item.content_unknown"_key);
    QStringList said;
    // Without this test an item with no parts would get a "holds" sentence around an empty list.
    if (!parts.isEmpty())
        said << uninstallText(store, "application_uninstall.item.holds"_key,
                              {parts.join(uninstallText(store, "application_uninstall.package.name_separator"_key)).toStdString()});
    // Files of a kind no list knows are told apart from the program's only by their maker.
    if (madeByUser) said << uninstallText(store, "application_uninstall.item.user_made"_key);
    // Joining an empty list gives an empty string, which `place` takes as no remark.
    return said.join(QStringLiteral(" · "));
}

QString ApplicationUninstallItemTexts::nameMatch(const ApplicationUninstallPlanItem& item) const {
    using Match = protocol::ApplicationUninstallItemNameMatch;
    switch (item.nameMatch) {
        case Match::programName: return {};
        case Match::productName: return uninstallText(store, "application_uninstall.item.product_name"_key);
        case Match::namedByProgram: return uninstallText(store, "application_uninstall.item.named_by_program"_key);
        case Match::otherSpelling: {
            return uninstallText(store, "application_uninstall.item.other_spelling"_key, {applicationName});
        }
    }
    // Reached only by a value none of the cases names; it then adds no remark, as `programName`
    // does.
    return {};
}

// With home "/Users/me", an item at "/Users/me/Library/Foo" that one other application shares
// reads "~/Library/Foo · " and then the shared sentence.
QString ApplicationUninstallItemTexts::place(const ApplicationUninstallPlanItem& item) const {
    auto place = qText(abbreviatedHomePath(item.path, home));
    // Why an item of the application's name is not selected: the user's own files are in it,
    // another application's too, or its name does not make it the program's.
    if (auto holds = userFiles(item); !holds.isEmpty()) place += QStringLiteral(" · ") + holds;
    // The list is tested here, not the text as for the other two remarks, because `shared` returns
    // a sentence even for an empty list.
    if (!item.sharedWith.empty()) place += QStringLiteral(" · ") + shared(item);
    if (auto named = nameMatch(item); !named.isEmpty()) place += QStringLiteral(" · ") + named;
    return place;
}

}  // namespace velmar::app
