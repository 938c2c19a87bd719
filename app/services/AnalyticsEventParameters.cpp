// The names and parameters of the analytics events.
#include "app/services/AnalyticsEvent.h"

namespace velmar::app {
namespace {

using Parameters = std::map<std::string, std::string>;

// Each event's parameters are made of these pieces, taken in order; a later piece wins a
// shared key.
void addClone(Parameters& parameters, AnalyticsCloneType type,
              const std::optional<AnalyticsSourceApplication>& sourceApplication) {
    // Copied into a string because rawValue answers only a view, while the map owns its text.
    parameters["Velmar.cloneType"] = std::string(rawValue(type));
    // A website has no source application to report, whatever the caller passed.
    if (type != AnalyticsCloneType::application || !sourceApplication) return;
    parameters["Velmar.sourceApplicationName"] = sourceApplication->name;
    parameters["Velmar.sourceApplicationBundleID"] = sourceApplication->bundleIdentifier;
}

// Called for events that begin something: an entry selected, a creation started, a launch
// requested. The events that report an outcome carry no source.
void addSource(Parameters& parameters, AnalyticsSource source) {
    parameters["Velmar.source"] = std::string(rawValue(source));
}

void addOperation(Parameters& parameters, AnalyticsHelperOperation operation) {
    parameters["Velmar.helperOperation"] = std::string(rawValue(operation));
}

// The four failure events share this key, so the event's name is what tells a failed launch from a
// failed creation, installation or validation. A reason left at its default is sent like any other
// value.
void addReason(Parameters& parameters, AnalyticsFailureReason reason) {
    parameters["Velmar.failureReason"] = std::string(rawValue(reason));
}

// An absent diagnostic adds no key at all, not an empty value. The map that parameters() answers
// is a temporary, which the range-for keeps alive until the loop ends.
void addDiagnostic(Parameters& parameters, const std::optional<AnalyticsDiagnosticContext>& diagnostic) {
    if (!diagnostic) return;
    // Assignment, not insert: a fact whose key an earlier piece has set replaces that value.
    // Callers add the diagnostic last.
    for (auto& [key, value] : diagnostic->parameters()) parameters[key] = value;
}

// Creations report their diagnostic only for application clones.
void addCreationDiagnostic(Parameters& parameters, AnalyticsCloneType type,
                           const std::optional<AnalyticsDiagnosticContext>& diagnostic) {
    // For a website clone the diagnostic is dropped even when the caller filled it in, as addClone
    // does with the source application.
    if (type == AnalyticsCloneType::application) addDiagnostic(parameters, diagnostic);
}

// Visitor with one overload for each alternative of AnalyticsEvent and no catch-all, so a new
// alternative does not compile until it is named here. The views point at string literals and stay
// valid after the event is gone.
struct Naming {
    std::string_view operator()(const AnalyticsCloneEntrySelected&) const { return "Velmar.Clone.entrySelected"; }
    std::string_view operator()(const AnalyticsHelperInstallPromptShown&) const {
        return "Velmar.Helper.installPromptShown";
    }
    std::string_view operator()(const AnalyticsHelperInstallStarted&) const { return "Velmar.Helper.installStarted"; }
    std::string_view operator()(const AnalyticsHelperInstallSucceeded&) const {
        return "Velmar.Helper.installSucceeded";
    }
    std::string_view operator()(const AnalyticsHelperInstallCancelled&) const {
        return "Velmar.Helper.installCancelled";
    }
    std::string_view operator()(const AnalyticsHelperInstallFailed&) const { return "Velmar.Helper.installFailed"; }
    std::string_view operator()(const AnalyticsHelperValidationFailed&) const {
        return "Velmar.Helper.validationFailed";
    }
    std::string_view operator()(const AnalyticsCloneCreationStarted&) const { return "Velmar.Clone.creationStarted"; }
    std::string_view operator()(const AnalyticsCloneCreationSucceeded&) const {
        return "Velmar.Clone.creationSucceeded";
    }
    std::string_view operator()(const AnalyticsCloneCreationFailed&) const { return "Velmar.Clone.creationFailed"; }
    std::string_view operator()(const AnalyticsCloneLaunchRequested&) const { return "Velmar.Clone.launchRequested"; }
    std::string_view operator()(const AnalyticsCloneFirstLaunchSucceeded&) const {
        return "Velmar.Clone.firstLaunchSucceeded";
    }
    std::string_view operator()(const AnalyticsCloneLaunchFailed&) const { return "Velmar.Clone.launchFailed"; }
    std::string_view operator()(const AnalyticsAppFirstOpened&) const { return "Velmar.App.firstOpened"; }
    std::string_view operator()(const AnalyticsHelperValidationSucceeded&) const {
        return "Velmar.Helper.validationSucceeded";
    }
};

// Visitor that builds the parameter map afresh for each event. A failed website creation gives
// just Velmar.cloneType and Velmar.failureReason; the same failure of an application clone adds
// the name and bundle ID, if a source application is set, and then the diagnostic facts.
struct Building {
    Parameters operator()(const AnalyticsCloneEntrySelected& event) const {
        Parameters parameters;
        // This event has no source application field, so only the clone type is written, even for
        // an application clone.
        addClone(parameters, event.cloneType, std::nullopt);
        addSource(parameters, event.source);
        return parameters;
    }
    // Takes the five helper installation events, picked by their `operation` member. A new event
    // with such a member lands here without an error, and its other fields are not sent unless a
    // branch is added below.
    template <typename Event>
        requires requires(Event event) { event.operation; }
    Parameters operator()(const Event& event) const {
        Parameters parameters;
        addOperation(parameters, event.operation);
        // Has to be `if constexpr`: the other four events have neither `reason` nor `diagnostic`,
        // and a plain `if` would not compile for them.
        if constexpr (std::is_same_v<Event, AnalyticsHelperInstallFailed>) {
            addReason(parameters, event.reason);
            addDiagnostic(parameters, event.diagnostic);
        }
        return parameters;
    }
    Parameters operator()(const AnalyticsHelperValidationFailed& event) const {
        Parameters parameters;
        addReason(parameters, event.reason);
        // A validation has no clone type, so the diagnostic is added without the check that
        // creations go through.
        addDiagnostic(parameters, event.diagnostic);
        return parameters;
    }
    Parameters operator()(const AnalyticsCloneCreationStarted& event) const {
        Parameters parameters;
        addClone(parameters, event.cloneType, event.sourceApplication);
        addSource(parameters, event.source);
        addCreationDiagnostic(parameters, event.cloneType, event.diagnostic);
        return parameters;
    }
    Parameters operator()(const AnalyticsCloneCreationSucceeded& event) const {
        Parameters parameters;
        addClone(parameters, event.cloneType, event.sourceApplication);
        // No source here: only the started event carries it. The attempt ID in the diagnostic,
        // when it is set, can tie this outcome to its start.
        addCreationDiagnostic(parameters, event.cloneType, event.diagnostic);
        return parameters;
    }
    Parameters operator()(const AnalyticsCloneCreationFailed& event) const {
        Parameters parameters;
        addClone(parameters, event.cloneType, event.sourceApplication);
        addReason(parameters, event.reason);
        addCreationDiagnostic(parameters, event.cloneType, event.diagnostic);
        return parameters;
    }
    Parameters operator()(const AnalyticsCloneLaunchRequested& event) const {
        Parameters parameters;
        addClone(parameters, event.cloneType, event.sourceApplication);
        addSource(parameters, event.source);
        return parameters;
    }
    Parameters operator()(const AnalyticsCloneFirstLaunchSucceeded& event) const {
        Parameters parameters;
        addClone(parameters, event.cloneType, event.sourceApplication);
        return parameters;
    }
    Parameters operator()(const AnalyticsCloneLaunchFailed& event) const {
        Parameters parameters;
        addClone(parameters, event.cloneType, event.sourceApplication);
        addReason(parameters, event.reason);
        return parameters;
    }
    // Empty here, yet not on the wire: signalJson adds the distribution channel to every signal.
    Parameters operator()(const AnalyticsAppFirstOpened&) const { return {}; }
    Parameters operator()(const AnalyticsHelperValidationSucceeded&) const { return {}; }
};

}  // namespace

std::string_view analyticsEventName(const AnalyticsEvent& event) { return std::visit(Naming{}, event); }

std::map<std::string, std::string> analyticsEventParameters(const AnalyticsEvent& event) {
    // Needs an overload for each alternative, all with the same return type, or std::visit does
    // not compile.
    return std::visit(Building{}, event);
}

}  // namespace velmar::app
