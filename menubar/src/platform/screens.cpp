/*
 * Turns Qt's screens into plain ScreenInfo values and keeps the one provider shared by the
 * process. Callers go through screenProvider(), which prefers what setScreenProvider() installed;
 * the Qt provider reads the screens anew on each call, so its results are snapshots.
 */
#include "platform/screens.h"

#include <QGuiApplication>
#include <QScreen>

namespace corvane::menubar {

bool ScreenInfo::hasNotch() const
{
    // One auxiliary area alone is not enough: inset 0 with just a left area gives false.
    return topSafeAreaInset > 0
           || (auxiliaryTopLeftArea.has_value() && auxiliaryTopRightArea.has_value());
}

std::optional<ScreenInfo> ScreenProvider::mainScreen() const
{
    const QList<ScreenInfo> all = screens();
    if (all.isEmpty()) {
        return std::nullopt;
    }
    return all.first();
}

QList<ScreenInfo> QtScreenProvider::screens() const
{
    QList<ScreenInfo> result;
    if (QGuiApplication::instance() == nullptr) {
        return result;
    }
    QList<QScreen*> screens = QGuiApplication::screens();
    // The primary screen first: it holds the panel with the status item.
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        // Taken out first so it is not listed twice: [A, B] with B primary becomes [B, A].
        screens.removeAll(primary);
        screens.prepend(primary);
    }
    for (QScreen* screen : screens) {
        ScreenInfo info;
        info.frame = screen->geometry();
        info.visibleFrame = screen->availableGeometry();
        result.append(info);
    }
    return result;
}

namespace {

std::unique_ptr<ScreenProvider>& installedProvider()
{
    static std::unique_ptr<ScreenProvider> provider;
    return provider;
}

} // namespace

const ScreenProvider& screenProvider()
{
    static QtScreenProvider fallback;
    if (auto& installed = installedProvider()) {
        return *installed;
    }
    return fallback;
}

std::unique_ptr<ScreenProvider> setScreenProvider(std::unique_ptr<ScreenProvider> provider)
{
    // The caller now owns the old provider; references screenProvider() gave to it last only as
    // long as it is kept.
    auto previous = std::move(installedProvider());
    installedProvider() = std::move(provider);
    return previous;
}

} // namespace corvane::menubar
