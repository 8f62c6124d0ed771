/*
 * Builds the error values of the hub layer and supplies the default user-facing texts. The
 * factories pair a code with its domain, and is() relies on that pair to recognise the
 * application's own errors.
 */
#include "hub/hub_error.h"

namespace corvane::menubar {

namespace {
QString standardText(MenuBarErrorCode code)
{
    switch (code) {
    case MenuBarErrorCode::BadUrl:
        return QStringLiteral("Bad Mac control URL");
    case MenuBarErrorCode::RequestFailed:
    case MenuBarErrorCode::HubRefused:
        return QStringLiteral("Mac control request failed");
    case MenuBarErrorCode::TokenMissing:
        return QStringLiteral("Mac control token is missing");
    case MenuBarErrorCode::IconUndecodable:
        return QStringLiteral("App icon could not be decoded");
    case MenuBarErrorCode::StreamFailed:
        return QStringLiteral("Mac control stream failed");
    case MenuBarErrorCode::StreamDisconnected:
        return QStringLiteral("Mac control stream disconnected");
    }
    // Reached only by a value cast from outside the enumerators, since each of those returns
    // above.
    return QStringLiteral("Mac control request failed");
}
}  // namespace

HubError HubError::menuBar(MenuBarErrorCode code, QString description)
{
    return HubError(QString::fromLatin1(kMenuBarErrorDomain), static_cast<int>(code), std::move(description));
}

HubError HubError::menuBar(MenuBarErrorCode code)
{
    return menuBar(code, standardText(code));
}

HubError HubError::cancelled()
{
    return HubError(QString::fromLatin1(kUrlErrorDomain), kCancelledErrorCode, QStringLiteral("cancelled"));
}

HubError HubError::timedOut()
{
    return HubError(QString::fromLatin1(kUrlErrorDomain), kTimedOutErrorCode,
                    QStringLiteral("The request timed out."));
}

bool HubError::is(MenuBarErrorCode code) const
{
    // Codes are unique only within a domain, so both must match: a JSON error with code 1 is not
    // BadUrl. The description plays no part.
    return domain_ == QLatin1String(kMenuBarErrorDomain) && code_ == static_cast<int>(code);
}

}  // namespace corvane::menubar
