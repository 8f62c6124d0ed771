// The status menu with its builder and every row source, as the application
// makes them. Its requests go nowhere: port 9 on the loopback, no token.
#pragma once

#include "app/menu_row_sources.h"
#include "hub/corvane_client.h"
#include "menu/menu_builder.h"
#include "widgets/stay_open_menu.h"

namespace corvane::menubar::bench {

struct MenuFixture {
    CorvaneClient client{CorvaneClientConfig{QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("/nonexistent"),
                                             std::nullopt}};
    StayOpenMenu menu;
    MenuBuilder builder{client, &menu, [] {}, [] {}, [] {}, [] {}};
    MenuFixture() { registerMenuRowSources(builder); }
};

}  // namespace corvane::menubar::bench
